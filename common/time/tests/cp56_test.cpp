// CP56Time2a, DtTm, SYSTEMTIME and OLE dates of local readings, under explicit zones.
#include "common/time/cp56.h"

#include <gtest/gtest.h>

#include <random>

#include "common/time/oledate.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using testing_support::kZoneCet;
using testing_support::kZoneMsk;
using testing_support::kZoneSydney;
using testing_support::Utc;
using testing_support::ZoneGuard;

// Checks time tags, date records and OLE dates built from known UTC instants while a chosen zone
// is in force. Instants go through this helper into seven tag bytes, and CP2Mrk must bring the
// same instant back. The zone guard has to exist before a conversion, since the expected bytes and
// fields are local time. Expected instants are written in UTC, so each assertion also fixes the
// zone offset that was applied.
CP56Time2a Cp(int64_t t) {
  CP56Time2a cp;
  Mrk2CP(&cp, static_cast<time_t>(t));
  return cp;
}

TEST(Mrk2CP, BytesOfASummerInstant) {
  ZoneGuard zone(kZoneCet);
  const CP56Time2a cp = Cp(Utc(2024, 7, 1, 10, 15, 42));  // 12:15:42 CEST
  const uint8_t expect[7] = {0x10, 0xA4, 15, 12 | kCp56Summer, 1, 7, 24};  // 42000 ms
  for (int i = 0; i < 7; ++i) EXPECT_EQ(cp.b[i], expect[i]) << i;
  EXPECT_EQ(Cp(Utc(2024, 1, 1, 10)).b[3], 11);  // winter: no summer bit
  // A negative mark yields a filled tag, 1 January of year 70 at midnight, with the invalid bit
  // set in the minute byte.
  const CP56Time2a none = Cp(-1);
  const uint8_t no_time[7] = {0, 0, kCp56Invalid, 0, 1, 1, 70};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(none.b[i], no_time[i]) << i;
}

// Every instant of 1970..2069 (the years a CP56Time2a can name) comes back from its time tag,
// also in the hour the clock repeats, where only the summer-time bit tells the two apart.
TEST(CP2Mrk, RoundTripsEveryInstantIncludingTheRepeatedHour) {
  for (const char* z : {kZoneCet, kZoneMsk, kZoneSydney}) {
    ZoneGuard zone(z);
    // The fixed seed makes a failing instant come up again on the next run.
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
      // The bounds stay a day or more inside the range, so the zone offset cannot push the local
      // year out of 1970..2069.
      const int64_t t = std::uniform_int_distribution<int64_t>(Utc(1970, 1, 2), Utc(2069, 12, 30))(rng);
      const CP56Time2a cp = Cp(t);
      ASSERT_EQ(CP2Mrk(&cp), t) << z << " " << testing_support::LocalText(t);
    }
    // Steps by minutes through both passes of the repeated hour in the CET zone: 00:00 to 00:59
    // UTC is the summer pass, 01:00 to 01:59 UTC the winter one.
    for (int64_t t = Utc(2024, 10, 26, 23); t < Utc(2024, 10, 27, 3); t += 60) {
      const CP56Time2a cp = Cp(t);
      ASSERT_EQ(CP2Mrk(&cp), t) << z << " " << testing_support::LocalText(t);
    }
  }
}

TEST(CP2Mrk, SummerBitOutsideTheRepeatedHourChangesNothing) {
  ZoneGuard zone(kZoneCet);
  CP56Time2a winter;
  MakeCP56(&winter, 2024, 1, 15, 8, 0, 0);
  CP56Time2a flagged = winter;
  // This reading occurs once, so the wrong flag must not move the result by an hour.
  flagged.b[3] |= kCp56Summer;
  EXPECT_EQ(CP2Mrk(&flagged), CP2Mrk(&winter));
  EXPECT_EQ(CP2Mrk(&winter), Utc(2024, 1, 15, 7));
  // A sender that never sets the bit: the repeated hour reads as its winter instant.
  CP56Time2a autumn;
  MakeCP56(&autumn, 2024, 10, 27, 2, 30, 0);
  // 02:30 occurs twice that night: without the bit it is UTC+1, hence 01:30 UTC, and with the bit
  // UTC+2, hence 00:30 UTC.
  EXPECT_EQ(CP2Mrk(&autumn), Utc(2024, 10, 27, 1, 30));
  autumn.b[3] |= kCp56Summer;
  EXPECT_EQ(CP2Mrk(&autumn), Utc(2024, 10, 27, 0, 30));
}

TEST(CP2Mrk, InvalidBitIsReportedAndTheTimeStillRead) {
  ZoneGuard zone(kZoneMsk);
  CP56Time2a cp;
  MakeCP56(&cp, 2024, 3, 15, 12, 30, 45);
  // Starting from -1 shows that a valid tag really writes 0 here.
  int invalid = -1;
  EXPECT_EQ(CP2Mrk(&cp, &invalid), Utc(2024, 3, 15, 9, 30, 45));
  EXPECT_EQ(invalid, 0);
  // The flag shares its byte with the minutes, so the reader has to mask it off to get 30 again.
  cp.b[2] |= kCp56Invalid;
  EXPECT_EQ(CP2Mrk(&cp, &invalid), Utc(2024, 3, 15, 9, 30, 45));
  EXPECT_EQ(invalid, 1);
  // Milliseconds below the second are dropped.
  cp.b[0] = static_cast<uint8_t>(45999 & 0xFF);
  // 45999 is 0xB3AF, stored low byte first; whole seconds are 45, where rounding would give 46.
  cp.b[1] = static_cast<uint8_t>(45999 >> 8);
  EXPECT_EQ(CP2Mrk(&cp), Utc(2024, 3, 15, 9, 30, 45));
  EXPECT_EQ(CP2Mrk(nullptr, &invalid), 0u);
}

TEST(MakeCP56, YearFormsAndFields) {
  ZoneGuard zone(kZoneMsk);
  CP56Time2a cp;
  MakeCP56(&cp, 2012, 2, 29, 23, 59, 59);
  // A full year is stored as years since 1900, 2012 - 1900 = 112, while Mrk2CP stored 24 for 2024
  // above; CP2Mrk reads both forms.
  EXPECT_EQ(cp.b[6], 112);
  EXPECT_EQ(cp.b[0] | cp.b[1] << 8, 59000);
  EXPECT_EQ(CP2Mrk(&cp), Utc(2012, 2, 29, 20, 59, 59));
  MakeCP56(&cp, 24, 1, 1, 0, 0, 0);
  // A two-digit year is stored as given and read as 2024, so midnight at UTC+3 falls on the last
  // evening of 2023 in UTC.
  EXPECT_EQ(cp.b[6], 24);
  EXPECT_EQ(CP2Mrk(&cp), Utc(2023, 12, 31, 21));
}

TEST(DtTm, LocalAndUtcRecords) {
  ZoneGuard zone(kZoneCet);
  DtTm d;
  Mrk2DtTm(static_cast<time_t>(Utc(2024, 7, 1, 22, 30, 5)), &d);  // 00:30:05 CEST, 2 July
  EXPECT_EQ(d.day, 2);
  EXPECT_EQ(d.month, 7);
  EXPECT_EQ(d.year, 124);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.minute, 30);
  EXPECT_EQ(d.second, 5);
  _Mrk2DtTmGMT(static_cast<time_t>(Utc(2024, 7, 1, 22, 30, 5)), &d);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 22);
  Mrk2DtTm(-1, &d);
  EXPECT_EQ(d.day + d.month + d.year + d.hour + d.minute + d.second, 1 + 1 + 70);
  // A year other than 70 is planted first, so the null call has to overwrite it to pass.
  d.year = 99;
  tm2DtTm(&d, nullptr);
  EXPECT_EQ(d.year, 70);
  _Mrk2DtTmGMT(static_cast<time_t>(0xFFFFFFFFll), &d);
  // The largest 32-bit mark lies in 2106, and the year field counts from 1900.
  EXPECT_EQ(d.year, 206);
}

TEST(OleDateFromTm, DatesAndRefusals) {
  // The first row pair shows the sign rule on both sides of day zero: noon adds to 0, while 06:00
  // the day before gives -1 - 0.25.
  struct Case { int y, mo, d, h, mi, s; double expect; } good[] = {
      {1899, 12, 30, 12, 0, 0, 0.5},     {1899, 12, 29, 6, 0, 0, -1.25},
      {1899, 12, 30, 0, 0, 0, 0.0},      {1970, 1, 1, 0, 0, 0, 25569.0},
      {2024, 2, 29, 18, 0, 0, 45351.75}, {9999, 12, 31, 0, 0, 0, 2958465.0},
  };
  for (const auto& c : good) {
    double v = 0;
    EXPECT_EQ(OleDateFromTm(c.y, c.mo, c.d, c.h, c.mi, c.s, &v), 1);
    EXPECT_DOUBLE_EQ(v, c.expect) << c.y << "-" << c.mo << "-" << c.d;
  }
  struct Bad { int y, mo, d, h, mi, s; } bad[] = {
      {10000, 1, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
      {2024, 2, 30, 0, 0, 0}, {2023, 2, 29, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
  };
  for (const auto& c : bad) {
    // 123.0 is a marker: a refused reading must leave the output as it was.
    double v = 123.0;
    EXPECT_EQ(OleDateFromTm(c.y, c.mo, c.d, c.h, c.mi, c.s, &v), 0) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(v, 123.0);
  }
}

TEST(Mrk2OLE, LocalTimeOfTheMark) {
  ZoneGuard zone(kZoneCet);
  EXPECT_DOUBLE_EQ(Mrk2OLE(static_cast<time_t>(Utc(2024, 7, 1, 10))), 45474.5);  // 12:00 CEST
  EXPECT_DOUBLE_EQ(Mrk2OLE(static_cast<time_t>(Utc(2024, 1, 1, 11))), 45292.5);  // 12:00 CET
  SYSTEMTIME st;
  // 00:30 UTC is still in summer time, so the first of the two 02:30 readings is expected, on a
  // Sunday (0).
  EXPECT_EQ(tm2SYSTEMTIME(static_cast<time_t>(Utc(2024, 10, 27, 0, 30)), &st), 1);
  EXPECT_EQ(st.wDay, 27);
  EXPECT_EQ(st.wHour, 2);
  EXPECT_EQ(st.wDayOfWeek, 0);
  EXPECT_EQ(st.wMilliseconds, 0);
  EXPECT_EQ(tm2SYSTEMTIME(-1, &st), 0);
  EXPECT_EQ(st.wYear, 1970);
  // The fallback date 1970-01-01 was a Thursday.
  EXPECT_EQ(st.wDayOfWeek, 4);
}

}  // namespace
