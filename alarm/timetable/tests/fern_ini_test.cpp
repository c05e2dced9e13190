// The timetable file: lines of every kind with their keys, warnings and defaults, the value
// forms, when timetables are active, and the reading of a whole file.
#include "alarm/timetable/fern_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/life/host.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;
using namespace vhost;

using namespace testing_support;
using namespace alarms;

namespace {

// Local midnight of a day as a DTValue.
DTValue Day(int d, int m, int y) { return DTDefDate(d, m, y); }

uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

class Timetable : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_.warn = [this](const std::string& text) { warnings_.push_back(text); };
    AlarmClock = TestClock;
    g_now = static_cast<uint32_t>(Utc(2009, 3, 15, 12));  // Sunday 15 March 2009, local noon
  }
  void TearDown() override { AlarmClock = saved_; }
  std::string Warnings() const {
    std::string all;
    for (const auto& w : warnings_) all += w + "\n";
    return all;
  }
  // The days (counted from `from`) on which the timetable is active, as a string of 0 and 1.
  static std::string ActiveDays(const _falrgroup& g, DTValue from, int days) {
    std::string s;
    for (int k = 0; k < days; ++k) s += g.Active(from + k * 86400 + 43200) ? '1' : '0';
    return s;
  }

  ZoneGuard zone_{kZoneMsk};
  FernIni ini_;
  std::vector<std::string> warnings_;
  uint32_t (*saved_)() = AlarmClock.load();
};

// One line at a time: its result, the warnings it gives (joined by '\n') and what it leaves.
TEST_F(Timetable, LinesKeysAndWarnings) {
  struct Case {
    std::string line;
    int result;
    std::string warnings;
    std::function<void(const FernIni&)> check;
  };
  const std::string long_name(20, 'n');
  // GROUP, VON and 17 SEQ are the 19 items a line holds; with DAYS the 17th SEQ is the 20th item.
  std::string seventeen = "GROUP=4 VON=01/03/09";
  std::string with_days = "GROUP=4 VON=01/03/09 DAYS=1";
  for (int i = 1; i <= 17; ++i) {
    seventeen += " SEQ=" + std::to_string(i);
    with_days += " SEQ=" + std::to_string(i);
  }
  std::string twenty_one = "SEQ=9";
  for (int i = 1; i <= 20; ++i) twenty_one += " RETRY=" + std::to_string(i);
  const Case cases[] = {
      {"WHENSHUTDOWN=2 anything", 1, "", [](const FernIni&) { EXPECT_EQ(::WhenShutdown, 2); }},
      {"whenshutdown=x", 1, "", [](const FernIni&) { EXPECT_EQ(::WhenShutdown, 0); }},
      {"USRID=7 NAME=\"Ivan " + long_name + "\" PHONE=1", 1,
       "AlarmManager: USRID=7  - Unsupported key PHONE\n",
       [](const FernIni& f) {
         ASSERT_EQ(f.Users.size(), 1u);
         EXPECT_EQ(f.Users[0].number, 7);
         EXPECT_EQ(f.Users[0].name, "Ivan nnnnnnnnnn");  // 15 characters
       }},
      {"USRID=8 NAME=Пётр_Иванович_Сидоров", 1, "",
       [](const FernIni& f) { EXPECT_EQ(f.Users.back().name, "Пётр_Иванович_С"); }},
      // Keys in any case; the value fax is not FAX: the fallback with its warning.
      {"seq=5 media=fax", 1,
       "ENTRY=5 - unknown MEDIA=fax (can be FAX,VOICE,MAIL,PAGER,NET,SPEAK,ZUL). Set to FAX\n",
       [](const FernIni& f) { EXPECT_EQ(f.SeekAlrEntry(5)->medium, kMediumFax); }},
      {"SEQ=1 USRID=3 MEDIA=MAIL LINK=\"SMTP=mx TO=a@b\" MODEM=2 RETRY=0 AFTER=2 WORKZONE=08:00-17:00",
       1, "",
       [](const FernIni& f) {
         const _falrentry* e = f.SeekAlrEntry(1);
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->user, 3);
         EXPECT_EQ(e->medium, kMediumMail);
         EXPECT_EQ(e->link, "SMTP=mx TO=a@b");
         EXPECT_EQ(e->modem, 2);
         EXPECT_EQ(e->retries, 0);
         EXPECT_EQ(e->pause, 120);
         EXPECT_EQ(e->zone_start, 8 * 3600u);
         EXPECT_EQ(e->zone_end, 17 * 3600u);
       }},
      // A second line of the same number updates the entry; defaults of a new entry.
      {"SEQ=1 MEDIA=SPEAK", 1, "",
       [](const FernIni& f) {
         EXPECT_EQ(f.UsrEntry.size(), 2u);  // entries 5 and 1
         EXPECT_EQ(f.SeekAlrEntry(1)->medium, kMediumSpeaker);
         EXPECT_EQ(f.SeekAlrEntry(1)->user, 3);
       }},
      {"SEQ=2", 1, "",
       [](const FernIni& f) {
         const _falrentry* e = f.SeekAlrEntry(2);
         EXPECT_EQ(e->medium, 0);
         EXPECT_EQ(e->retries, 3);
         EXPECT_EQ(e->pause, 300);
         EXPECT_EQ(e->zone_start, 0u);
         EXPECT_EQ(e->zone_end, 86399u);
       }},
      {"SEQ=3 WORKZONE=8-17 COLOR=red", 1,
       "ENTRY=3  - WORKZONE value (HH:MM-HH:MM) not correct. Set to full  day\n"
       "ENTRY=3  - Unsupported key COLOR\n",
       [](const FernIni& f) {
         EXPECT_EQ(f.SeekAlrEntry(3)->zone_start, 0u);
         EXPECT_EQ(f.SeekAlrEntry(3)->zone_end, 86399u);
       }},
      // An overnight zone is kept and named when read.
      {"SEQ=4 WORKZONE=22:00-06:00", 1,
       "ENTRY=4  - WORKZONE=22:00-06:00 crosses midnight: active from its start to its end on the "
       "next day\n",
       [](const FernIni& f) {
         EXPECT_EQ(f.SeekAlrEntry(4)->zone_start, 22 * 3600u);
         EXPECT_EQ(f.SeekAlrEntry(4)->zone_end, 6 * 3600u);
       }},
      // A later item without '=' keeps the new record and applies none of the keys.
      {"SEQ=6 MEDIA=MAIL broken", 1, "",
       [](const FernIni& f) { EXPECT_EQ(f.SeekAlrEntry(6)->medium, 0); }},
      // Items past the 19th are ignored with a warning.
      {twenty_one, 1, "SEQ=9  - more than 19 items in a line, the rest ignored\n",
       [](const FernIni& f) { EXPECT_EQ(f.SeekAlrEntry(9)->retries, 18); }},
      {"NAME=x", 0, "", nullptr},
      {"nothing", 0, "", nullptr},
      {"   ", 0, "", nullptr},
      // GROUP lines.
      {"GROUP=ALL VON=01/01/05 DAYS=011 WEEKDAYS=1", 1, "",
       [this](const FernIni& f) {
         const _falrgroup& g = f.TimeTbl.back();
         EXPECT_EQ(g.group, -1);
         EXPECT_EQ(g.first, Day(1, 1, 2005));
         EXPECT_EQ(g.end, Day(4, 1, 2005));
         EXPECT_EQ(ActiveDays(g, Day(31, 12, 2004), 5), "00110");
       }},
      {"GROUP=3 VON=01/03/09 BIS=01/04/09 WEEKDAYS=0111110 SEQ=1 SEQ=2", 1, "",
       [this](const FernIni& f) {
         const _falrgroup& g = f.TimeTbl.back();
         EXPECT_EQ(g.nseq, 2);
         // March 2009 begins on a Sunday; 1 April is not included.
         EXPECT_EQ(ActiveDays(g, Day(1, 3, 2009), 32),
                   "0111110011111001111100111110011" "0");
       }},
      {"GROUP=5 VON=01/04/09 BIS=01/03/09", 1, "",
       [this](const FernIni& f) {
         EXPECT_EQ(ActiveDays(f.TimeTbl.back(), Day(1, 1, 2009), 200).find('1'), std::string::npos);
       }},
      {seventeen, 0,
       "GROUP=4  - SEQ limit is 16, ignored\nGROUP=4  - BIS-key absent\n",
       [](const FernIni& f) {
         const _falrgroup& g = f.TimeTbl.back();
         EXPECT_EQ(g.nseq, 16);
         EXPECT_EQ(g.seq[15], 16);
       }},
      {with_days, 1,
       "GROUP=4  - more than 19 items in a line, the rest ignored\n",
       [](const FernIni& f) {
         const _falrgroup& g = f.TimeTbl.back();
         EXPECT_EQ(g.nseq, 16);
         EXPECT_EQ(g.seq[15], 16);
       }},
      // VON=03/09 is March 2009; both year forms give 2021.
      {"GROUP=6 VON=03/09 DAYS=1", 1, "",
       [](const FernIni& f) { EXPECT_EQ(f.TimeTbl.back().first, Day(1, 3, 2009)); }},
      {"GROUP=6 START=01/03/21 DAYS=1", 1, "",
       [](const FernIni& f) { EXPECT_EQ(f.TimeTbl.back().first, Day(1, 3, 2021)); }},
      {"GROUP=6 VON=01/03/2021 DAYS=1", 1, "",
       [](const FernIni& f) { EXPECT_EQ(f.TimeTbl.back().first, Day(1, 3, 2021)); }},
      // A first day past 2037 is invalid: never active.
      {"GROUP=7 VON=01/03/2040 BIS=01/04/09", 1, "",
       [this](const FernIni& f) {
         const _falrgroup& g = f.TimeTbl.back();
         EXPECT_EQ(g.first, DT_INVALID);
         EXPECT_EQ(ActiveDays(g, Day(1, 1, 2009), 120).find('1'), std::string::npos);
       }},
      {"GROUP=8 VON=bad DAYS=1", 1,
       "GROUP=8  - invalid VON=bad (DD/MM/YY). Set to current day\n",
       [](const FernIni& f) { EXPECT_EQ(f.TimeTbl.back().first, Day(15, 3, 2009)); }},
      {"GROUP=8 START=bad BIS=bad WHO=me", 1,
       "GROUP=8  - invalid START=bad (DD/MM/YY). Set to current day\n"
       "GROUP=8  - invalid BIS=bad (DD/MM/YY). Set to current day\n"
       "GROUP=8  - Unsupported key WHO\n",
       [](const FernIni& f) { EXPECT_EQ(f.TimeTbl.back().end, Day(15, 3, 2009)); }},
      // DAYS overrides BIS.
      {"GROUP=9 VON=01/03/09 BIS=01/01/10 DAYS=1", 1, "",
       [](const FernIni& f) { EXPECT_EQ(f.TimeTbl.back().end, Day(2, 3, 2009)); }},
      {"GROUP=10 BIS=01/04/09", 0, "GROUP=10  - VON-key absent\n", nullptr},
      {"GROUP=11 VON=01/03/09", 0, "GROUP=11  - BIS-key absent\n", nullptr},
      {"GROUP=12 VON=01/03/09 DAYS=1 oops", 0, "GROUP=12  - VON-key absent\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    warnings_.clear();
    EXPECT_EQ(ini_.ObtStr1(c.line.c_str()), c.result);
    EXPECT_EQ(Warnings(), c.warnings);
    if (c.check) c.check(ini_);
  }
  ::WhenShutdown = 1;
}

TEST_F(Timetable, ValueForms) {
  struct {
    const char* text;
    int result;
    uint32_t start, end;
  } const zones[] = {{"08:00-17:00", 1, 28800, 61200},
                     {"22:30-06:15", 1, 81000, 22500},
                     {"8-17", 0, 0, 86399},
                     {"25:00-26:00", 1, 90000, 93600},  // taken as they are
                     {"", 0, 0, 86399}};
  for (const auto& z : zones) {
    uint32_t s = 1, e = 1;
    EXPECT_EQ(GetZONE(z.text, &s, &e), z.result) << z.text;
    EXPECT_EQ(s, z.start) << z.text;
    EXPECT_EQ(e, z.end) << z.text;
  }
  const DTValue today = Day(15, 3, 2009);
  struct {
    const char* text;
    int result;
    DTValue date;
  } const dates[] = {{"01/03/09", 1, Day(1, 3, 2009)},  {"03/09", 1, Day(1, 3, 2009)},
                     {"1/1/5", 1, Day(1, 1, 2005)},     {"1/1/49", 1, DT_INVALID},
                     {"1/1/50", 1, Day(1, 1, 1950)},    {"1/1/2010", 1, Day(1, 1, 2010)},
                     {"31/12/37", 1, Day(31, 12, 2037)}, {"x", 0, today}, {"", 0, today}};
  for (const auto& d : dates) {
    DTValue v = 0;
    EXPECT_EQ(GetDATE(d.text, &v, today), d.result) << d.text;
    EXPECT_EQ(v, d.date) << d.text;
  }
  int h = -1, m = -1, s = -1;
  EXPECT_EQ(GetTIME("10:20:30", &h, &m, &s), 1);
  EXPECT_EQ(h * 10000 + m * 100 + s, 102030);
  EXPECT_EQ(GetTIME("7:05", &h, &m, &s), 1);
  EXPECT_EQ(h * 10000 + m * 100 + s, 70500);
  EXPECT_EQ(GetTIME("7", &h, &m, &s), 0);
}

TEST_F(Timetable, AFileIsReadLineByLine) {
  TempHome home;
  const std::string long_line = "SEQ=20 LINK=" + std::string(600, 'x');
  WriteFile(home.File("alarm.ini"),
            "; comment only\r\n"
            "\r\n"
            "USRID=1 NAME=Anna\r\n"
            "SEQ=1 USRID=1 MEDIA=MAIL\n" +
                long_line + "\n"
            "GROUP=2 VON=01/03/09 DAYS=1111111 SEQ=1\n"
            "WRONG=1\n");
  const std::string param = "SERVICE=ALARM INI=x INI=\"" + home.File("alarm.ini") + "\"";
  ASSERT_EQ(ini_.InitFernAlarm(param.c_str()), 1);
  EXPECT_EQ(ini_.FAlrmIniFile, home.File("alarm.ini"));
  EXPECT_EQ(ini_.Users.size(), 1u);
  ASSERT_NE(ini_.SeekAlrEntry(20), nullptr);
  EXPECT_EQ(ini_.SeekAlrEntry(20)->link.size(), 511u - 12u);  // the line was cut at 511
  ASSERT_EQ(ini_.TimeTbl.size(), 1u);
  // The rest of the long line is a line of its own, refused like WRONG=1.
  EXPECT_EQ(Warnings(), home.File("alarm.ini") + ": can't processing string '" +
                            std::string(600 - 499, 'x') + "'\n" + home.File("alarm.ini") +
                            ": can't processing string 'WRONG=1'\n");

  // A file of comments and empty lines gives empty tables.
  WriteFile(home.File("empty.ini"), ";a\n\n;b\r\n");
  FernIni empty;
  EXPECT_EQ(empty.InitFernAlarm(("SERVICE=ALARM INI=" + home.File("empty.ini")).c_str()), 1);
  EXPECT_TRUE(empty.Users.empty() && empty.UsrEntry.empty() && empty.TimeTbl.empty());

  FernIni none;
  EXPECT_EQ(none.InitFernAlarm("SERVICE=ALARM"), 0);
  EXPECT_EQ(none.InitFernAlarm("INI=first-item-only"), 0);
  EXPECT_EQ(none.InitFernAlarm(("SERVICE=ALARM INI=" + home.File("missing.ini")).c_str()), 0);
  EXPECT_EQ(none.FAlrmIniFile, home.File("missing.ini"));
  ini_.FreeAlrDef();
  EXPECT_TRUE(ini_.Users.empty() && ini_.UsrEntry.empty() && ini_.TimeTbl.empty());
}

}  // namespace
