// One run of a scheduled job: commands with and without '@', their logs, codes and time limit;
// the progress callback (time limit, SESLIM=, DEV=, STATE=, other threads); XML jobs retried
// with EXCLUDE=; the bookkeeping at the end (status values, job logs in the data database,
// DispTask.log and its rotation, reaction lines, forced runs, StoreLog 0).
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/xmljob_texts.h"
#include "host/disp/disp.h"
#include "host/disp/tests/disp_testing.h"
#include "host/tasks/task_console.h"
#include "platform/core/xmljob/tests/job_stand_in.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace disp_testing;
using namespace std::chrono_literals;

namespace {

// Exercises a single run of a job on a record filled in by hand, without the job table. Run takes
// d_ through DispThread on a separate thread, and the tests then read the outcome from the record,
// the status nodes, the stored job logs and the log files. Run resets just the fields of a start,
// so exclude, next_start and retries_left carry over and successive runs form a chain of retries.
// The DispEvents tests call the progress callback EventProc2 directly instead, and the XML tests
// put FakePoll in the place of the real poll.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DispRun : public ::testing::Test {
 protected:
  void SetUp() override {
    vcore::CloseDefaultArchive();  // the core's own connection belongs to the last test's home
    ASSERT_EQ(MakeHostNodes(), 1);
    service_ = MyRegCrKey(mrServices, "DISP", 1, "%s", "Диспетчер назначенных заданий");
    ASSERT_GT(service_, 0);
    DispClock = TestClock;
    g_now = 0;
    StoreDay = 3;
    d_.id = 7;
    d_.shname = "job7";
    d_.name = "Задание семь";
    d_.active = 1;
    d_.limit = kDefaultTimeLimit;
    // The tests look the job up as jb0007, which has to agree with d_.id 7.
    d_.node = MyRegCrKey(service_, "jb0007", 1, "[%s] %s", d_.shname.c_str(), d_.name.c_str());
    SetJobWindow(&d_, 10 * 3600, 10 * 3600);
  }
  void TearDown() override {
    DispClock = saved_;
    g_now = 0;
    StoreDay = 3;
    // Closes the core's connection while home_ still exists, since members are destroyed after
    // TearDown.
    vcore::CloseDefaultArchive();
  }

  // Runs the record as the service loop starts a run, on a thread of its own, to its end.
  void Run(bool forced = false) {
    d_.running = 1;
    d_.warned = 0;
    d_.forced = forced ? 1 : 0;
    d_.last_start = DispNow();
    // Starts at 0 because the run's own thread has to enter its id here; DispThread must have
    // cleared it again by the end.
    d_.thread_id = 0;
    // The join makes the run complete, bookkeeping included, before a test reads the record or the
    // logs.
    std::thread(DispThread, &d_).join();
    EXPECT_EQ(d_.running, 0);
    EXPECT_EQ(d_.thread_id, 0);
  }
  void Command(const std::string& option) {
    d_.action = kXmlRunProgram;
    d_.option = option;
  }
  std::string Logs() const { return home_.File("Logs"); }
  std::string FailureLog() const { return ReadFile(home_.File("Logs/DispTask.log")); }
  std::string OperatorLog() const { return ReadFile(home_.File("Logs/volmora.log")); }

  TempHome home_;
  MyRegNode service_ = 0;
  disp d_;
  uint32_t (*saved_)() = DispClock.load();
};

// A job's code 1 means success, so the command ends with 1 on purpose and the failure log must
// stay empty. The wait status holds the exit code in its high byte: 0x0100 is exit code 1.
TEST_F(DispRun, TheOutputOfAnAtCommandBecomesTheJobLog) {
  Command("1@/bin/sh -c \"echo hello; exit 1\"");
  Run();
  EXPECT_EQ(d_.lastcode, 1);
  std::string log = StoredLog(7, 0);
  // rfind with position 0 can match at the very start alone, so this checks how the log begins.
  EXPECT_EQ(log.rfind("*** RunCommand(1@/bin/sh -c \"echo hello; exit 1\")\nhello\n*** Wait status 0x0100\n\n=== ", 0),
            0u)
      << log;
  EXPECT_TRUE(Has(log, "  Код завершения (1)\n")) << log;
  EXPECT_EQ(Value("jb0007%LastCode"), 1);
  EXPECT_EQ(Value("jb0007%LastStart"), static_cast<int32_t>(d_.last_start.load()));
  EXPECT_EQ(Text("jb0007%LastEvent"), "RUN '1@/bin/sh -c \"echo hello; exit 1\"'");
  EXPECT_GT(Value("jb0007%TID").value_or(0), 0);
  EXPECT_EQ(State("jb0007"), kDispIdle);
  EXPECT_EQ(FailureLog(), "");  // a success
  EXPECT_EQ(ProtocolFiles(Logs()), 0);  // the core removed what it stored, the run its output file
}

// With no shell, the variable, the backquotes and the semicolon reach echo as plain arguments.
// "exit 1" is printed and not carried out, which leaves echo's own code 0.
TEST_F(DispRun, TheCommandIsTheTextAfterTheAtAndRunsWithoutAShell) {
  Command("#@/bin/echo $HOME `id` ; exit 1");
  Run();
  EXPECT_EQ(d_.lastcode, 0);  // echo ends with 0: a failure by the scheduler's rule
  EXPECT_TRUE(Has(FailureLog(), "*** RunCommand(#@/bin/echo $HOME `id` ; exit 1)\n$HOME `id` ; exit 1\n"))
      << FailureLog();
  EXPECT_EQ(State("jb0007"), kDispFailed);
}

// Error 2 is ENOENT, no such file. The code -1 stands apart from the exit codes of a program that
// did start.
TEST_F(DispRun, AProgramThatCannotStartEndsWithMinusOne) {
  Command("1@/no/such/program now");
  Run();
  EXPECT_EQ(d_.lastcode, -1);
  EXPECT_EQ(Text("jb0007%LastEvent"), "*** Error while run, GetLastError()=2\n");
  EXPECT_TRUE(Has(FailureLog(), "*** RunCommand(1@/no/such/program now)\n*** Error while run, GetLastError()=2\n"))
      << FailureLog();
}

// Both ways of starting a command are covered, with '@' and through the interpreter. A program
// ended by a signal is recorded as minus (128 + signal number), so SIGTERM, 15, gives -143.
TEST_F(DispRun, ACommandOverItsTimeLimitIsStopped) {
  for (const char* option : {"1@/bin/sleep 30", "sleep 30"}) {
    SCOPED_TRACE(option);
    Command(option);
    d_.limit = 1;
    auto begin = std::chrono::steady_clock::now();
    Run();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(d_.lastcode, -(128 + 15));
    EXPECT_TRUE(Has(FailureLog(), "*** Stopped: time limit of 1 s passed\n")) << FailureLog();
  }
}

// Exit codes arrive unchanged, including 127, with which the shell reports a command it cannot
// find.
TEST_F(DispRun, OtherCommandsRunThroughTheInterpreterAndTheirOutputGoesNowhere) {
  struct Case {
    const char* option;
    int code;
  } cases[] = {{"echo visible; exit 1", 1}, {"exit 0", 0}, {"exit 5", 5}, {"no-such-command-xyz", 127}};
  for (const Case& c : cases) {
    Command(c.option);
    Run();
    EXPECT_EQ(d_.lastcode, c.code) << c.option;
  }
  EXPECT_FALSE(Has(StoredLog(7, 0) + FailureLog(), "visible"));
  EXPECT_TRUE(Has(FailureLog(), "*** Wait status 0x0000\n"));
}

// A forced run stands outside the schedule: the planned start and the remaining retries keep their
// values and NextStart is not published. Only the exclude list is emptied, so devices noted by an
// earlier try are not skipped later.
TEST_F(DispRun, AForcedRunThatFailsKeepsItsNextStartAndWritesNoFailureLog) {
  Command("exit 0");
  d_.retry = 2;
  d_.retries_left = 2;
  d_.next_start = 1234567;
  d_.exclude = "111";
  Run(true);
  EXPECT_EQ(d_.lastcode, 0);
  EXPECT_EQ(d_.next_start, 1234567u);
  EXPECT_EQ(d_.retries_left, 2);
  EXPECT_EQ(d_.exclude, "");
  EXPECT_EQ(d_.forced, 0);
  EXPECT_FALSE(std::filesystem::exists(home_.File("Logs/DispTask.log")));
  EXPECT_FALSE(Exists("jb0007%NextStart"));
  EXPECT_TRUE(Has(StoredLog(7, 0), "Код завершения (0)"));  // its log is stored all the same
}

// StoreDay is global; SetUp and TearDown put it back to 3. The run's output file must disappear
// even though nothing is stored.
TEST_F(DispRun, WithoutStoreDaysNoJobLogIsHandedOver) {
  StoreDay = 0;
  Command("1@/bin/sh -c \"exit 1\"");
  Run();
  EXPECT_EQ(d_.lastcode, 1);
  EXPECT_EQ(StoredLog(7, 0), "(none)");
  EXPECT_EQ(ProtocolFiles(Logs()), 0);
}

// The limit is exclusive: 10,000,000 bytes stay, one byte more moves the file. The size is judged
// before the run's text is added, so the moved file has exactly its old size and the new one
// begins with this run. An existing log1 is replaced.
TEST_F(DispRun, TheFailureLogMovesToLog1OnceItIsLargerThan10MB) {
  struct Case {
    size_t size;
    bool moved;
  } cases[] = {{10000000, false}, {10000001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WriteFile(home_.File("Logs/DispTask.log"), std::string(c.size, 'x'));
    WriteFile(home_.File("Logs/DispTask.log1"), "older generation");
    Command("exit 0");
    Run();
    std::string log = FailureLog();
    std::string older = ReadFile(home_.File("Logs/DispTask.log1"));
    if (c.moved) {
      EXPECT_EQ(older.size(), c.size);
      EXPECT_EQ(log.rfind("\n=== ", 0), 0u);
      EXPECT_LT(log.size(), 1000u);
    } else {
      EXPECT_EQ(older, "older generation");
      EXPECT_GT(log.size(), c.size);
    }
  }
}

// react1 applies to code 1 and react0 to any failure shown here, with 0 for no message. The value
// 2 gives a plain warning, while 4 and 12 give a notice with the number one lower, @3 and @11. A
// failure is reported only when no retries are left.
TEST_F(DispRun, ReactionLinesOfRegularRuns) {
  struct Case {
    const char* option;
    int react1, react0, retries_left;
    bool forced;
    const char* line;  // in the operator log, or "" for none
  } cases[] = {
      {"exit 1", 4, 0, 0, false, "[notice] @3 job7 [Задание семь] ВЫПОЛНЕНО [1], 0 сек"},
      {"exit 1", 0, 2, 0, false, ""},
      {"exit 0", 0, 2, 0, false, "[warning] job7 [Задание семь] НЕ ВЫПОЛНЕНО [0]"},
      {"exit 0", 0, 12, 0, false, "[notice] @11 job7 [Задание семь] НЕ ВЫПОЛНЕНО [0]"},
      {"exit 0", 0, 2, 1, false, ""},  // retries left: no message yet
      {"exit 1", 4, 2, 0, true, ""},   // forced runs have no reactions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + std::string(" ") + std::to_string(c.react1) + "/" + std::to_string(c.react0));
    // Each case must see just its own lines, or a message from an earlier one would satisfy or
    // spoil the check.
    std::filesystem::remove(home_.File("Logs/volmora.log"));
    Command(c.option);
    d_.react1 = c.react1;
    d_.react0 = c.react0;
    d_.retry = d_.retries_left = c.retries_left;
    // The clock stands still during the run, which makes the duration in the message exactly 0
    // seconds.
    g_now = 1700000000;
    Run(c.forced);
    g_now = 0;
    std::string log = OperatorLog();
    if (*c.line != '\0') {
      EXPECT_TRUE(Has(log, c.line)) << log;
    } else {
      // This word is also part of the failure message, so one search rules out both kinds of line.
      EXPECT_FALSE(Has(log, "ВЫПОЛНЕНО")) << log;
    }
  }
}

// ---- Progress callback ----

class DispEvents : public DispRun {
 protected:
  void SetUp() override {
    DispRun::SetUp();
    d_.last_start = 1700000000;
    // EventProc2 accepts texts from the thread recorded in the job alone, and here the test's
    // thread plays that part.
    d_.thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    MemReset(&d_.joblog);
  }
  // Sets the clock to the given number of seconds after the start, hands the text over and returns
  // the callback's answer: 0 to go on, kXmlJobAbort to stop.
  int At(uint32_t seconds, const char* text) {
    g_now = d_.last_start + seconds;
    return EventProc2(text, &d_);
  }
  // The pointer of an empty buffer may be null, which std::string must not be given.
  std::string JobLog() const { return std::string(MemPtr(&d_.joblog) ? MemPtr(&d_.joblog) : "", MemLen(&d_.joblog)); }
};

// The limit counts from last_start and is exclusive: 1800 s still passes, 1801 s does not. The
// cases share one record and depend on their order; SESLIM= comes at 100 s, inside the old limit,
// and moves the border to 3600 s from the same start. Empty texts, a lone line feed and STATE=
// leave no line in the job log but are still checked against the limit.
TEST_F(DispEvents, AJobPastItsTimeLimitIsAskedToStop) {
  struct Case {
    uint32_t at;
    const char* text;
    int answer;
  } cases[] = {
      {10, "poll", 0},
      {1800, "poll", 0},
      {1801, "poll", kXmlJobAbort},
      {1801, "STATE=опрос", kXmlJobAbort},  // not logged, still stopped
      {1801, "", kXmlJobAbort},
      {1801, "\n", kXmlJobAbort},
      {100, "SESLIM=3600", 0},  // from now on 3,600 s
      {1801, "poll", 0},
      {3600, "STATE=опрос", 0},
      {3601, "STATE=опрос", kXmlJobAbort},
  };
  for (const Case& c : cases) EXPECT_EQ(At(c.at, c.text), c.answer) << c.at << " " << c.text;
  EXPECT_EQ(d_.limit, 3600);
  EXPECT_EQ(JobLog(), "poll\npoll\npoll\nSESLIM=3600\npoll\n");
}

// A device is listed only with a serial number and CODE=1. 789 failed, one text has no number and
// 999 has no code, so just two of the five are kept, though all five are logged.
TEST_F(DispEvents, DevicesReadAreListedForTheRetry) {
  for (const char* text : {"DEV=123 CODE=1", "DEV=456 CODE=1", "DEV=789 CODE=0", "DEV= CODE=1", "DEV=999"})
    EXPECT_EQ(At(5, text), 0);
  EXPECT_EQ(d_.exclude, "123,456");
  EXPECT_EQ(Text("jb0007%LastEvent"), "DEV=999");
  EXPECT_EQ(JobLog(), "DEV=123 CODE=1\nDEV=456 CODE=1\nDEV=789 CODE=0\nDEV= CODE=1\nDEV=999\n");
}

// The rule looks at the last byte only. A line feed is itself below 0x80, so a text that already
// ends in one gets a second and leaves a blank line, while the text after the Cyrillic letter
// joins its line.
TEST_F(DispEvents, ALineFeedFollowsTextsThatEndInASevenBitCharacter) {
  At(1, "ends in a letter");
  At(1, "ends in a line feed\n");
  At(1, "ends in \xD1\x8F");  // a Cyrillic letter's last byte is above 0x7F
  At(1, "tail");
  EXPECT_EQ(JobLog(), "ends in a letter\nends in a line feed\n\nends in \xD1\x8Ftail\n");
}

TEST_F(DispEvents, TextsFromAnotherThreadAreRefused) {
  // Starting from -1 shows that the 0 came from the callback. 5000 s is far past the limit and
  // would bring an abort on the job's own thread.
  int answer = -1;
  std::thread([&] { answer = At(5000, "DEV=1 CODE=1"); }).join();
  EXPECT_EQ(answer, 0);  // not even the time limit
  EXPECT_EQ(d_.exclude, "");
  EXPECT_EQ(JobLog(), "");
}

TEST_F(DispEvents, ARunOfAForcedJobShowsItsTextsOnTheConsole) {
  _task* task = TaskInstall([](void*) {}, 1000, nullptr, "DISP", 1);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(TaskAllocConsole(task), 1);
  // The callback finds the console through the current task, so the test makes its own task
  // current for the two calls.
  thistask = task;
  d_.forced = 1;
  At(1, "first text");
  At(1, "STATE=hidden");
  uint64_t position = 0;
  EXPECT_EQ(task->console->Read(&position), "first text\n");
  thistask = nullptr;
  // The task must have ended by itself before the task service is stopped.
  ASSERT_TRUE(WaitFor([task] { return task->state == kTaskEnded; }, 5s));
  StopTaskServ();
}

// ---- XML jobs ----

std::vector<std::string> g_options;
// The code FakePoll returns for the whole job; a test sets it before each run whose result should
// change.
int g_poll_code = 0;

// A poll that reads the devices not excluded: 123 and 456 answer, 789 does not.
int FakePoll(dbtest::JobInHand& job) {
  // Keeps the options exactly as the job received them, one entry per run, so a test can see which
  // runs were given an EXCLUDE list.
  g_options.push_back(job.OptionText());
  for (const char* serial : {"123", "456", "789"}) {
    bool excluded = false;
    for (const auto& e : job.Options().exclude) excluded = excluded || e == serial;
    if (!excluded) job.DeviceDone(serial, std::string(serial) == "789" ? 0 : 1);
  }
  return g_poll_code;
}

// The first two runs fail, and each retry is planned from the previous planned start and not from
// the end of the run: 1700000000, then +300, then +600. The second run asks only for 789, so the
// list stays the same. The third succeeds and clears the list, and the fourth therefore starts
// with the plain options again.
TEST_F(DispRun, RetriesOfAFailedPollSkipTheDevicesAlreadyRead) {
  std::optional<dbtest::JobStandIn> poll(std::in_place, kXmlPoll, FakePoll);
  d_.action = kXmlPoll;
  d_.option = "FSMART=1";
  d_.retry = d_.retries_left = 2;
  d_.retry_delay = 300;
  d_.next_start = 1700000000;
  g_options.clear();
  g_poll_code = 0;
  Run();
  EXPECT_EQ(d_.lastcode, 0);
  EXPECT_EQ(d_.exclude, "123,456");
  EXPECT_EQ(d_.next_start, 1700000300u);
  Run();
  EXPECT_EQ(d_.exclude, "123,456");
  EXPECT_EQ(d_.next_start, 1700000600u);
  g_poll_code = 1;
  Run();
  EXPECT_EQ(d_.lastcode, 1);
  EXPECT_EQ(d_.exclude, "");
  Run();
  poll.reset();
  EXPECT_EQ(g_options, (std::vector<std::string>{"FSMART=1", "FSMART=1 EXCLUDE=\"123,456\"",
                                                  "FSMART=1 EXCLUDE=\"123,456\"", "FSMART=1"}));
  // The failed runs' logs went to the failure log, with the devices they reported.
  EXPECT_TRUE(Has(FailureLog(), "DEV=123 CODE=1\nDEV=456 CODE=1\nDEV=789 CODE=0\n")) << FailureLog();
}

// An action the core does not know ends with -1, like a program that cannot start, and the reason
// must reach the failure log.
TEST_F(DispRun, AnXmlJobThatCannotRunFailsWithTheCoresCode) {
  d_.action = 42;
  Run();
  EXPECT_EQ(d_.lastcode, -1);
  EXPECT_TRUE(Has(FailureLog(), "неизвестное действие 42")) << FailureLog();
  // The protocol went into the result document, which is stored as the job's second log.
  EXPECT_TRUE(Has(StoredLog(7, 1), "неизвестное действие 42")) << StoredLog(7, 1);
}

}  // namespace
