// The scheduler's service loop on a task of its own: its start, forced runs (one job, every
// active job, a running job), due jobs under an injected clock, folder rows, Active, reloads, a
// database that is down at the start, a request written during a pass, a run whose thread cannot
// start, the time-limit warning and the stop while a job runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "host/disp/disp.h"
#include "host/disp/tests/disp_testing.h"
#include "host/tasks/task_console.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace disp_testing;
using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How long a test waits for the service to get somewhere: generous, a loaded machine is slow.
constexpr auto kLong = 30s;

// Set by a test: once the job g_after_job runs, the service's next reading of the clock on its
// own task - in the pass that started the job, after it read its request - writes
// g_then_forced as ForcedJob, as another program would while the pass runs.
std::atomic<int32_t> g_after_job{0};
std::atomic<int32_t> g_then_forced{0};
uint32_t ClockThatWritesForcedJob() {
  const int32_t after = g_after_job.load();
  if (after != 0 && GetCurTask() != nullptr && GetCurTask() == thistask.load()) {
    for (int i = 0; i < nDisp; ++i) {
      if (DispTbl[i].id != after || !DispTbl[i].running) continue;
      if (int32_t id = g_then_forced.exchange(0)) SetInt("ForcedJob", id);
    }
  }
  return TestClock();
}

// Set by a test: the next starts of a run's thread fail, as they do when the system has no
// thread to give (pthread_create's EAGAIN).
std::atomic<int> g_failing_starts{0};
std::thread StartOrFail(disp* d) {
  if (g_failing_starts > 0) {
    --g_failing_starts;
    errno = EAGAIN;
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  }
  return std::thread(DispThread, d);
}

class DispService : public ::testing::Test {
 protected:
  void SetUp() override {
    vcore::CloseDefaultArchive();
    ASSERT_EQ(MakeHostNodes(), 1);
    row_.node = MyRegCrKey(mrServices, "DISP", 1, "%s", "Диспетчер назначенных заданий");
    int code = 0;
    cnf_ = ODBC_Open("VolmoraCNF", &code);
    ASSERT_GT(cnf_, 0);
    DispClock = TestClock;
    g_now = 0;
  }
  void TearDown() override {
    Stop();
    ODBC_Close(cnf_);
    DispClock = saved_;
    DispStartThread = saved_start_;
    g_failing_starts = 0;
    g_now = 0;
    vcore::CloseDefaultArchive();
  }

  void Add(const JobRow& r) {
    ASSERT_NE(ODBC_Execute(cnf_, InsertJob(r).c_str()), 0);
    ASSERT_EQ(ODBC_Flush(cnf_), 1);
  }
  void Sql(const std::string& sql) {
    ASSERT_NE(ODBC_Execute(cnf_, sql.c_str()), 0) << sql;
    ASSERT_EQ(ODBC_Flush(cnf_), 1);
  }
  // A command job that counts its runs in a file of the home and ends with `code` after `sleep`
  // seconds.
  JobRow Counting(int id, int active = 1, int sleep = 0, int code = 1) {
    JobRow r;
    r.id = id;
    r.shname = "job" + std::to_string(id);
    r.active = active;
    r.option = "echo run >> '" + home_.File("runs" + std::to_string(id)) + "'; sleep " + std::to_string(sleep) +
               "; exit " + std::to_string(code);
    return r;
  }
  int Runs(int id) const {
    std::string text = ReadFile(home_.File("runs" + std::to_string(id)));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // Starts the service on a task of its own and waits until its list is loaded.
  void Start() {
    task_ = TaskInstall([](void* row) { DispTask(static_cast<sriserv*>(row)); }, 1000, &row_, "DISP", -1);
    ASSERT_NE(task_, nullptr);
    ASSERT_TRUE(WaitFor([] { return State("") == kDispRunning && nDisp > 0; }, kLong));
  }
  void Stop() {
    if (task_ == nullptr) return;
    TaskTerminate(task_);
    EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 20s));
    task_ = nullptr;
    StopTaskServ();
  }
  // Makes the next pass happen now.
  void Wake() { SendMsg(task_, "pass", 5, 0); }
  void Force(int32_t id) {
    SetInt("ForcedJob", id);
    Wake();
  }
  // Makes passes happen until two more are over: whatever they were to start has been started.
  bool TwoPasses() {
    const uint64_t from = DispPasses;
    return WaitFor([&] {
      Wake();
      return DispPasses >= from + 2;
    }, kLong);
  }
  // The job has been started since the list was loaded (a pass marks its start at once).
  static bool Started(int id) {
    for (int i = 0; i < nDisp; ++i) {
      if (DispTbl[i].id == id) return DispTbl[i].last_start != 0;
    }
    return false;
  }
  // Waits until the job's run has ended.
  static bool Idle(int id) {
    char node[16];
    std::snprintf(node, sizeof node, "jb%04d", id);
    return WaitFor([&node] { return State(node) != kDispRunning; }, kLong);
  }

  TempHome home_;
  sriserv row_;
  int cnf_ = 0;
  _task* task_ = nullptr;
  uint32_t (*saved_)() = DispClock.load();
  DispStarter saved_start_ = DispStartThread.load();
};

TEST_F(DispService, AtItsStartItCleansTheLogsAndMakesItsValues) {
  WriteFile(home_.File("Logs/SheAB12"), "old protocol");
  WriteFile(home_.File("Logs/she"), "no dot");
  WriteFile(home_.File("Logs/Keep.log"), "kept");
  SetInt("StoreLog", 7);
  SetInt("ForcedJob", 5);  // a request from before the start is not run
  Add(Counting(5));
  Start();
  EXPECT_EQ(ProtocolFiles(home_.File("Logs")), 0);
  EXPECT_FALSE(std::filesystem::exists(home_.File("Logs/she")));
  EXPECT_EQ(ReadFile(home_.File("Logs/Keep.log")), "kept");
  EXPECT_EQ(Value("Active"), 1);
  EXPECT_EQ(Value("StoreLog"), 7);
  EXPECT_EQ(StoreDay, 7);
  EXPECT_EQ(Value("ForcedJob"), 0);
  EXPECT_EQ(thistask.load(), task_);
  ASSERT_TRUE(TwoPasses());
  EXPECT_FALSE(Started(5));
  EXPECT_EQ(Runs(5), 0);
}

TEST_F(DispService, ForcedJobsRunOnceAndTheRequestIsTakenBack) {
  Add(Counting(1));
  Add(Counting(2, 0));
  JobRow folder = Counting(3);
  folder.folder = 1;
  folder.name = "Папка";
  Add(folder);
  Start();

  Force(kForceAll);  // every active job; not the inactive one, not the folder
  ASSERT_TRUE(WaitFor([this] { return Runs(1) == 1; }, kLong));
  ASSERT_TRUE(Idle(1));
  EXPECT_TRUE(WaitFor([] { return Value("ForcedJob") == 0; }, kLong));
  EXPECT_EQ(Runs(2), 0);
  EXPECT_EQ(Runs(3), 0);
  EXPECT_EQ(Value("jb0001%LastCode"), 1);

  Force(2);  // an inactive job named by its id runs
  ASSERT_TRUE(WaitFor([this] { return Runs(2) == 1; }, kLong));
  ASSERT_TRUE(Idle(2));
  EXPECT_FALSE(Exists("jb0002%NextStart"));  // still no regular start

  Force(3);  // a folder never runs
  EXPECT_TRUE(WaitFor([] { return Value("ForcedJob") == 0; }, kLong));
  ASSERT_TRUE(TwoPasses());
  EXPECT_FALSE(Started(3));
  EXPECT_EQ(Runs(3), 0);
  EXPECT_EQ(Runs(1), 1);
  EXPECT_EQ(Runs(2), 1);
}

TEST_F(DispService, AForcedRequestForARunningJobIsAnsweredOnTheConsole) {
  Add(Counting(4, 1, 3));
  Start();
  Force(4);
  ASSERT_TRUE(WaitFor([] { return State("jb0004") == kDispRunning; }, kLong));
  ASSERT_TRUE(WaitFor([] { return Value("ForcedJob") == 0; }, kLong));
  Force(4);
  ASSERT_TRUE(WaitFor([] { return Value("ForcedJob") == 0; }, kLong));
  uint64_t position = 0;
  std::string console = task_->console->Read(&position);
  EXPECT_TRUE(Has(console, "\n*** Форсированное задание DispId=4 уже запущено\n")) << console;
  EXPECT_TRUE(Has(console, " jb0004 [job4] Задание\n")) << console;  // the forced run's header
  ASSERT_TRUE(Idle(4));
  EXPECT_EQ(Runs(4), 1);
}

TEST_F(DispService, AJobStartsWhenItsTimeHasComeAndGetsItsNextStart) {
  ZoneGuard zone(kZoneMsk);
  g_now = static_cast<uint32_t>(Utc(2024, 1, 8, 6, 59, 58));  // 09:59:58 in Moscow
  Add(Counting(6));  // daily at 10:00
  Start();
  const int32_t ten = static_cast<int32_t>(Utc(2024, 1, 8, 7, 0, 0));
  // The list is counted before the jobs' values are written.
  EXPECT_TRUE(WaitFor([&] { return Value("jb0006%NextStart") == ten; }, kLong));
  Wake();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Runs(6), 0);
  g_now = static_cast<uint32_t>(ten);
  Wake();
  ASSERT_TRUE(WaitFor([this] { return Runs(6) == 1; }, kLong));
  ASSERT_TRUE(WaitFor([] { return Exists("jb0006%LastCode"); }, kLong));
  EXPECT_EQ(Value("jb0006%LastStart"), ten);
  EXPECT_TRUE(WaitFor([&] { return Value("jb0006%NextStart") == ten + 86400; }, kLong));
  Wake();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Runs(6), 1);
}

// A run whose thread cannot start is a failed run with the system's reason: its log, its state
// and its retry are those of any failed run.
TEST_F(DispService, AThreadThatCannotStartIsAFailedRunThatIsRetried) {
  ZoneGuard zone(kZoneMsk);
  g_now = static_cast<uint32_t>(Utc(2024, 1, 8, 6, 59, 58));
  JobRow job = Counting(7);  // daily at 10:00 Moscow time, one retry five minutes later
  job.retry = 1;
  job.after = 5;
  Add(job);
  DispStartThread = StartOrFail;
  g_failing_starts = 1;
  Start();
  const int32_t ten = static_cast<int32_t>(Utc(2024, 1, 8, 7, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return Value("jb0007%NextStart") == ten; }, kLong));
  g_now = static_cast<uint32_t>(ten);
  Wake();
  ASSERT_TRUE(WaitFor([] { return State("jb0007") == kDispFailed; }, kLong));
  const std::string reason = "DispTask()._beginthread() GetLastError()=11 errno=11 doserrno=0";
  EXPECT_EQ(Text("jb0007%LastEvent"), reason);
  EXPECT_EQ(Value("jb0007%LastCode"), 0);
  EXPECT_EQ(Value("jb0007%LastStart"), ten);
  EXPECT_TRUE(Has(ReadFile(home_.File("Logs/DispTask.log")), reason + "\n"));
  EXPECT_TRUE(WaitFor([&] { return Value("jb0007%NextStart") == ten + 300; }, kLong));
  EXPECT_EQ(Runs(7), 0);

  g_now = static_cast<uint32_t>(ten + 300);
  Wake();
  ASSERT_TRUE(WaitFor([this] { return Runs(7) == 1; }, kLong));
  EXPECT_TRUE(WaitFor([] { return Value("jb0007%LastCode") == 1 && State("jb0007") == kDispIdle; }, kLong));
  EXPECT_EQ(Value("jb0007%LastStart"), ten + 300);
  EXPECT_EQ(g_failing_starts.load(), 0);
}

TEST_F(DispService, ARequestWrittenDuringAPassIsKeptForTheNext) {
  Add(Counting(1));
  Add(Counting(2));
  Start();
  // The pass that runs job 1 meets a request for job 2 written meanwhile.
  g_then_forced = 2;
  g_after_job = 1;
  DispClock = ClockThatWritesForcedJob;
  Force(1);
  ASSERT_TRUE(WaitFor([this] { return Runs(1) == 1; }, kLong));
  EXPECT_TRUE(WaitFor([this] { return Runs(2) == 1; }, kLong));
  EXPECT_TRUE(WaitFor([] { return Value("ForcedJob") == 0; }, kLong));
  EXPECT_EQ(Runs(1), 1);
  g_after_job = 0;
}

TEST_F(DispService, InactiveWhileAJobRunsThenTheListGoesAndComesBack) {
  // The job runs until the test opens and closes the FIFO it reads: the service meets the
  // switch while the job still runs, however slow the machine.
  const std::string hold = home_.File("hold4");
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  JobRow job = Counting(4);
  job.option = "echo run >> '" + home_.File("runs4") + "'; cat '" + hold + "' > /dev/null; exit 1";
  Add(job);
  Start();
  Force(4);
  ASSERT_TRUE(WaitFor([] { return State("jb0004") == kDispRunning; }, kLong));
  SetInt("Active", 0);
  EXPECT_TRUE(WaitFor([] { return State("") == kDispChanging; }, kLong));
  EXPECT_TRUE(Exists("jb0004"));
  int fd = ::open(hold.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the job's reader
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(WaitFor([] { return State("") == kDispIdle && !Exists("jb0004"); }, kLong));
  EXPECT_EQ(nDisp, 0);
  SetInt("Active", 1);
  EXPECT_TRUE(WaitFor([] { return Exists("jb0004") && State("") == kDispRunning; }, kLong));
  EXPECT_EQ(Runs(4), 1);
}

TEST_F(DispService, AReloadTakesNewRowsOnceNoJobRuns) {
  Add(Counting(1, 1, 2));
  Start();
  Force(1);
  ASSERT_TRUE(WaitFor([] { return State("jb0001") == kDispRunning; }, kLong));
  Add(Counting(9));
  row_.reload = 1;  // as a posted "ACTION2HOST=" does
  Wake();
  EXPECT_TRUE(WaitFor([] { return State("") == kDispChanging; }, kLong));
  EXPECT_FALSE(Exists("jb0009"));
  EXPECT_TRUE(WaitFor([] { return Exists("jb0009"); }, kLong));
  EXPECT_EQ(row_.reload, 0);
  EXPECT_EQ(Runs(1), 1);
}

TEST_F(DispService, ADatabaseThatIsDownAtTheStartIsTriedAgain) {
  Add(Counting(1));
  Sql("ALTER TABLE TB_Sheduler RENAME TO TB_Sheduler_away");
  task_ = TaskInstall([](void* row) { DispTask(static_cast<sriserv*>(row)); }, 1000, &row_, "DISP", -1);
  ASSERT_NE(task_, nullptr);
  EXPECT_TRUE(WaitFor([] { return State("") == kDispChanging; }, kLong));
  SetInt("ForcedJob", 1);  // waits for the list
  Sql("ALTER TABLE TB_Sheduler_away RENAME TO TB_Sheduler");
  EXPECT_TRUE(WaitFor([] { return Exists("jb0001"); }, kLong));
  EXPECT_TRUE(WaitFor([this] { return Runs(1) == 1; }, kLong));
}

TEST_F(DispService, ARunPastItsTimeLimitIsReportedOnce) {
  Add(Counting(4, 1, 3));
  Start();
  g_now = 1700000000;
  Force(4);
  ASSERT_TRUE(WaitFor([] { return State("jb0004") == kDispRunning; }, kLong));
  g_now = 1700000000 + 2160;  // 1.2 times 1,800 s: not yet
  Wake();
  std::this_thread::sleep_for(300ms);
  g_now = 1700000000 + 2161;
  Wake();
  std::this_thread::sleep_for(300ms);
  Wake();
  ASSERT_TRUE(Idle(4));
  std::string log = ReadFile(home_.File("Logs/volmora.log"));
  const std::string line = "[error] Задание 'job4' превысило лимит времени (1800сек)";
  ASSERT_TRUE(Has(log, line)) << log;
  EXPECT_EQ(log.find(line), log.rfind(line));
}

TEST_F(DispService, AStopWhileAJobRunsEndsTheJobFirst) {
  Add(Counting(4, 1, 60));
  Start();
  Force(4);
  ASSERT_TRUE(WaitFor([] { return State("jb0004") == kDispRunning; }, kLong));
  auto begin = std::chrono::steady_clock::now();
  TaskTerminate(task_);
  ASSERT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
  EXPECT_EQ(nDisp, 0);  // the list went with the service
  EXPECT_EQ(Value("jb0004%LastCode"), std::nullopt);  // the node went with the list
  EXPECT_TRUE(Has(StoredLog(4, 0), "*** Stopped: the scheduler stops\n")) << StoredLog(4, 0);
  task_ = nullptr;
  StopTaskServ();
}

TEST_F(DispService, AStopIsHonouredWhileTheServiceWaitsForActive) {
  SetInt("Active", 0);
  task_ = TaskInstall([](void* row) { DispTask(static_cast<sriserv*>(row)); }, 1000, &row_, "DISP", -1);
  ASSERT_NE(task_, nullptr);
  EXPECT_TRUE(WaitFor([] { return State("") == kDispIdle; }, kLong));
  TaskTerminate(task_);
  EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, kLong));
  task_ = nullptr;
  StopTaskServ();
}

}  // namespace
