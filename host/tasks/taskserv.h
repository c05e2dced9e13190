// The task server: every activity of the host runs as a task, a named thread that calls its body
// periodically and owns a message queue, a node under the host's "TASKS" status node and,
// optionally, a console of its own. Services (service table, AddService) are started as tasks.
//
// A task body finds its record with GetCurTask, returns or ends its loop when the record's stop
// flag is set, and waits only with a time-out (TaskSleep, or its queue's _get).
#pragma once

#include <sys/types.h>

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/tasks/zulque.h"
#include "platform/core/volmora.h"

namespace vhost {

class TaskConsole;

using TaskEntry = void (*)(void* data);

// Task states.
inline constexpr int kTaskStarted = 1;
inline constexpr int kTaskRunning = 3;
inline constexpr int kTaskIdle = 0;
inline constexpr int kTaskEnded = 4;

// The record of one task (allocated from the tracked heap with the tag "TaskServ").
struct _task {
  int id;                   // running number of the process
  _task* next;              // task list, newest first
  zulque* queue;
  std::atomic<int> state;   // kTaskStarted, kTaskRunning, kTaskIdle, kTaskEnded
  int period;               // ms from the start of one run to the start of the next
  int logflag;              // 1: console output also goes to the task's log file (with the switch)
  char* name;
  TaskEntry entry;
  TaskEntry onclose;        // called by TaskTerminate with the user data
  void* data;
  int runs;                 // runs left, -1 endless
  std::atomic<int> stop;    // 1 when the task is asked to stop
  uint32_t laststart;       // tick (ms) of the start of the current run
  TaskConsole* console;     // none until TaskAllocConsole
  int cursor_size;
  int cursor_visible;
  pthread_t thread;
  std::atomic<pid_t> thread_id;
  MyRegNode node;           // "<name>" under the host's "TASKS" node
  uint32_t cpu_now;         // CPU ms of the thread at the last statistics pass
  uint32_t cpu_before;      // and at the pass before
  int memchk;               // MemChk before each run and each wait
};

// The lock of the task list and the console list; it lives as long as the process.
std::mutex& TaskServCrSect();
// The task list, newest first; walked under TaskServCrSect.
extern _task* TaskList;

// The host's status nodes "VOLMORAHOST", its "SERVICES" and "TASKS" (0 until made).
extern MyRegNode mrHost;
extern MyRegNode mrServices;
extern MyRegNode mrTaskList;
// Makes them: "VOLMORAHOST" (text "server"), "SERVICES" ("Список сервисов") and "TASKS" ("список
// задач") below it. 1, or 0 when the status store refuses.
int MakeHostNodes();

// ---- Task API -------------------------------------------------------------------------------

// Starts a task: a thread that calls entry(data) every `period` ms, `runs` times (-1 endless),
// and its node under the host's "TASKS" node (when MakeHostNodes has made it). NULL when no
// thread can be started.
_task* TaskInstall(TaskEntry entry, int period, void* data, const char* name, int runs);
// The core's one-second tick as a task body: mainThread with the user data as its mode (-1 the
// host service, -2 the tray agent, 0 otherwise).
void mainThread_wrapper(void* data);
// Asks the task to stop (it ends before its next run); TaskSimulateExit withdraws the request.
void TaskExit(_task* task);
void TaskSimulateExit(_task* task);
// For the task (NULL: every task) that has not ended: asks it to stop, wakes its queue and calls
// its on-close callback with its user data. Does not wait.
void TaskTerminate(_task* task);
void SetTaskOnClose(_task* task, TaskEntry callback);
// Counts the tasks (the given one, or all) asked to stop that have not ended, writing " '%s'"
// for each into `text` while it fits.
int TaskCheckTerminate(_task* task, char* text, size_t size);
// Waits until every task asked to stop, but `except`, has ended, at most `limit_ms`; woken by
// each task's end. True when none is left.
bool WaitTasksEnded(int limit_ms, const _task* except = nullptr);
// Lookups: by exact name, by thread id, by console (none for NULL), the calling thread's task.
_task* GetTaskByName(const char* name);
_task* GetTaskByThId(pid_t thread_id);
_task* GetTaskByConsole(const TaskConsole* console);
_task* GetCurTask();
// Sets the thread's priority (the system's -2..2 and 15/-15 scale, as a nice value); 1 or 0.
int SetTaskPri(_task* task, int priority);
// Rests the calling task for ms, on its queue's event when `wait` (0: woken by a message or a
// stop request, 258: time-out), else plainly (0).
int TaskSleep(int ms, int wait);
// Posts data to the task's queue: 1, 0 without memory, -11 when there is no task or it stops.
int SendMsg(_task* task, const void* data, int length, int reserved);
// The calling task's next message without waiting: 0 when none (or not a task); else the data
// length after copying at most `size` bytes, negative when the buffer was smaller.
int AllocMsg(void* buffer, int size);
// Takes and frees every message of the task's queue.
void FlushMsg(_task* task);

// ---- Service side ---------------------------------------------------------------------------

// Frees the records of the tasks that have ended; a task still running is named in the thread
// log ("Задача '%s' не завершена") and keeps its record, queue and service row. Returns 0.
int StopTaskServ();
// The parts built on the task server that keep something per task (the task consoles, the
// service table's started rows) install a hook that lets go of it: StopTaskServ calls every hook
// for a task whose record it frees, under TaskServCrSect. A hook installed again is kept once;
// there is room for four.
using TaskFreeHook = void (*)(_task* task);
void AddTaskFreeHook(TaskFreeHook hook);
// CPU statistics into the status tree ("CPU", "WORKTIME" per task, "COMMON%TIMES"); works only
// when more than 10,000 ms have passed since its last pass.
void TasksStatistics();
// Time mark of the host's start (the process start until the host's start-up sets it).
extern uint32_t StartSRItime;
// The clock that the task threads measure their periods with (milliseconds): TickCount, unless
// a test puts one of its own in.
extern std::atomic<uint32_t (*)()> TaskClock;

// ---- Task consoles --------------------------------------------------------------------------

// Lists the task among those with a console of their own and gives it one: 1 (also when listed
// already), 0 when 63 are listed.
int TaskAllocConsole(_task* task);
// Console output of a task: into its console; without one to the process console (standard
// output when it is a terminal); and, while the task's log flag and the file-log switch are on,
// appended to "<DataPath>/Logs/<task>.LOG".
void CCputs(_task* task, const char* text);
void Cputs(const char* text);
void Cputc(int c);
void Cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void CCprintf(_task* task, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void CCvprintf(_task* task, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// The virtual-key code of a key pressed on the process's standard input, when the calling task's
// console is the one shown; -1 otherwise or when no key waits.
int Cgetch();
// The descriptor a key for Cgetch arrives on (standard input, when it is a terminal and the
// calling task's console is the one shown), for a loop that blocks on its sockets; -1 otherwise.
int ConsoleKeyFd();
void Cgotoxy(int column, int row);
void CCgotoxy(TaskConsole* console, int column, int row);
void Cclrrow();
void CCclrrow(TaskConsole* console);
void Cclrscr();
void CSetCursorInfo(int size, int visible);

// Tasks with a console (at most 63 of 64 slots), their count and the one shown; changed under
// TaskServCrSect.
extern _task* ConsoledTskLst[64];
extern int nConsoledTsk;
extern int CurrentConsoledTsk;
// Takes a task out of the list (its record is being freed); the caller holds TaskServCrSect.
void ForgetConsoledTask(_task* task);
// The global file-log switch (off at start).
extern std::atomic<int> FileLogSwitch;

}  // namespace vhost
