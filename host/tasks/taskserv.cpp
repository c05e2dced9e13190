// Task records, task threads and the task API. The task list lock lives as long as the process,
// and lookups take it too, so a record is never read while the stop frees it.
#include "host/tasks/taskserv.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "appbase/crash/crash_handler.h"
#include "common/memory/heap.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/tasks/taken_msg.h"
#include "platform/os/thread_name.h"

using namespace vcommon;
using namespace vapp;

namespace vhost {

using vapp::MSJExceptionHandler;

namespace {

// Each task is a thread that loops in TaskThread around its body, resting on its queue between
// runs. TaskInstall builds and links the record, TaskExit or TaskTerminate sets the stop flag that
// the loop checks before each run, and StopTaskServ joins the ended threads and frees their
// records. The list is shared under TaskServCrSect, and the ends of tasks are announced under a
// second lock. WaitTasksEnded takes the list lock while it holds that second one, so the two must
// never be nested the other way round.
std::atomic<int> TaskCounter{0};
thread_local _task* CurTask = nullptr;

// Signalled whenever a task ends, for WaitTasksEnded.
std::mutex& EndMutex() {
  static auto* lock = new std::mutex;  // lives through exit: tasks may still end
  return *lock;
}
std::condition_variable& EndSignal() {
  static auto* signal = new std::condition_variable;
  return *signal;
}
// The state changes under EndMutex so that a waiter cannot test its condition, miss the change and
// then sleep through the signal.
void MarkEnded(_task* t) {
  {
    std::lock_guard<std::mutex> g(EndMutex());
    t->state = kTaskEnded;
  }
  EndSignal().notify_all();
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void* TaskThread(void* arg) {
  auto* t = static_cast<_task*>(arg);
  MSJExceptionHandler::PrepareThread();  // a stack overflow of the task is reported too
  vos::NameThisThread(t->name);
  t->thread_id = static_cast<pid_t>(syscall(SYS_gettid));
  // This must precede the list lock below: TaskInstall holds that lock while it waits for the id,
  // so the other order would deadlock. Once past the lock, the record is linked and its node is
  // set.
  t->thread_id.notify_all();
  { std::lock_guard<std::mutex> wait_for_link(TaskServCrSect()); }
  t->laststart = TaskClock.load()();
  t->state = kTaskStarted;
  CurTask = t;
  bool ran = false;
  while (true) {
    if (t->stop) {
      // Ended is set before the flag is cleared; the other way round, WaitTasksEnded could briefly
      // see a task neither asked to stop nor ended and return too early.
      MarkEnded(t);
      t->stop = 0;
      if (ran) {  // a task stopped before its first run did nothing to end
        std::printf("Task %s was terminated\n", t->name);
        std::fflush(stdout);
      }
      return reinterpret_cast<void*>(1);
    }
    // The count is tested before a run, so a task with one run and a period of 10000 ms still
    // rests out its period before it is marked ended.
    if (t->runs != -1) {
      if (t->runs == 0) {
        MarkEnded(t);
        return nullptr;
      }
      --t->runs;
    }
    t->laststart = TaskClock.load()();
    t->memchk = MemChk();
    t->state = kTaskRunning;
    ran = true;
    t->entry(t->data);
    t->state = kTaskIdle;
    // The period counts from the start of the run: started at 1000 with period 500, a body done at
    // 1200 rests 300 ms, and one done at 1700 gets -200 and runs again at once. The signed
    // difference stays right when the tick wraps around. Missed runs are not made up, as the next
    // pass reads the clock anew.
    uint32_t due = t->laststart + static_cast<uint32_t>(t->period);
    t->laststart = due;
    auto left = static_cast<int32_t>(due - TaskClock.load()());
    if (left > 0) t->queue->CheckQue(left);  // a message or a stop request ends the wait early
  }
}

// The hooks of AddTaskFreeHook (constant-initialised: parts may install theirs at any time).
constinit std::atomic<TaskFreeHook> FreeHooks[4] = {};

// The record was built with placement new in tracked memory, so its destructor is called by hand
// before the block is released.
void FreeRecord(_task* t) {
  delete t->queue;
  Free(t->name);
  t->~_task();
  Free(t);
}

}  // namespace

std::atomic<uint32_t (*)()> TaskClock{TickCount};

// The mutex is not recursive: code holding it, free hooks included, must not call the lookups,
// TaskInstall or TaskTerminate, which lock it again.
std::mutex& TaskServCrSect() {
  static auto* lock = new std::mutex;  // lives through exit: tasks may still run
  return *lock;
}

_task* TaskList = nullptr;

MyRegNode mrHost = 0;
MyRegNode mrServices = 0;
MyRegNode mrTaskList = 0;

void mainThread_wrapper(void* data) { mainThread(reinterpret_cast<intptr_t>(data)); }

int MakeHostNodes() {
  mrHost = MyRegCrKey(0, "VOLMORAHOST", 1, "%s", "server");
  if (mrHost <= 0) return 0;
  mrServices = MyRegCrKey(mrHost, "SERVICES", 1, "%s", "Список сервисов");
  mrTaskList = MyRegCrKey(mrHost, "TASKS", 1, "%s", "список задач");
  return mrServices > 0 && mrTaskList > 0 ? 1 : 0;
}

_task* TaskInstall(TaskEntry entry, int period, void* data, const char* name, int runs) {
  if (entry == nullptr || name == nullptr) return nullptr;
  void* block = _Malloc_dbg(sizeof(_task), "TaskServ", __LINE__);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(_task));
  auto* t = new (block) _task{};
  t->id = ++TaskCounter;
  t->logflag = 1;
  t->period = period;
  t->entry = entry;
  t->data = data;
  t->runs = runs;
  t->name = _Strdup_dbg(name, "TaskServ", __LINE__);
  // Held from before the thread starts until the record is linked, so the body cannot run before
  // lookups can find its task.
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  t->queue = new (std::nothrow) zulque;
  if (t->name == nullptr || t->queue == nullptr ||
      pthread_create(&t->thread, nullptr, TaskThread, t) != 0) {
    FreeRecord(t);
    return nullptr;
  }
  t->thread_id.wait(0);  // the thread gives its id before it waits for this lock
  t->next = TaskList;
  TaskList = t;
  if (mrTaskList > 0) {
    t->node =
        MyRegCrKey(mrTaskList, name, 1, " ThrId=0x%X Entry=%p",
                   static_cast<unsigned>(t->thread_id.load()), reinterpret_cast<void*>(entry));
  }
  return t;
}

// Only sets the flag; unlike TaskTerminate it neither wakes the queue nor calls the on-close
// callback.
void TaskExit(_task* task) {
  if (task != nullptr) task->stop = 1;
}

void TaskSimulateExit(_task* task) {
  if (task != nullptr) task->stop = 0;
}

void TaskTerminate(_task* task) {
  // Callbacks and their data are copied out so that no record is read after the lock is released.
  std::vector<std::pair<TaskEntry, void*>> closing;
  {
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    for (_task* t = TaskList; t != nullptr; t = t->next) {
      if ((task != nullptr && t != task) || t->state == kTaskEnded) continue;
      t->stop = 1;
      t->queue->WakeUp();
      if (t->onclose != nullptr) closing.emplace_back(t->onclose, t->data);
    }
  }
  // Outside the lock: the callbacks may look up tasks.
  for (const auto& [callback, data] : closing) callback(data);
}

void SetTaskOnClose(_task* task, TaskEntry callback) {
  if (task != nullptr) task->onclose = callback;
}

int TaskCheckTerminate(_task* task, char* text, size_t size) {
  int count = 0;
  size_t used = 0;
  if (text != nullptr && size > 0) text[0] = '\0';
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  for (_task* t = TaskList; t != nullptr; t = t->next) {
    if ((task != nullptr && t != task) || !t->stop || t->state == kTaskEnded) continue;
    ++count;
    size_t len = std::strlen(t->name);
    // Quotes and space add 3 characters, and the strict comparison leaves room for the terminator:
    // "abc" needs 7 bytes. Testing used < size first keeps the unsigned subtraction from wrapping.
    // A name that does not fit is still counted.
    if (text != nullptr && used < size && len + 3 < size - used) {
      used += static_cast<size_t>(std::snprintf(text + used, size - used, " '%s'", t->name));
    }
  }
  return count;
}

bool WaitTasksEnded(int limit_ms, const _task* except) {
  auto left = [except] {
    int count = 0;
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    for (_task* t = TaskList; t != nullptr; t = t->next) {
      if (t != except && t->stop && t->state != kTaskEnded) ++count;
    }
    return count;
  };
  std::unique_lock<std::mutex> lock(EndMutex());
  // The condition is tested before the first sleep, so with nothing to wait for this returns at
  // once; after a time-out it is tested once more for the result.
  return EndSignal().wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return left() == 0; });
}

// Of several tasks with the same name the newest is found. The lock is released on return, so the
// pointer holds only until StopTaskServ frees that record.
_task* GetTaskByName(const char* name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  for (_task* t = TaskList; t != nullptr; t = t->next) {
    if (std::strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

_task* GetTaskByThId(pid_t thread_id) {
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  for (_task* t = TaskList; t != nullptr; t = t->next) {
    if (t->thread_id == thread_id) return t;
  }
  return nullptr;
}

_task* GetTaskByConsole(const TaskConsole* console) {
  if (console == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  for (_task* t = TaskList; t != nullptr; t = t->next) {
    if (t->console == console) return t;
  }
  return nullptr;
}

_task* GetCurTask() { return CurTask; }

// Maps 2 to nice -10, -1 to 5, and the ends 15 and -15 to -20 and 19.
int SetTaskPri(_task* task, int priority) {
  if (task == nullptr) return 0;
  // The system's scale -2..2 (15 and -15 at the ends) as nice values; raising needs the right to.
  int nice = priority >= 15 ? -20 : priority <= -15 ? 19 : -5 * priority;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(task->thread_id.load()), nice) != 0) {
    DebugMsg("SetTaskPri(%s, %d): setpriority() errno %d", task->name, priority, errno);
    return 0;
  }
  return 1;
}

int TaskSleep(int ms, int wait) {
  _task* t = CurTask;
  // A thread that is not a task has no queue, so it sleeps plainly even when `wait` is set.
  if (t == nullptr) {
    SleepMs(ms);
    return 0;
  }
  t->memchk = MemChk();
  t->state = kTaskIdle;
  int result = 0;
  if (wait) {
    result = t->queue->CheckQue(ms);
  } else {
    SleepMs(ms);
  }
  t->state = kTaskRunning;
  return result;
}

int SendMsg(_task* task, const void* data, int length, int) {
  if (task == nullptr || task->stop) return -11;
  return task->queue->PostData(data, length);
}

int AllocMsg(void* buffer, int size) {
  _task* t = CurTask;
  return t == nullptr ? 0 : t->queue->GetData(buffer, size, -1);
}

void FlushMsg(_task* task) {
  if (task == nullptr) return;
  while (TakeMsg(*task->queue, 1)) {}  // each one is freed as it is taken
}

void AddTaskFreeHook(TaskFreeHook hook) {
  for (auto& slot : FreeHooks) {
    TaskFreeHook seen = nullptr;
    // On failure `seen` receives the slot's holder, which reveals a hook installed before. Slots
    // are never emptied, so a repeat meets its own slot before any free one.
    if (slot.compare_exchange_strong(seen, hook) || seen == hook) return;
  }
  DebugMsg("AddTaskFreeHook: no room for another hook");
}

int StopTaskServ() {
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  // `link` points at the pointer that leads to the current record, so unlinking the head needs no
  // special case.
  _task** link = &TaskList;
  while (_task* t = *link) {
    if (t->state != kTaskEnded) {
      DebugMsg("Задача '%s' не завершена", t->name);
      link = &t->next;
      continue;
    }
    *link = t->next;
    // A thread marked as ended may still be printing its name or clearing its flag, so it is
    // joined before anything is freed. It no longer takes the list lock, so joining under that
    // lock cannot block.
    pthread_join(t->thread, nullptr);  // it has set its last state and returns
    for (auto& hook : FreeHooks) {
      if (TaskFreeHook h = hook.load()) h(t);
    }
    FreeRecord(t);
  }
  return 0;
}

}  // namespace vhost
