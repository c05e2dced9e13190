// The bounds of statements of outside origin, on both engines: a thread's time limit ends a
// statement that would run for hours (SQLite's progress handler, PostgreSQL's statement time-out)
// and leaves the next ones alone once lifted; a confined connection reads the data tables but
// neither the user table (directly or through a view) nor the engines' catalogs and statistics,
// however the statement spells them; a thread's value limit refuses longer values.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/db/statement_limits.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"

namespace {

using dbtest::DbTest;

class StatementLimits : public DbTest {};

// A statement that runs for hours on either engine.
std::string Endless(bool pg) {
  return pg ? "SELECT count(*) FROM generate_series(1, 10000000000)"
            : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000000000) "
              "SELECT count(*) FROM c";
}

TEST_P(StatementLimits, AThreadsTimeLimitEndsItsStatements) {
  // The limit is the thread's: a connection opened under it, as the pages open theirs.
  std::string error;
  bool passed = false;
  int after = -1;
  std::thread([&] {
    ODBC_ThreadTimeLimit(1000);
    int code = 0;
    int h = ODBC_Open("VolmoraCNF", &code);
    if (h == 0) {
      error = "no connection";
      return;
    }
    if (ODBC_Execute(h, Endless(Pg()).c_str()) != 0) (void)ODBC_Fetch(h);
    char text[512];
    ODBC_GetError(h, sizeof text, text);
    error = text;
    passed = ODBC_ThreadTimePassed() == 1;
    ODBC_ThreadTimeLimit(0);
    after = ODBC_Execute(h, "SELECT count(*) FROM TB_Objects");
    ODBC_Close(h);
  }).join();
  EXPECT_TRUE(passed);
  EXPECT_NE(error, "NO ERROR") << "the statement ended with an error";
  EXPECT_EQ(after, 1) << "lifted, the limit stops nothing";
  EXPECT_EQ(ODBC_ThreadTimePassed(), 0) << "another thread has no limit";
}

// Some hundred milliseconds of work on either engine.
std::string Long(bool pg) {
  return pg ? "SELECT count(*) FROM generate_series(1, 300000)"
            : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
              "SELECT count(*) FROM c";
}

TEST_P(StatementLimits, AConnectionFollowsItsThreadsLimitWhenItWasOpened) {
  std::vector<std::string> faults;
  std::thread([&] {
    auto ran = [&](int h, const std::string& sql) {
      bool ok = ODBC_Execute(h, sql.c_str()) != 0 && ODBC_Fetch(h) == 0;
      char text[512];
      ODBC_GetError(h, sizeof text, text);
      return ok ? std::string() : std::string(text);
    };
    int code = 0;
    int before = ODBC_Open("VolmoraCNF", &code);
    // A limit set after the connection was opened bounds its statements.
    ODBC_ThreadTimeLimit(1000);
    if (ran(before, Endless(Pg())).empty()) faults.push_back("the endless statement ended without an error");
    // A connection opened once the limit had passed (a slow open) is free again when it is lifted.
    ODBC_ThreadTimeLimit(1);
    while (ODBC_ThreadTimePassed() == 0) std::this_thread::yield();
    int late = ODBC_Open("VolmoraCNF", &code);
    ODBC_ThreadTimeLimit(0);
    for (int h : {before, late}) {
      if (std::string error = ran(h, Long(Pg())); !error.empty()) faults.push_back("lifted, yet: " + error);
    }
    ODBC_Close(late);
    ODBC_Close(before);
  }).join();
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A thread's value limit on a confined connection: a value longer than it is refused
// (PostgreSQL's as it is read, never read whole; SQLite does not make it); a value within it is
// read whole; lifted, it bounds nothing. Another connection of the thread is not bounded.
TEST_P(StatementLimits, AThreadsValueLimitRefusesLongerValues) {
  struct Case {
    std::string sql;
    bool within;  // the value is within the limit
  };
  std::vector<Case> cases = {
      {Pg() ? "SELECT repeat('n', 300000)" : "SELECT hex(zeroblob(150000))", false},
      {Pg() ? "SELECT repeat('n', 100000)" : "SELECT hex(zeroblob(50000))", true},
      {Pg() ? "SELECT decode(repeat('00', 5000000), 'hex')" : "SELECT zeroblob(5000000)", false},
  };
  for (const Case& c : cases) {
    std::string error;
    int length = -1;
    bool met = false;
    int lifted = -1, unconfined = -1;
    std::thread([&] {
      int code = 0;
      int h = ODBC_Open("VolmoraCNF", &code);
      ODBC_ConfineReads(h);  // statements of outside origin, as the SQL page's
      ODBC_ThreadValueLimit(200000);
      int cell = 0;
      if (ODBC_Execute(h, c.sql.c_str()) != 0 && ODBC_Fetch(h) == 0 && ODBC_GetData(h, 1, &cell, nullptr) == 0) {
        length = cell;
      }
      char text[512];
      ODBC_GetError(h, sizeof text, text);
      error = text;
      met = ODBC_ThreadValuePassed() == 1;
      int own = ODBC_Open("VolmoraCNF", &code);
      unconfined = ODBC_Execute(own, c.sql.c_str()) != 0 && ODBC_Fetch(own) == 0 &&
                   ODBC_GetData(own, 1, &cell, nullptr) == 0 ? cell : -1;
      ODBC_Close(own);
      ODBC_ThreadValueLimit(0);
      lifted = ODBC_Execute(h, c.sql.c_str()) != 0 && ODBC_Fetch(h) == 0 && ODBC_GetData(h, 1, &cell, nullptr) == 0
                   ? cell
                   : -1;
      ODBC_Close(h);
    }).join();
    if (c.within) {
      EXPECT_EQ(length, 100000) << c.sql << ": " << error;
      EXPECT_FALSE(met) << c.sql;
    } else {
      EXPECT_EQ(length, -1) << c.sql;
      EXPECT_TRUE(met) << c.sql << ": " << error;
    }
    EXPECT_GE(lifted, 100000) << c.sql << ": lifted, the limit bounds nothing";
    EXPECT_EQ(unconfined, lifted) << c.sql << ": the limit bounds confined connections only";
  }
}

TEST_P(StatementLimits, AConfinedConnectionReadsTheDataTablesOnly) {
  int admin = Open("VolmoraCNF");
  Exec(admin, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES(1, 0, 'Объекты', 0, 0)");
  Exec(admin, "CREATE VIEW v_people AS SELECT * FROM TB_User");
  if (Pg()) Exec(admin, "ANALYZE TB_User");
  int h = Open("VolmoraCNF");
  ASSERT_EQ(ODBC_ConfineReads(h), 1);
  const char* kAllowed[] = {
      "SELECT Name FROM TB_Objects",
      "SELECT count(*) FROM TB_Objects o JOIN TB_Objects p ON p.ObjId = o.Parent",
      "SELECT 'tb_' || 'user'",
  };
  for (const char* sql : kAllowed) EXPECT_EQ(ODBC_Execute(h, sql), 1) << sql << ": " << Error(h);
  if (Pg()) {
    EXPECT_EQ(ODBC_Execute(h, "SELECT count(*) FROM generate_series(1, 3)"), 1) << Error(h);
  }
  std::vector<std::string> refused = {"SELECT * FROM TB_User", "SELECT * FROM v_people",
                                      "SELECT (SELECT max(Name) FROM tb_user) FROM TB_Objects",
                                      "SELECT count(*) FROM \"tb_user\""};
  if (Pg()) {
    refused.insert(refused.end(),
                   {"SELECT attname, histogram_bounds::text FROM pg_stats WHERE tablename='tb_'||'user'",
                    "SELECT * FROM pg_catalog.pg_statistic", "SELECT relname FROM pg_class",
                    "SELECT table_name FROM information_schema.tables", "SELECT * FROM pg_catalog.pg_authid"});
  } else {
    refused.insert(refused.end(), {"SELECT sql FROM sqlite_master", "SELECT * FROM sqlite_schema",
                                   "SELECT * FROM SQLITE_MASTER WHERE name='TB_User'"});
  }
  for (const std::string& sql : refused) {
    EXPECT_EQ(ODBC_Execute(h, sql.c_str()), 0) << sql;
    EXPECT_EQ(ODBC_Fetch(h) == 0 ? "a row" : "", std::string()) << sql;
  }
  EXPECT_EQ(ODBC_Execute(h, "SELECT Name FROM TB_Objects"), 1) << "the connection goes on: " << Error(h);
  // Another connection is not confined.
  EXPECT_EQ(ODBC_Execute(admin, "SELECT count(*) FROM TB_User"), 1) << Error(admin);
}

VOLMORA_ON_BOTH_ENGINES(StatementLimits);

}  // namespace
