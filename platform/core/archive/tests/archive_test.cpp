// The archive on both engines: queued writes and their flush, reads by interval, current values,
// days of Trend2, nearest values, deletes, the core's own connection behind handle 0, job logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/memory/mem.h"
#include "platform/core/archive/tests/archive_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using dbtest::ArchiveTest;
using Lines = std::vector<std::string>;

// A copy of a field of a packed record (gtest would bind a reference to it).
template <class T>
T Field(T value) {
  return value;
}

class Archive : public ArchiveTest {};
VOLMORA_ON_BOTH_ENGINES(Archive);

TEST_P(Archive, QueuedValuesAreWrittenByTheFlushAndReadByInterval) {
  int h = Open("Volmora");
  // Out of order, two parameters, one mark written twice (the later value wins).
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 300, 3.5, 1), 1);
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 100, 1, 3), 1);
  ASSERT_EQ(ODBC_Add2Trend(h, 7, 200, 2.25, "H"), 1);
  ASSERT_EQ(ODBC_Add2Trend2(h, 8, 100, -1, 0), 1);
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 100, 1.5, 0x10), 1);
  EXPECT_TRUE(Trend(h, 7, 0, 1000).empty()) << "nothing is written before the flush";
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(ODBC_FlushTrend(h), 4);
  EXPECT_EQ(ODBC_FlushTrend(h), 0) << "the queue is empty afterwards";
  EXPECT_EQ(Trend(h, 7, 0, 1000), (Lines{"100 1.5 16", "200 2.25 3", "300 3.5 1"}));
  EXPECT_EQ(Trend(h, 7, 100, 300), (Lines{"100 1.5 16", "200 2.25 3"})) << "from included, to excluded";
  EXPECT_EQ(Trend(h, 7, 101, 301), (Lines{"200 2.25 3", "300 3.5 1"}));
  EXPECT_EQ(Trend(h, 7, 300, 300), Lines{});
  EXPECT_EQ(Trend(h, 8, 0, 0xFFFFFFFF), Lines{"100 -1 0"});
  // Column 4: when the value was written.
  ASSERT_EQ(ODBC_TrendPrepare(h, 7, 0, 1000, 0), 1);
  auto rows = Rows(h);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[0].size(), 4u);
  EXPECT_GE(std::stoul(rows[0][3]), before);
  EXPECT_LE(std::stoul(rows[0][3]), before + 60);
  // A value written again replaces the stored one.
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 200, 9, 2), 1);
  EXPECT_EQ(ODBC_FlushTrend(h), 1);
  EXPECT_EQ(Trend(h, 7, 0, 1000), (Lines{"100 1.5 16", "200 9 2", "300 3.5 1"}));
  EXPECT_EQ(Query(h, "SELECT count(*) FROM Trend")[0][0], "4");
}

TEST_P(Archive, AfterAMarkOnlyValuesWrittenSinceThenAreRead) {
  int h = Open("Volmora");
  for (uint32_t t : {100u, 200u, 300u}) ASSERT_EQ(ODBC_Add2Trend2(h, 5, t, t / 100.0, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 3);
  Exec(h, "UPDATE Trend SET TmEnter=1000 WHERE DT=100");
  Exec(h, "UPDATE Trend SET TmEnter=2000 WHERE DT=200");
  Exec(h, "UPDATE Trend SET TmEnter=3000 WHERE DT=300");
  EXPECT_EQ(Trend(h, 5, 0, 1000, 2000), (Lines{"200 2 0", "300 3 0"}));
  EXPECT_EQ(Trend(h, 5, 0, 1000, 3001), Lines{});
}

TEST_P(Archive, WhatCannotBeStoredIsRefusedAndNothingIsQueued) {
  int h = Open("Volmora");
  struct Case {
    uint32_t time;
    double value;
    const char* attr;
    const char* says;
  } cases[] = {
      {0x80000000u, 1, "O", "2038"},
      {100, std::nan(""), "O", "not a number"},
      {100, INFINITY, "O", "not a number"},
      {100, 1, "Z", "attribute"},
      {100, 1, "HO", "attribute"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ODBC_Add2Trend(h, 1, c.time, c.value, c.attr), 0) << c.says;
    EXPECT_NE(Error(h).find(c.says), std::string::npos) << Error(h);
  }
  EXPECT_EQ(ODBC_Add2Trend2(h, 1, 0x7FFFFFFF, 1, 0), 1) << "the last storable mark";
  EXPECT_EQ(ODBC_FlushTrend(h), 1);
  EXPECT_EQ(Trend(h, 1, 0, 0xFFFFFFFF), Lines{"2147483647 1 0"});
  EXPECT_EQ(ODBC_Add2Trend2(987654, 1, 100, 1, 0), 0) << "an unknown handle";
  EXPECT_EQ(ODBC_FlushTrend(987654), -1);
  EXPECT_EQ(ODBC_TrendPrepare(987654, 1, 0, 10, 0), 0);
}

TEST_P(Archive, ValuesStillQueuedAreWrittenWhenTheHandleCloses) {
  int h = Open("Volmora");
  ASSERT_EQ(ODBC_Add2Trend2(h, 3, 100, 1, 0), 1);
  ASSERT_EQ(ODBC_Close(h), 1);
  int other = Open("Volmora");
  EXPECT_EQ(Trend(other, 3, 0, 1000), Lines{"100 1 0"});
}

TEST_P(Archive, CurrentValuesFollowTheNewestValueOfEachParameter) {
  int h = Open("Volmora");
  uint32_t t = 1;
  double v = -1;
  qdata rec{};
  EXPECT_EQ(ODBC_GetCurrent(h, 7, &rec, &t, &v), 0) << "no value yet";
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 100, 1, 0), 1);
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 300, 3, 3), 1);
  ASSERT_EQ(ODBC_Add2Trend2(h, 9, 50, 0.5, 1), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 3);
  ASSERT_EQ(ODBC_GetCurrent(h, 7, &rec, &t, &v), 1);
  EXPECT_EQ(t, 300u);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(Field(rec.ObjId), 7u);
  EXPECT_EQ(Field(rec.Mark), 300u);
  EXPECT_EQ(Field(rec.Attribute), 3);
  EXPECT_EQ(Field(rec.Value), 3);
  EXPECT_EQ(ODBC_GetCurrent(h, 7, nullptr, nullptr, nullptr), 1) << "no outputs wanted";
  // An older value written later leaves the current one; a newer one replaces it.
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 200, 2, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 1);
  ASSERT_EQ(ODBC_GetCurrent(h, 7, nullptr, &t, &v), 1);
  EXPECT_EQ(t, 300u);
  ASSERT_EQ(ODBC_Add2Trend2(h, 7, 400, 4, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 1);
  ASSERT_EQ(ODBC_GetCurrent(h, 7, nullptr, &t, &v), 1);
  EXPECT_EQ(t, 400u);
  EXPECT_EQ(v, 4);
  // Many at once: those without a value are left out, the order asked is kept.
  qdata many[6] = {{9, 0, 0, 0}, {1234, 0, 0, 0}, {7, 0, 0, 0}, {9, 0, 0, 0}, {55, 0, 0, 0}, {7, 0, 0, 0}};
  int count = 5;
  ASSERT_EQ(ODBC_OrderData(h, &count, 6, many), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Field(many[0].ObjId), 9u);
  EXPECT_EQ(Field(many[0].Mark), 50u);
  EXPECT_EQ(Field(many[0].Attribute), 1);
  EXPECT_EQ(Field(many[0].Value), 0.5);
  EXPECT_EQ(Field(many[1].ObjId), 7u);
  EXPECT_EQ(Field(many[1].Mark), 400u);
  EXPECT_EQ(Field(many[2].ObjId), 9u);
  count = 6;
  qdata two[6] = {{7, 0, 0, 0}, {9, 0, 0, 0}};
  ASSERT_EQ(ODBC_OrderData(h, &count, 2, two), 1) << "no more than max are read";
  EXPECT_EQ(count, 2);
  count = 1;
  EXPECT_EQ(ODBC_OrderData(h, &count, 1, nullptr), 0);
  EXPECT_EQ(count, 0);
}

TEST_P(Archive, ManyParametersAtOnceTakeMoreThanOneQuery) {
  int h = Open("Volmora");
  std::vector<qdata> asked;
  for (uint32_t id = 1; id <= 1200; ++id) {
    if (id % 3 != 0) {
      ASSERT_EQ(ODBC_Add2Trend2(h, id, 1000 + id, id, 0), 1);
    }
    asked.push_back({id, 0, 0, 0});
  }
  ASSERT_EQ(ODBC_FlushTrend(h), 800);
  int count = static_cast<int>(asked.size());
  ASSERT_EQ(ODBC_OrderData(h, &count, count, asked.data()), 1);
  ASSERT_EQ(count, 800);
  for (int i = 0; i < count; ++i) {
    uint32_t id = asked[static_cast<size_t>(i)].ObjId;
    EXPECT_NE(id % 3, 0u);
    EXPECT_EQ(Field(asked[static_cast<size_t>(i)].Mark), 1000 + id);
    if (i > 0) {
      EXPECT_GT(id, Field(asked[static_cast<size_t>(i - 1)].ObjId));
    }
  }
}

TEST_P(Archive, LargeFlushesReplaceValuesAndKeepTheDaysCounted) {
  int h = Open("Volmora");
  // Three parameters of 1,234 values an hour apart, written again in part: the second flush
  // replaces every other value and adds some more. More rows than one statement takes, twice:
  // the last value of a mark wins, and each day counts its values once.
  auto add = [&](double shift, int per) {
    for (uint32_t id = 31; id <= 33; ++id) {
      for (int k = 0; k < per; ++k) {
        if (shift != 0 && k % 2 == 1) continue;
        ASSERT_EQ(ODBC_Add2Trend2(h, id, 86400 + static_cast<uint32_t>(k) * 3600, id + k / 3.0 + shift, k % 4), 1);
      }
    }
  };
  add(0, 1234);
  ASSERT_EQ(ODBC_FlushTrend(h), 3 * 1234);
  add(0.5, 1300);
  ASSERT_EQ(ODBC_FlushTrend(h), 3 * 650);
  auto scalar = [&](const char* sql) {
    EXPECT_NE(ODBC_Execute(h, sql), 0) << Error(h);
    std::vector<dbtest::Row> rows = Rows(h);
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : std::string("?");
  };
  EXPECT_EQ(scalar("SELECT count(*) FROM Trend WHERE ObjId BETWEEN 31 AND 33"), "3801");
  EXPECT_EQ(scalar("SELECT sum(Cnt) FROM Trend2 WHERE ObjId BETWEEN 31 AND 33"), "3801");
  // Every value arrived unchanged: the newer ones where they were written again.
  EXPECT_EQ(scalar("SELECT count(*) FROM Trend WHERE ObjId=32 AND "
                   "Val=32+(DT-86400)/3600/CAST(3 AS DOUBLE PRECISION)+0.5 AND Attr=(DT-86400)/3600%4"),
            "650");
  EXPECT_EQ(scalar("SELECT count(*) FROM Trend WHERE ObjId=32 AND "
                   "Val=32+(DT-86400)/3600/CAST(3 AS DOUBLE PRECISION) AND Attr=(DT-86400)/3600%4"),
            "617");
  EXPECT_EQ(scalar("SELECT count(*) FROM Current WHERE ObjId BETWEEN 31 AND 33 AND DT=86400+1298*3600 AND "
                   "Val=ObjId+1298/CAST(3 AS DOUBLE PRECISION)+0.5"),
            "3");
}

TEST_P(Archive, DaysCountTheValuesStoredBeforeAndTheNewOnes) {
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  int h = Open("Volmora");
  // Half-hour values from a local midnight. Another program stored, without counting their days,
  // the first ten values of day 0 of parameter 12 and one at 20:00 of day 2 of parameter 13. The
  // flushes write new values around them: of 12 up to 1,042 whole days and 32 values of the next
  // (more than one statement takes, so that a day's values also go in with two statements), of 13
  // two whole days and 32 values of the third.
  const uint32_t day = static_cast<uint32_t>(testing_support::Utc(2020, 1, 1) - 3 * 3600);
  std::string stored = "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) VALUES ";
  for (uint32_t k = 0; k < 10; ++k) stored += "(12, " + std::to_string(day + k * 1800) + ", 1, 0, 0), ";
  Exec(h, stored + "(13, " + std::to_string(day + (2 * 48 + 40) * 1800) + ", 1, 0, 0)");
  for (uint32_t k = 10; k < 1042 * 48 + 32; ++k) ASSERT_EQ(ODBC_Add2Trend2(h, 12, day + k * 1800, 2, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 1042 * 48 + 22) << Error(h);
  for (uint32_t k = 0; k < 2 * 48 + 32; ++k) ASSERT_EQ(ODBC_Add2Trend2(h, 13, day + k * 1800, 2, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 2 * 48 + 32) << Error(h);
  EXPECT_EQ(Query(h, "SELECT ObjId, Cnt, count(*) FROM Trend2 GROUP BY ObjId, Cnt ORDER BY ObjId, Cnt"),
            (std::vector<dbtest::Row>{{"12", "32", "1"}, {"12", "48", "1042"}, {"13", "33", "1"}, {"13", "48", "2"}}));
  EXPECT_EQ(Query(h, "SELECT ObjId, min(DT), max(DtEnd) FROM Trend2 GROUP BY ObjId ORDER BY ObjId"),
            (std::vector<dbtest::Row>{{"12", std::to_string(day), std::to_string(day + 1043 * 86400)},
                                      {"13", std::to_string(day), std::to_string(day + 3 * 86400)}}));
}

// Two connections writing the archive at once, which only PostgreSQL lets them do (SQLite has
// one writer at a time).
class ArchiveWriters : public ArchiveTest {};
INSTANTIATE_TEST_SUITE_P(Engines, ArchiveWriters, testing::Values(dbtest::Engine::kPostgreSQL),
                         [](const testing::TestParamInfo<dbtest::Engine>&) { return "PostgreSQL"; });

TEST_P(ArchiveWriters, AValueAnotherConnectionStoresMeanwhileIsReplaced) {
  int other = Open("Volmora"), h = Open("Volmora"), watch = Open("Volmora");
  // The other connection's value is not committed yet: the flush cannot see it, finds its marks
  // free, and then meets the other's row when it inserts its own at the same mark.
  ASSERT_EQ(ODBC_Begin(other), 1);
  Exec(other, "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) VALUES (5, 2000, 1, 0, 0)");
  for (uint32_t t : {1000u, 2000u, 3000u}) ASSERT_EQ(ODBC_Add2Trend2(h, 5, t, t / 1000.0 + 0.5, 0), 1);
  int written = -2;
  std::thread flush([&] { written = ODBC_FlushTrend(h); });
  const bool waited = testing_support::WaitFor(
      [&] {
        auto rows = Query(watch, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                 "AND datname = current_database()");
        return rows.empty() || rows[0][0] != "0";
      },
      std::chrono::seconds(60));
  EXPECT_EQ(ODBC_Flush(other), 1) << Error(other);
  flush.join();
  EXPECT_TRUE(waited) << "the flush did not wait for the other connection's value";
  EXPECT_EQ(written, 3) << Error(h);
  EXPECT_EQ(Trend(h, 5, 0, 5000), (Lines{"1000 1.5 0", "2000 2.5 0", "3000 3.5 0"}));
  EXPECT_EQ(Query(h, "SELECT Cnt FROM Trend2 WHERE ObjId=5"), (std::vector<dbtest::Row>{{"3"}}));
}

TEST_P(Archive, DeletesKeepCurrentAndTheDaysInStep) {
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  int h = Open("Volmora");
  const uint32_t day = static_cast<uint32_t>(testing_support::Utc(2024, 5, 1) - 3 * 3600);  // local midnight
  for (uint32_t k = 0; k < 48 * 3; ++k) ASSERT_EQ(ODBC_Add2Trend2(h, 11, day + k * 1800, k, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 144);
  auto days = [&] { return Query(h, "SELECT DT, DtEnd, Cnt FROM Trend2 WHERE ObjId=11 ORDER BY DT"); };
  auto d = [&](uint32_t n, uint32_t cnt) {
    return dbtest::Row{std::to_string(day + n * 86400), std::to_string(day + (n + 1) * 86400), std::to_string(cnt)};
  };
  EXPECT_EQ(days(), (std::vector<dbtest::Row>{d(0, 48), d(1, 48), d(2, 48)}));
  // The last value and the whole third day go: the current value falls back to the newest left.
  std::string cmd = "DELETE=11 FROM=" + std::to_string(day + 2 * 86400) + " TO=" + std::to_string(day + 3 * 86400);
  ASSERT_NE(ODBC_Execute(h, cmd.c_str()), 0) << Error(h);
  int32_t n = 0;
  int cell = 4;
  ASSERT_EQ(ODBC_GetData(h, -100, &cell, &n), 0);
  EXPECT_EQ(n, 48);
  EXPECT_EQ(days(), (std::vector<dbtest::Row>{d(0, 48), d(1, 48)}));
  uint32_t t = 0;
  double v = 0;
  ASSERT_EQ(ODBC_GetCurrent(h, 11, nullptr, &t, &v), 1);
  EXPECT_EQ(t, day + 95 * 1800);
  EXPECT_EQ(v, 95);
  // Both ends of the interval are deleted; the day keeps its other values.
  EXPECT_EQ(ODBC_Func(11, day + 1800, day + 3 * 1800, 1), 3);
  EXPECT_EQ(days(), (std::vector<dbtest::Row>{d(0, 45), d(1, 48)}));
  EXPECT_EQ(Trend(h, 11, day, day + 4 * 1800 + 1), (Lines{std::to_string(day) + " 0 0", std::to_string(day + 4 * 1800) + " 4 0"}));
  EXPECT_EQ(ODBC_Func(11, 0, 0xFFFFFFFF, 1), 93);
  EXPECT_EQ(days(), std::vector<dbtest::Row>{});
  EXPECT_EQ(ODBC_GetCurrent(h, 11, nullptr, &t, &v), 0);
  EXPECT_EQ(ODBC_Func(11, 0, 10, 2), -1);
  EXPECT_NE(Error(0).find("operation 2"), std::string::npos) << Error(0);
}

TEST_P(Archive, DaysOfSummerTimeChangesHoldTheirOwnNumberOfValues) {
  testing_support::ZoneGuard zone(testing_support::kZoneCet);
  int h = Open("Volmora");
  // Half-hour values from 2024-03-30 to 2024-04-01 local (the 31st has 23 hours) and around
  // 2024-10-27 (25 hours), value 1 each.
  struct Span {
    uint32_t from, to;
  } spans[] = {{ReduceSecond(static_cast<uint32_t>(testing_support::Utc(2024, 3, 30, 12)), 1, 0), 0},
               {ReduceSecond(static_cast<uint32_t>(testing_support::Utc(2024, 10, 26, 12)), 1, 0), 0}};
  for (auto& s : spans) {
    s.to = ReduceSecond(s.from, 1, 3);
    for (uint32_t t = s.from; t < s.to; t += 1800) ASSERT_EQ(ODBC_Add2Trend2(h, 4, t, 1, 1), 1);
  }
  ASSERT_GT(ODBC_FlushTrend(h), 0);
  auto counts = Query(h, "SELECT Cnt FROM Trend2 WHERE ObjId=4 ORDER BY DT");
  std::vector<std::string> cnt;
  for (const auto& r : counts) cnt.push_back(r[0]);
  EXPECT_EQ(cnt, (Lines{"48", "46", "48", "48", "50", "48"}));
  // Aggregates over each local day: counts, sums and held seconds follow the day's length.
  struct Case {
    uint32_t day;
    int function;
    double value;
  } cases[] = {
      {spans[0].from, FN_CNT, 48},
      {ReduceSecond(spans[0].from, 1, 1), FN_CNT, 46},
      {ReduceSecond(spans[0].from, 1, 1), FN_SUM, 46},
      {ReduceSecond(spans[0].from, 1, 1), FN_TM1, 82800},
      {ReduceSecond(spans[0].from, 1, 1), FN_INTG, 23},
      {ReduceSecond(spans[0].from, 1, 1), FN_AVGTM, 1},
      {ReduceSecond(spans[1].from, 1, 1), FN_CNT, 50},
      {ReduceSecond(spans[1].from, 1, 1), FN_SUM, 50},
      {ReduceSecond(spans[1].from, 1, 1), FN_TM1, 90000},
      {ReduceSecond(spans[1].from, 1, 1), FN_LAST, 1},
      {ReduceSecond(spans[1].from, 1, 2), FN_CNT, 48},
  };
  for (const auto& c : cases) {
    uint32_t t = 0;
    double v = -1;
    ASSERT_EQ(ODBC_Aggregate(h, 4, c.day, ReduceSecond(c.day, 1, 1), c.function, &t, &v), 1) << Error(h);
    EXPECT_DOUBLE_EQ(v, c.value) << testing_support::LocalText(c.day) << " function " << c.function;
  }
  // A gap of three values: fewer values, but the held time still covers the day.
  uint32_t gap_day = ReduceSecond(spans[0].from, 1, 2);
  ASSERT_EQ(ODBC_Func(4, gap_day + 3600, gap_day + 3600 + 2 * 1800, 1), 3);
  uint32_t t = 0;
  double v = 0;
  ASSERT_EQ(ODBC_Aggregate(h, 4, gap_day, ReduceSecond(gap_day, 1, 1), FN_CNT, &t, &v), 1);
  EXPECT_EQ(v, 45);
  ASSERT_EQ(ODBC_Aggregate(h, 4, gap_day, ReduceSecond(gap_day, 1, 1), FN_TM1, &t, &v), 1);
  EXPECT_EQ(v, 86400);
  ASSERT_EQ(ODBC_Aggregate(h, 4, gap_day, ReduceSecond(gap_day, 1, 1), FN_VALUE, &t, &v), 1);
  EXPECT_EQ(t, gap_day);
  EXPECT_EQ(ODBC_Aggregate(h, 4, 0, 1000, FN_MIN, &t, &v), 0) << "no values there";
  EXPECT_EQ(ODBC_Aggregate(h, 4, 0, 1000, 25, &t, &v), -1);
  EXPECT_NE(Error(h).find("unknown function 25"), std::string::npos) << Error(h);
}

TEST_P(Archive, NearestValuesAroundAGap) {
  int h = Open("Volmora");
  for (uint32_t t : {1000u, 1100u, 1200u, 2000u, 2100u}) ASSERT_EQ(ODBC_Add2Trend2(h, 6, t, t / 100.0, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(h), 5);
  struct Case {
    uint32_t time, limit;
    int found;
    uint32_t t1, t2, t3;
  } cases[] = {
      {1500, 0, 3, 1200, 2000, 1100},    // in the gap
      {1200, 0, 3, 1200, 2000, 1100},    // on a value: it is pair 1
      {1500, 400, 2, 1200, 0, 1100},     // the value after the gap lies beyond the limit
      {1900, 150, 1, 0, 2000, 0},        // the value before it does
      {1500, 300, 1, 1200, 0, 0},
      {900, 0, 1, 0, 1000, 0},           // before the first value
      {3000, 0, 2, 2100, 0, 2000},       // after the last
      {1500, 100, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t t1 = 7, t2 = 7, t3 = 7;
    double v1 = -1, v2 = -1, v3 = -1;
    EXPECT_EQ(ODBC_Nearest2(h, 6, c.time, &t1, &v1, &t2, &v2, &t3, &v3, c.limit), c.found) << c.time;
    EXPECT_EQ(t1, c.t1) << c.time;
    EXPECT_EQ(t2, c.t2) << c.time;
    EXPECT_EQ(t3, c.t3) << c.time;
    EXPECT_EQ(v1, c.t1 / 100.0);
    EXPECT_EQ(v2, c.t2 / 100.0);
    EXPECT_EQ(v3, c.t3 / 100.0);
  }
  uint32_t t1 = 0, t2 = 0;
  double v1 = 0, v2 = 0;
  EXPECT_EQ(ODBC_Nearest(h, 6, 1500, &t1, &v1, &t2, &v2, 0), 2);
  EXPECT_EQ(t1, 1200u);
  EXPECT_EQ(t2, 2000u);
}

TEST_P(Archive, HandleZeroWritesThroughTheCoresOwnConnection) {
  int h = Open("Volmora");
  EXPECT_EQ(Error(0), "NO ERROR");
  ASSERT_EQ(ODBC_Add2Trend2(0, 21, 500, 5, 3), 1);
  ASSERT_EQ(ODBC_Add2Trend(0, 21, 600, 6, "O"), 1);
  // Written within a second or two by the core's flusher, without any flush call.
  std::vector<std::string> seen;
  for (int i = 0; i < 50 && seen.size() < 2; ++i) {
    usleep(100000);
    seen = Trend(h, 21, 0, 1000);
  }
  EXPECT_EQ(seen, (Lines{"500 5 3", "600 6 1"}));
  uint32_t t = 0;
  double v = 0;
  ASSERT_EQ(ODBC_GetCurrent(0, 21, nullptr, &t, &v), 1);
  EXPECT_EQ(t, 600u);
  ASSERT_EQ(ODBC_Aggregate(0, 21, 0, 1000, FN_SUM, &t, &v), 1);
  EXPECT_EQ(v, 11);
  // What is queued when the program closes the connection is written then.
  ASSERT_EQ(ODBC_Add2Trend2(0, 21, 700, 7, 0), 1);
  EXPECT_EQ(vcore::CloseDefaultArchive(), 1);
  EXPECT_EQ(Trend(h, 21, 0, 1000).size(), 3u);
  EXPECT_EQ(ODBC_Add2Trend2(0, 21, 0x80000000u, 7, 0), 0);
  EXPECT_NE(Error(0).find("2038"), std::string::npos) << Error(0);
}

TEST_P(Archive, JobLogsAreStoredFromFilesOfTheDataFolderOnly) {
  int h = Open("Volmora");
  std::string file = vcore::DataPath() + "/Logs/She0001.tmp";
  testing_support::WriteFile(file, "run log\nline 2\n");
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  Exec(h, "INSERT INTO Logs (DevId, DT, LogType, ExCode) VALUES (1610612737, " + std::to_string(now - 10 * 86400) +
              ", 0, 1)");
  Exec(h, "INSERT INTO Logs (DevId, DT, LogType, ExCode) VALUES (1610612738, 5, 0, 1)");
  std::string cmd = "LOGS=1610612737 LOGTYPE=0 STORE=3 DT=" + std::to_string(now) + " CODE=-2 LOGDATA=\"" + file + "\"";
  ASSERT_EQ(Send2MainThread(nullptr, cmd.c_str(), 0, 0), 1) << "the core knows the command";
  EXPECT_EQ(Query(h, "SELECT DevId, DT, LogType, ExCode FROM Logs WHERE DevId=1610612737"),
            (std::vector<dbtest::Row>{{"1610612737", std::to_string(now), "0", "-2"}}))
      << "stored, and the log older than three days dropped";
  EXPECT_EQ(Query(h, "SELECT count(*) FROM Logs WHERE DevId=1610612738")[0][0], "1") << "other objects keep theirs";
  mem m;
  MemInit(&m);
  ASSERT_EQ(ODBC_GetLongData(h, ("SELECT LogData FROM Logs WHERE DevId=1610612737 AND DT=" + std::to_string(now)).c_str(),
                             &m), 15);
  EXPECT_EQ(std::string(MemPtr(&m), MemLen(&m)), "run log\nline 2\n");
  MemFree(&m);
  EXPECT_FALSE(std::filesystem::exists(file)) << "the handed-over file is removed";
  // Files outside the data folder and bad commands are refused and left alone.
  std::string folder = testing_support::MakeTempFolder("outside");
  std::string outside = folder + "/x.log";
  testing_support::WriteFile(outside, "secret");
  for (const std::string& bad : {"LOGS=5 LOGTYPE=0 STORE=3 DT=100 CODE=0 LOGDATA=\"" + outside + "\"",
                                 "LOGS=5 LOGTYPE=0 STORE=3 DT=100 CODE=0 LOGDATA=\"" + vcore::DataPath() +
                                     "/../" + outside + "\"",
                                 std::string("LOGS=5 LOGTYPE=7 STORE=3 DT=100 CODE=0 LOGDATA=x"),
                                 std::string("LOGS=5 DT=100")}) {
    vcore::StoreJobLog(bad.c_str(), 0);
  }
  EXPECT_EQ(Query(h, "SELECT count(*) FROM Logs WHERE DevId=5")[0][0], "0");
  EXPECT_EQ(testing_support::ReadFile(outside), "secret");
  testing_support::RemoveTree(folder);
}

}  // namespace
