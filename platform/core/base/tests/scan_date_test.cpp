// Date expressions: every form at a fixed moment (the day of a spring change), and the refusals.
#include "platform/core/base/scan_date.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using testing_support::kZoneCet;
using testing_support::kZoneMsk;
using testing_support::Utc;
using testing_support::ZoneGuard;

// Sunday 31 March 2024, 12:00 summer time: the day has 23 hours.
const uint32_t kNow = static_cast<uint32_t>(Utc(2024, 3, 31, 10));

// Noon summer time on the day of the change is only 11 hours after midnight, so CURDAY expects
// 23:00 UTC of 30 March while kNow is 10:00 UTC. Steps back are counted in calendar units: MONTH13
// goes from 1 March 2024 to 1 February 2023, which in winter time is 31 January 23:00 UTC.
TEST(ScanDate, ExpressionsTable) {
  struct Case { const char* text; const char* zone; int64_t expect; } cases[] = {
      {"CURRENT", kZoneCet, kNow},
      {"CURDAY", kZoneCet, Utc(2024, 3, 30, 23)},
      {"LASTDAY", kZoneCet, Utc(2024, 3, 29, 23)},
      {"LASTMON", kZoneCet, Utc(2024, 1, 31, 23)},
      {"DAY0", kZoneCet, Utc(2024, 3, 30, 23)},
      {"DAY2", kZoneCet, Utc(2024, 3, 28, 23)},
      {"DAY31", kZoneCet, Utc(2024, 2, 28, 23)},
      {"MONTH0", kZoneCet, Utc(2024, 2, 29, 23)},
      {"MONTH13", kZoneCet, Utc(2023, 1, 31, 23)},
      {"day2", kZoneCet, Utc(2024, 3, 28, 23)},
      {"  Current\t", kZoneCet, kNow},
      {"2024", kZoneCet, Utc(2023, 12, 31, 23)},
      {"2024/3", kZoneCet, Utc(2024, 2, 29, 23)},
      {"2024/04", kZoneCet, Utc(2024, 3, 31, 22)},
      {"2024/03/31", kZoneCet, Utc(2024, 3, 30, 23)},
      {"2015/3/1T10:0:0", kZoneCet, Utc(2015, 3, 1, 9)},
      {"2015/3/1T10", kZoneCet, Utc(2015, 3, 1, 9)},
      {"2015/3/1T10:05", kZoneCet, Utc(2015, 3, 1, 9, 5)},
      {"2024/10/27T02:30", kZoneCet, Utc(2024, 10, 27, 0, 30)},  // repeated: the earlier
      {"2024/3/31T02:30", kZoneCet, Utc(2024, 3, 31, 1, 30)},    // skipped: counts on
      {"2024-03-15", kZoneCet, Utc(2024, 3, 14, 23)},
      {"2024.03.15T13:45:10", kZoneCet, Utc(2024, 3, 15, 12, 45, 10)},
      {"2024.03.15t13:45:10", kZoneCet, Utc(2024, 3, 15, 12, 45, 10)},
      {"2024/03/31", kZoneMsk, Utc(2024, 3, 30, 21)},
      {"2106/2/7T9:28:15", kZoneMsk, 0xFFFFFFFFll},
      // The XML documents' time text is UTC whatever the zone.
      {"20120315T1230", kZoneCet, Utc(2012, 3, 15, 12, 30)},
      {"20120315T123005", kZoneMsk, Utc(2012, 3, 15, 12, 30, 5)},
      {"20120315T12", kZoneCet, Utc(2012, 3, 15, 12)},
      {"20120315", kZoneCet, Utc(2012, 3, 15)},
  };
  for (const auto& c : cases) {
    // The guard lives for one row, so neighbouring rows can use different zones.
    ZoneGuard zone(c.zone);
    // The wanted mark is held in 64 bits, so a moment outside the 32-bit range would fail the
    // comparison instead of wrapping to a matching number.
    EXPECT_EQ(vcore::ScanDateAt(c.text, kNow), c.expect) << '"' << c.text << "\" in " << c.zone;
  }
}

TEST(ScanDate, RefusedTexts) {
  ZoneGuard zone(kZoneCet);
  // A date that is well formed on its own, stretched to 70 characters with blanks; the text must
  // be refused as a whole, not cut to its first ten characters. The string is a named variable
  // because the table below keeps only a pointer into it.
  const std::string too_long = "2024/03/15" + std::string(60, ' ');
  const char* texts[] = {
      "", "   ", "DAY", "DAY-1", "DAYS2", "DAY1234567", "MONTH", "CURRENTX", "NOW",
      "2024/13", "2024/0", "2024/02/30", "2023/2/29", "2024/3-1", "2024/3/1T24", "2024/3/1T10:60",
      "2024/3/1T10:00:60", "2024/3/1 10:00", "2024/3/1T", "2024/", "2024/3/", "2024/003/1",
      "2024/3/1T10:", "20120315T1", "20120315T1230051", "201203151230", "20121315", "12345",
      "1969", "1970",  // 1970-01-01 00:00 CET lies before the first mark
      "2107/1/1", "+2024", too_long.c_str(),
  };
  // Zero is the sign of refusal and so cannot be a mark. This is why 1970 is in the list: its
  // local midnight in this zone is 3600 seconds before the epoch.
  for (const char* text : texts) EXPECT_EQ(vcore::ScanDateAt(text, kNow), 0u) << '"' << text << '"';
  EXPECT_EQ(vcore::ScanDateAt(nullptr, kNow), 0u);
}

TEST(ScanDate, RefusalIsLoggedAndNowIsTheClock) {
  // The clock is read before and after the call, so the check holds even when a second passes in
  // between.
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  const uint32_t now = ScanDate("CURRENT");
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<uint32_t>(time(nullptr)));
  // This refusal has to come before the log is printed, since the check at the end looks for the
  // line it leaves.
  EXPECT_EQ(ScanDate("2024/02/30"), 0u);
  const std::string dir = testing_support::MakeTempFolder("scandate");
  const std::string file = dir + "/threads.log";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The kept thread log goes to a file through a plain descriptor, which is closed before the file
  // is read back.
  ThreadLogPrint(fd);
  close(fd);
  EXPECT_NE(testing_support::ReadFile(file).find("ScanDate(\"2024/02/30\")"), std::string::npos);
  testing_support::RemoveTree(dir);
}

}  // namespace
