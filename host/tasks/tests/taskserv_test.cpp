// The task server: task threads and their runs, stop requests, messages, the status nodes, the
// statistics, the stop of the server and the task consoles.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool EndsSoon(_task* t) {
  return WaitFor([t] { return t->state == kTaskEnded; }, 30s);
}

std::string StatusText(MyRegNode node, const char* name) {
  char buf[256] = "absent";
  MyRegGetVal(node, name, buf, sizeof buf, 0);
  return buf;
}

// What this thread has written into its thread log.
std::string MyThreadLog() {
  char path[] = "/tmp/volmora-thrlog-XXXXXX";
  int fd = mkstemp(path);
  ThreadLogPrint(fd);
  close(fd);
  std::string text = ReadFile(path);
  unlink(path);
  return text;
}

struct Calls {
  std::mutex lock;
  std::vector<Clock::time_point> at;
  _task* self = nullptr;
  void Add() {
    std::lock_guard<std::mutex> g(lock);
    at.push_back(Clock::now());
    self = GetCurTask();
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return at.size();
  }
};

TEST(TaskServer, ATaskOfOneRunCallsItsBodyOnceAndEnds) {
  TempHome home;
  Calls calls;
  _task* t = TaskInstall([](void* c) { static_cast<Calls*>(c)->Add(); }, 10, &calls, "Once", 1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(EndsSoon(t));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.Count(), 1u);
  EXPECT_EQ(calls.self, t);
  EXPECT_EQ(GetCurTask(), nullptr);  // this thread is no task
}

TEST(TaskServer, RunsEveryPeriod) {
  TempHome home;
  Calls fast;
  _task* a = TaskInstall([](void* c) { static_cast<Calls*>(c)->Add(); }, 100, &fast, "Fast", 4);
  ASSERT_TRUE(EndsSoon(a));
  ASSERT_EQ(fast.at.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    auto gap = fast.at[i] - fast.at[i - 1];
    EXPECT_GE(gap, 90ms);
    EXPECT_LT(gap, 100ms + 10s);  // however busy the machine: not a wait of its own
  }
}

// The task threads' clock as a test moves it.
std::atomic<uint32_t> g_task_ms{1000};
uint32_t TestTaskClock() { return g_task_ms.load(); }

// A body that takes longer than its period is called again at once: here each run takes a
// minute and a second on the tasks' clock, so any wait for the period would be a minute long.
TEST(TaskServer, ASlowBodyRunsAgainAtOnce) {
  TempHome home;
  TaskClock = TestTaskClock;
  Calls slow;
  _task* b = TaskInstall([](void* c) {
    static_cast<Calls*>(c)->Add();
    g_task_ms += 61000;
  }, 60000, &slow, "Slow", 4);
  EXPECT_TRUE(EndsSoon(b));
  TaskClock = TickCount;
  EXPECT_EQ(slow.Count(), 4u);
}

// A clock that holds the first task thread to read it until the test lets go: that thread is
// then past its start but before its first run.
std::atomic<bool> g_hold_clock{false};
std::atomic<bool> g_clock_held{false};
uint32_t HoldingClock() {
  if (g_hold_clock) {
    g_clock_held = true;
    g_hold_clock.wait(true);
  }
  return TickCount();
}

TEST(TaskServer, OnlyATaskThatRanSaysItWasTerminated) {
  TempHome home;
  testing::internal::CaptureStdout();
  g_hold_clock = true;
  TaskClock = HoldingClock;
  Calls early_calls;
  _task* early = TaskInstall([](void* c) { static_cast<Calls*>(c)->Add(); }, 10, &early_calls, "Early", -1);
  ASSERT_NE(early, nullptr);
  ASSERT_TRUE(WaitFor([] { return g_clock_held.load(); }, 30s));
  TaskTerminate(early);  // asked before its first run
  g_hold_clock = false;
  g_hold_clock.notify_all();
  ASSERT_TRUE(EndsSoon(early));
  TaskClock = TickCount;
  EXPECT_EQ(early_calls.Count(), 0u);

  Calls late_calls;
  _task* late = TaskInstall([](void* c) { static_cast<Calls*>(c)->Add(); }, 60000, &late_calls, "Late", -1);
  ASSERT_TRUE(WaitFor([&] { return late_calls.Count() == 1; }, 30s));
  TaskTerminate(late);
  ASSERT_TRUE(EndsSoon(late));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Task Late was terminated\n");
}

std::atomic<void*> g_closed{nullptr};

TEST(TaskServer, AStopRequestEndsTheWaitAndTheTaskAndCallsItsCloseRoutine) {
  TempHome home;
  ASSERT_EQ(MakeHostNodes(), 1);
  std::atomic<bool> release{false};
  struct Body {
    std::atomic<bool>* release;
    std::atomic<int> runs{0};
  } body{&release};
  _task* t = TaskInstall([](void* p) {
    auto* b = static_cast<Body*>(p);
    ++b->runs;
    while (!*b->release) std::this_thread::sleep_for(5ms);
  }, 10000, &body, "Worker", -1);
  ASSERT_NE(t, nullptr);
  SetTaskOnClose(t, [](void* data) { g_closed = data; });
  ASSERT_TRUE(WaitFor([&] { return body.runs == 1; }, 5s));
  EXPECT_EQ(GetTaskByName("Worker"), t);
  EXPECT_EQ(GetTaskByName("worker"), nullptr);  // names are exact
  EXPECT_EQ(GetTaskByThId(t->thread_id), t);

  // Its node: "<name>" under TASKS with the thread id and the entry.
  std::string node = StatusText(mrTaskList, "Worker");
  char expect[64];
  std::snprintf(expect, sizeof expect,
                " ThrId=0x%X Entry=", static_cast<unsigned>(t->thread_id.load()));
  EXPECT_EQ(node.rfind(expect, 0), 0u) << node;

  TaskTerminate(nullptr);  // asked while its body runs: it ends after the body returns
  EXPECT_EQ(g_closed.load(), &body);
  char names[64];
  EXPECT_EQ(TaskCheckTerminate(nullptr, names, sizeof names), 1);
  EXPECT_STREQ(names, " 'Worker'");
  EXPECT_EQ(TaskCheckTerminate(t, names, 5), 1);  // no room for the name: counted only
  EXPECT_STREQ(names, "");
  EXPECT_EQ(SendMsg(t, "x", 1, 0), -11);
  release = true;
  ASSERT_TRUE(EndsSoon(t));
  EXPECT_EQ(TaskCheckTerminate(nullptr, names, sizeof names), 0);
  EXPECT_EQ(body.runs, 1);

  // A task resting in its period is woken by the request at once.
  _task* idle = TaskInstall([](void*) {}, 60000, nullptr, "Idle", -1);
  std::this_thread::sleep_for(50ms);
  auto start = Clock::now();
  TaskTerminate(idle);
  ASSERT_TRUE(EndsSoon(idle));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(TaskServer, AWaitForStoppedTasksEndsWithTheirEnd) {
  TempHome home;
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  struct Body {
    std::atomic<bool>* release;
    std::atomic<int>* runs;
  } body{&release, &runs};
  _task* t = TaskInstall([](void* p) {
    auto* b = static_cast<Body*>(p);
    ++*b->runs;
    while (!*b->release) std::this_thread::sleep_for(5ms);
  }, 10000, &body, "Holder", -1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(WaitFor([&] { return runs == 1; }, 30s));
  EXPECT_TRUE(WaitTasksEnded(0)) << "nothing was asked to stop";
  TaskTerminate(t);
  EXPECT_FALSE(WaitTasksEnded(50)) << "its body still runs";
  EXPECT_TRUE(WaitTasksEnded(0, t)) << "the one left out";
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release = true;
  });
  EXPECT_TRUE(WaitTasksEnded(60000));
  EXPECT_EQ(t->state, kTaskEnded);
  releaser.join();
}

// A task that reports its messages: each run takes what waits and records it.
struct Inbox {
  std::atomic<bool> posted{false};
  std::mutex lock;
  std::vector<int> results;
  std::vector<std::string> data;
  std::atomic<int> sleep_result{-1};
};

TEST(TaskServer, MessagesToATaskAndItsRest) {
  TempHome home;
  Inbox inbox;
  _task* t = TaskInstall([](void* p) {
    auto* in = static_cast<Inbox*>(p);
    while (!in->posted) std::this_thread::sleep_for(5ms);
    in->sleep_result = TaskSleep(5000, 1);  // the posts have set the queue's event
    char buf[10];
    int n;
    while ((n = AllocMsg(buf, sizeof buf)) != 0) {
      std::lock_guard<std::mutex> g(in->lock);
      in->results.push_back(n);
      in->data.emplace_back(buf, n < 0 ? sizeof buf : static_cast<size_t>(n));
    }
  }, 10, &inbox, "Inbox", 1);
  EXPECT_EQ(SendMsg(t, "12345678901234567890", 20, 0), 1);
  EXPECT_EQ(SendMsg(t, "short", 5, 0), 1);
  inbox.posted = true;
  ASSERT_TRUE(EndsSoon(t));
  EXPECT_EQ(inbox.sleep_result, 0);
  EXPECT_EQ(inbox.results, (std::vector<int>{-20, 5}));
  EXPECT_EQ(inbox.data, (std::vector<std::string>{"1234567890", "short"}));
  EXPECT_EQ(AllocMsg(nullptr, 0), 0);  // not a task
  EXPECT_EQ(SendMsg(nullptr, "x", 1, 0), -11);

  std::atomic<int> rest{-1};
  _task* r = TaskInstall([](void* p) {
    *static_cast<std::atomic<int>*>(p) = TaskSleep(50, 1);
  }, 10, &rest, "Rest", 1);
  ASSERT_TRUE(EndsSoon(r));
  EXPECT_EQ(rest, kWaitTimeout);
  SendMsg(r, "a", 1, 0);  // ended: its stop flag is clear, the queue still takes posts
  FlushMsg(r);
  EXPECT_EQ(r->queue->_get(-1), nullptr);
}

TEST(TaskServer, StatisticsGoIntoTheTaskNodesEveryTenSeconds) {
  TempHome home;
  ASSERT_EQ(MakeHostNodes(), 1);
  struct Busy {
    std::atomic<bool> worked{false}, done{false};
  } busy;
  _task* t = TaskInstall([](void* p) {
    auto* b = static_cast<Busy*>(p);
    timespec cpu{};
    do {  // 30 ms of the thread's own CPU time
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    } while (cpu.tv_sec == 0 && cpu.tv_nsec < 30000000);
    b->worked = true;
    while (!b->done) std::this_thread::sleep_for(5ms);
  }, 10, &busy, "Busy", 1);
  ASSERT_TRUE(WaitFor([&] { return busy.worked.load(); }, 10s));
  TasksStatistics();
  std::string cpu = StatusText(t->node, "CPU");
  EXPECT_TRUE(std::regex_match(cpu, std::regex(R"(\d+\.\d\$, \d+\.\d\$%)"))) << cpu;
  int32_t work = -1;
  EXPECT_EQ(MyRegGetVal(t->node, "WORKTIME", &work, 4, 0), 4);
  EXPECT_GE(work, 30);
  std::string times = StatusText(0, "COMMON%TIMES");
  EXPECT_TRUE(
      std::regex_match(times, std::regex(R"( ZUL - \d+s, Tot.tasks - \d+s, CPU \d+\.\d\d%)")))
      << times;
  MyRegCrKey(t->node, "CPU", 1, "%s", "unchanged");
  TasksStatistics();  // within 10 s: nothing
  EXPECT_EQ(StatusText(t->node, "CPU"), "unchanged");
  busy.done = true;
  ASSERT_TRUE(EndsSoon(t));
}

TEST(TaskServer, TheStopFreesEndedTasksAndLeavesRunningOnes) {
  TempHome home;
  std::atomic<bool> release{false};
  _task* ended = TaskInstall([](void*) {}, 10, nullptr, "Ended", 1);
  _task* running = TaskInstall([](void* p) {
    while (!*static_cast<std::atomic<bool>*>(p)) std::this_thread::sleep_for(5ms);
  }, 10, &release, "StillRunning", 1);
  ASSERT_TRUE(EndsSoon(ended));
  EXPECT_EQ(StopTaskServ(), 0);
  EXPECT_EQ(GetTaskByName("Ended"), nullptr);
  EXPECT_EQ(GetTaskByName("StillRunning"), running);
  EXPECT_NE(MyThreadLog().find("Задача 'StillRunning' не завершена"), std::string::npos);
  release = true;
  ASSERT_TRUE(EndsSoon(running));
  EXPECT_EQ(StopTaskServ(), 0);
  EXPECT_EQ(GetTaskByName("StillRunning"), nullptr);
  // The server starts again after a stop.
  _task* again = TaskInstall([](void*) {}, 10, nullptr, "Again", 1);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(EndsSoon(again));
}

// Runs `body` as a one-run task and waits for its end.
template <class F>
void AsTask(const char* name, F body, bool console) {
  struct Call {
    F* body;
    bool console;
  } call{&body, console};
  _task* t = TaskInstall([](void* p) {
    auto* c = static_cast<Call*>(p);
    if (c->console) TaskAllocConsole(GetCurTask());
    (*c->body)();
  }, 10, &call, name, 1);
  ASSERT_TRUE(EndsSoon(t));
}

TEST(TaskConsoles, OutputGoesToTheRingAndWithTheSwitchToTheLogFile) {
  TempHome home;
  _task* self = nullptr;
  AsTask("ConsoleTask", [&] {
    self = GetCurTask();
    Cprintf("line %d\n", 1);
    FileLogSwitch = 1;
    Cputs("копия\n");
    Cputc('!');
    FileLogSwitch = 0;
    Cgotoxy(3, 2);
    Cclrrow();
    Cclrscr();
    CSetCursorInfo(250, 0);
  }, true);
  ASSERT_NE(self->console, nullptr);
  EXPECT_EQ(GetTaskByConsole(self->console), self);
  EXPECT_EQ(GetTaskByConsole(nullptr), nullptr);
  uint64_t pos = 0;
  EXPECT_EQ(self->console->Read(&pos),
            "line 1\nкопия\n!\x1b[2;3H\x1b[K\x1b[s\x1b[2J\x1b[u\x1b[?25l");
  EXPECT_EQ(self->cursor_size, 100);
  EXPECT_EQ(self->console->Read(&pos), "");
  EXPECT_EQ(ReadFile(home.File("Logs/ConsoleTask.LOG")), "копия\n!");

  // Without its log flag the copy is not made.
  AsTask("Unlogged", [] {
    GetCurTask()->logflag = 0;
    FileLogSwitch = 1;
    Cputs("text");
    FileLogSwitch = 0;
  }, true);
  EXPECT_FALSE(std::filesystem::exists(home.File("Logs/Unlogged.LOG")));
}

TEST(TaskConsoles, TheRingKeepsTheLastBytes) {
  TaskConsole c;
  std::string big(TaskConsole::kBytes + 10, 'a');
  big += "end";
  c.Write(big.data(), big.size());
  uint64_t pos = 0;
  std::string got = c.Read(&pos);
  EXPECT_EQ(got.size(), TaskConsole::kBytes);
  EXPECT_EQ(got.substr(got.size() - 3), "end");
  EXPECT_EQ(pos, big.size());
}

TEST(TaskConsoles, KeysAreReadOnlyByTheShownConsole) {
  TempHome home;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  int hidden = 0, shown = 0, none = 0;
  AsTask("First", [&] {}, true);
  AsTask("Second", [&] {
    CurrentConsoledTsk = 0;  // the first task's console is shown
    hidden = Cgetch();
    for (int i = 0; i < nConsoledTsk; ++i) {
      if (ConsoledTskLst[i] == GetCurTask()) CurrentConsoledTsk = i;
    }
    shown = Cgetch();
    none = Cgetch();
  }, true);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(hidden, -1);
  EXPECT_EQ(shown, 'Q');  // the key was still there for the shown console
  EXPECT_EQ(none, -1);
  AsTask("NoConsole", [&] { none = Cgetch(); }, false);
  EXPECT_EQ(none, -1);
}

TEST(TaskConsoles, AtMostSixtyThreeTasksGetAConsole) {
  TempHome home;
  StopTaskServ();  // frees the ended tasks of earlier tests with their consoles
  int before = nConsoledTsk;
  std::atomic<bool> release{false};
  std::vector<_task*> tasks;
  for (int i = 0; i < 64; ++i) {
    tasks.push_back(TaskInstall([](void* p) {
      while (!*static_cast<std::atomic<bool>*>(p)) std::this_thread::sleep_for(5ms);
    }, 10, &release, ("C" + std::to_string(i)).c_str(), 1));
  }
  int listed = 0;
  for (_task* t : tasks) listed += TaskAllocConsole(t);
  EXPECT_EQ(before + listed, 63);
  EXPECT_EQ(TaskAllocConsole(tasks[0]), 1);  // listed already
  release = true;
  for (_task* t : tasks) ASSERT_TRUE(EndsSoon(t));
  StopTaskServ();
  EXPECT_EQ(nConsoledTsk, before);
}

}  // namespace
