// Time texts of the XML documents: UTC, trailing "00" pairs and a lone 'T' dropped.
#include "common/xml/xmltime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

using namespace vcommon;

namespace {

// Checks the conversion between 32-bit marks, counted in seconds since 1970, and their short
// texts, in both directions. The one-shot writer is compared with fixed texts, the reusable writer
// with the one-shot writer, and the reader with fixed texts and then with the writer's own output.
// The fixture changes the time zone of the whole process, so it has to put the old one back after
// a test.
std::string Text(uint32_t mark) {
  char out[kXmlTimeTextSize];
  size_t n = FormatXmlTime(mark, out, sizeof out);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}

struct TimeCase {
  uint32_t mark;
  const char* text;
};

// Written under a zone far from UTC, so a local-time slip shows.
class XmlTime : public ::testing::Test {
 protected:
  // tzset makes the C library take up the changed variable; the old value is copied first, because
  // setenv may invalidate what getenv returned.
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz, had_ = true;
    setenv("TZ", "Asia/Kamchatka", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  // Tells a TZ that was not set from one set to an empty text, so TearDown can unset it again.
  bool had_ = false;
};

TEST_F(XmlTime, WritesUtcAndDropsTrailingZeroPairs) {
  const TimeCase cases[] = {
      {1331814600, "20120315T1230"},    // 12:30:00
      {1331812800, "20120315T12"},      // 12:00:00
      {1331769600, "20120315"},         // midnight: the date alone
      {1331771400, "20120315T0030"},    // 00:30
      {1331769605, "20120315T000005"},  // only the seconds are not zero
      {1331812807, "20120315T120007"},
      {1, "19700101T000001"},
      {4294967295u, "21060207T062815"},
      {1709251199, "20240229T235959"},
      {946720800, "20000101T10"},  // "10" is not a "00" pair
      {0, "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.mark), c.text) << c.mark;
}

TEST_F(XmlTime, AWriterOfManyMarksGivesTheSameTexts) {
  XmlTimeWriter writer;
  // Half-hours across days, a step back to an earlier day, midnights, mark 0 and the last mark.
  std::vector<uint32_t> marks;
  // Starts at 22:00 of the day before, so the half-hour steps soon cross a midnight.
  for (uint32_t m = 1331769600 - 7200; m < 1331769600 + 3 * 86400; m += 1800) marks.push_back(m);
  for (uint32_t m : {1331769605u, 946720800u, 1331812807u, 0u, 1u, 4294967295u, 1331769600u}) marks.push_back(m);
  for (uint32_t mark : marks) {
    char out[kXmlTimeTextSize];
    size_t n = writer.Format(mark, out);
    EXPECT_EQ(std::string(out, n), Text(mark)) << mark;
    EXPECT_EQ(out[n], '\0');
  }
}

TEST_F(XmlTime, RefusesAnOutputThatIsTooSmall) {
  // The text needs 13 characters and a terminator; the filler shows that a refusal leaves an empty
  // text, not the old bytes.
  char out[8] = "xxxxxxx";
  EXPECT_EQ(FormatXmlTime(1331814600, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

TEST_F(XmlTime, ReadsEveryLengthAsUtc) {
  // Mark 0 does not mirror the writer: it is read from "19700101" but written as "(none)", which
  // the reader refuses.
  const TimeCase cases[] = {
      {1331814600, "20120315T1230"},   {1331812800, "20120315T12"},      {1331769600, "20120315"},
      {1331769605, "20120315T000005"}, {4294967295u, "21060207T062815"}, {0, "19700101"},
  };
  for (const auto& c : cases) {
    // A value that no case expects, so an output left unset would show.
    uint32_t mark = 7;
    EXPECT_EQ(ScanXmlTime(c.text, &mark), 1) << c.text;
    EXPECT_EQ(mark, c.mark) << c.text;
  }
}

TEST_F(XmlTime, RefusesWhatIsNoTimeText) {
  const char* bad[] = {
      "",
      "(none)",
      "2012031",
      "201203151",
      "20120315T",
      "20120315T1",
      "20120315X12",
      "2012031aT12",
      "20120315T12a0",
      "20121315",
      "20120230",
      "20230229",
      "20120315T2400",
      "20120315T1260",
      "20120315T123060",
      "19691231T235959",
      "21060207T062816",
      "20120315T1230000",
      "-0120315",
      "20120315 12",
  };
  for (const char* text : bad) {
    uint32_t mark = 7;
    EXPECT_EQ(ScanXmlTime(text, &mark), 0) << text;
    EXPECT_EQ(mark, 7u) << text;
  }
  uint32_t mark = 0;
  EXPECT_EQ(ScanXmlTime(nullptr, &mark), 0);
}

TEST_F(XmlTime, TextsReadBackToTheSameMark) {
  // The 64-bit counter can pass the last mark without wrapping, which ends the loop. It runs 1,
  // 7922, 31685 and so on, leaving out 0, whose text does not read back.
  for (uint64_t m = 1; m <= 0xFFFFFFFFu; m = m * 3 + 7919) {
    uint32_t mark = static_cast<uint32_t>(m), back = 0;
    std::string text = Text(mark);
    ASSERT_EQ(ScanXmlTime(text.c_str(), &back), 1) << text;
    EXPECT_EQ(back, mark) << text;
  }
}

}  // namespace
