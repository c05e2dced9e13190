// The scheduler in the real VolmoraHost under a test installation: jobs of TB_Sheduler run when
// another program writes ForcedJob (the status tool) and when their time comes, and leave their
// status values, their logs in the data database and the failure log.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "common/memory/mem.h"
#include "host/disp/tests/disp_testing.h"
#include "host/life/tests/running_host.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace host_testing;
using namespace disp_testing;
using namespace std::chrono_literals;

namespace {

void Sql(int handle, const std::string& sql) {
  ASSERT_NE(ODBC_Execute(handle, sql.c_str()), 0) << sql;
}

// The local second of the day `ahead` seconds from now, after waiting for a new day when that
// (or its retry) would cross midnight.
uint32_t SecondOfDaySoon(int ahead) {
  for (;;) {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    int second = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + ahead;
    if (second < 86400 - 180) return static_cast<uint32_t>(second);
    std::this_thread::sleep_for(10s);
  }
}

// The configuration of both tests: two simulated meters on one line (the second never answers)
// and three jobs: a command, an export and a poll; the poll is due at `due` (local second of the
// day) and retried a minute later. The jobs' documents ask for both meters.
void WriteJobs(uint32_t due) {
  int code = 0;
  int cnf = ODBC_Open("VolmoraCNF", &code);
  ASSERT_GT(cnf, 0);
  Sql(cnf, "INSERT INTO TB_Connections (ConnId, Name, ModId, IniStr) VALUES (1, 'Line', 0, 'RESP=100 RETRY=1')");
  Sql(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type, ConnId) VALUES (1, 'Meter', 'SN-1', 1000, 1)");
  Sql(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type, ConnId, ConnStr) "
           "VALUES (2, 'Dead', 'SN-2', 1000, 1, 'SIMDEAD=1')");
  Sql(cnf, "INSERT INTO TB_Objects (ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES "
           "(11, 0, 'A+', 1, 1, 1, 0), (21, 0, 'A+', 1, 2, 1, 0)");
  JobRow command{.id = 1, .shname = "cmd", .name = "Команда", .start = 3 * 3600, .stop = 3 * 3600,
                 .option = "1@/bin/sh -c \"echo from-the-host; exit 1\""};
  JobRow export_job{.id = 2, .shname = "exp", .name = "Экспорт", .start = 3 * 3600, .stop = 3 * 3600,
                    .action = 0, .option = "FINFO=1"};
  JobRow poll{.id = 3, .shname = "poll", .name = "Опрос по времени", .start = due, .stop = due, .retry = 1,
              .after = 1, .action = 5, .option = ""};
  for (const JobRow& r : {command, export_job, poll}) Sql(cnf, InsertJob(r));
  const std::string query =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml><query from=\"DAY1\" to=\"CURRENT\"><select>"
      "<device serialnumb=\"SN-1\"><par memind=\"1\"/></device><device serialnumb=\"SN-2\"><par memind=\"1\"/>"
      "</device></select></query></volmoraxml>";
  mem document;
  MemInit(&document);
  MemAdd(&document, query.data(), query.size());
  for (const char* sql : {"UPDATE TB_Sheduler SET DocInput=? WHERE DispId=2", "UPDATE TB_Sheduler SET DocInput=? WHERE DispId=3"})
    ASSERT_EQ(ODBC_PutLongData(cnf, sql, &document), 0);
  MemFree(&document);
  ASSERT_EQ(ODBC_Flush(cnf), 1);
  ODBC_Close(cnf);
}

void StopHost(RunningHost& host, TempHome& home) {
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_EQ(host.child.Wait(30s), 0) << host.child.Err();
  EXPECT_EQ(ProtocolFiles(home.File("Logs")), 0);
}

TEST(DispInTheHost, JobsRunWhenForcedFromAnotherProgram) {
  ZoneGuard zone(kZoneMsk);  // the host inherits the zone
  TempHome home;
  WriteTestSettings(home.Path());
  WriteJobs(3 * 3600 + 60);  // the poll's time does not come during the test
  if (HasFatalFailure()) return;

  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  ASSERT_TRUE(WaitFor([] { return Exists("jb0003%NextStart"); }, 20s));
  EXPECT_EQ(State(""), kDispRunning);

  // The shell's "run now": another program writes the job's id.
  const std::string forced = kDispPath + "%ForcedJob";
  RunResult set = RunProgram({ProgramPath("volmora-status"), "set", forced, "1"});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_TRUE(WaitFor([] { return Value("jb0001%LastCode").has_value(); }, 15s));
  EXPECT_EQ(Value("jb0001%LastCode"), 1);
  EXPECT_GT(Value("jb0001%LastStart").value_or(0), 0);
  EXPECT_TRUE(WaitFor([] { return Value("ForcedJob") == 0; }, 5s));
  EXPECT_TRUE(WaitFor([] { return Contains(StoredLog(1, 0), "from-the-host\n"); }, 10s)) << StoredLog(1, 0);

  set = RunProgram({ProgramPath("volmora-status"), "set", forced, "2"});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_TRUE(WaitFor([] { return Value("jb0002%LastCode").has_value(); }, 15s));
  EXPECT_EQ(Value("jb0002%LastCode"), 1) << StoredLog(2, 0);
  EXPECT_TRUE(WaitFor([] { return Contains(StoredLog(2, 1), "serialnumb=\"SN-1\""); }, 10s)) << StoredLog(2, 1);
  EXPECT_FALSE(Contains(ReadFile(home.File("Logs/DispTask.log")), "from-the-host"));  // forced runs: no failure log

  StopHost(host, home);
}

// The one test of the scheduler's own clock in the real host: it waits for the poll's time (25 s
// ahead, room for a slow start) and for its retry a minute after the planned start, the shortest
// delay a job can give. The scheduler's other timing rules are tested on an injected clock.
TEST(DispInTheHost, APollRunsWhenItsTimeComesAndItsRetrySkipsTheMeterAlreadyRead) {
  ZoneGuard zone(kZoneMsk);
  TempHome home;
  WriteTestSettings(home.Path());
  const uint32_t due = SecondOfDaySoon(25);
  WriteJobs(due);
  if (HasFatalFailure()) return;

  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  ASSERT_TRUE(WaitFor([] { return Exists("jb0003%NextStart"); }, 20s));

  // The poll whose time comes fails (one meter does not answer): its log goes to the failure log,
  // and its retry a minute after the planned start skips the meter that was read.
  time_t midnight = time(nullptr);
  struct tm tm {};
  localtime_r(&midnight, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  const auto planned = static_cast<int32_t>(mktime(&tm) + due);
  ASSERT_TRUE(WaitFor([] { return Value("jb0003%LastCode").has_value(); }, 60s));
  EXPECT_EQ(Value("jb0003%LastCode"), 0);
  EXPECT_TRUE(WaitFor([&] { return Value("jb0003%NextStart") == planned + 60; }, 5s))
      << Value("jb0003%NextStart").value_or(0) << " " << planned;
  std::string failure = ReadFile(home.File("Logs/DispTask.log"));
  EXPECT_TRUE(Contains(failure, "DEV=SN-1 CODE=1\n")) << failure;
  EXPECT_TRUE(Contains(failure, "DEV=SN-2 CODE=0\n")) << failure;

  ASSERT_TRUE(WaitFor([&] { return Value("jb0003%LastStart").value_or(0) >= planned + 60; }, 90s));
  ASSERT_TRUE(WaitFor([&] { return Value("jb0003%NextStart") == planned + 86400; }, 30s));
  failure = ReadFile(home.File("Logs/DispTask.log"));
  EXPECT_TRUE(Contains(failure, "device SN-1 was read by an earlier try: skipped")) << failure;
  EXPECT_EQ(Count(failure, "DEV=SN-1 CODE=1"), 1u) << failure;
  EXPECT_EQ(Count(failure, "DEV=SN-2 CODE=0"), 2u) << failure;

  StopHost(host, home);
}

}  // namespace
