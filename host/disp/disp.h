// The scheduler DISP: the host service that runs the operators' scheduled jobs of table
// TB_Sheduler ("VolmoraCNF"). Every two seconds its task decides which job starts: a job whose
// next start has come, or the job (9999: every active job) whose id another program wrote into
// the status value "VOLMORAHOST%SERVICES%DISP%ForcedJob". A job runs on a thread of its own,
// either as a program (XmlAction 8) or as an XML job of the core, and leaves LastStart, LastCode,
// NextStart and its last progress text under its status node "jb%04d", its log in the data
// database, and the log of a failed regular run in "<data folder>/Logs/DispTask.log".
//
// The job table belongs to the DISP task, which loads, deletes and starts; a job's thread writes
// only its own record and clears `running` last. The list is loaded again (reload flag of the
// service row, set by a posted "ACTION2HOST=" message) only while no job runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/memory/mem.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

namespace vhost {

// One TB_Sheduler row with its timing and run state.
struct disp {
  disp();
  ~disp();
  disp(const disp&) = delete;
  disp& operator=(const disp&) = delete;

  int32_t id = 0;                 // DispId
  int32_t active = 0;             // IsActive (0: inactive)
  std::string shname;             // ShName
  std::string name;               // Name
  int32_t startmode = 0;          // StartMode: 0 daily, 1 weekly, 2 monthly
  int32_t period = 1;             // period code: 1 day, 5 week, 2 month
  int32_t repeat = 0;             // TryEvery * 60 s; 0: one start per period
  int32_t retry = 0;              // TryRetry
  int32_t retry_delay = 0;        // TryAfter * 60 s
  std::atomic<int32_t> limit{0};  // time limit, s: 1800 at load, or the run's "SESLIM="
  int32_t start_day = 0;          // day index of the first start within the period
  int32_t start_second = 0;       // its second of the day
  int32_t stop_day = 0;           // day index of the end of the repeat window (counted from
                                  // the period's first day; may lie past the period's end)
  int32_t stop_second = 0;        // its second of the day
  int32_t react1 = 0;             // ReactId1: reaction on success, 0 none
  int32_t react0 = 0;             // ReactId0: reaction on failure, 0 none
  int32_t action = 0;             // XmlAction: 8 a program, else an XML job action
  std::string option;             // XmlOption: the job's options, or the command of action 8
  std::string exclude;            // serials already read, ',' between them ("" none)
  vcommon::mem doc;                        // DocInput: the job document
  vcommon::mem result;                     // the XML job's result document
  std::atomic<int> running{0};    // from the start of a run to its end
  std::atomic<int> warned{0};     // the time-limit warning of this run was written
  std::atomic<int> forced{0};     // the current run is a forced run
  std::atomic<int32_t> lastcode{0};
  std::atomic<uint32_t> next_start{0};  // next regular start (0: none)
  std::atomic<uint32_t> last_start{0};  // start of the current or last run
  std::atomic<pid_t> thread_id{0};      // the run's thread, 0 when none
  std::thread thread;                   // the run's thread (joined before the record is reused)
  int32_t retries_left = 0;
  MyRegNode node = 0;  // the row's status node
  int32_t parent = 0;  // Parent: DispId of the folder row, 0 top level
  int32_t folder = 0;  // IsBranch: non-zero for a folder row
  vcommon::mem joblog;          // text log of the current run
};

inline constexpr int kMaxJobs = 500;
inline constexpr int32_t kDefaultTimeLimit = 1800;
inline constexpr int32_t kForceAll = 9999;
// Object ids of job logs: the job id in object kind 6.
inline constexpr uint32_t kJobObjectKind = 0x60000000;

// State codes of the status nodes.
inline constexpr uint32_t kDispRunning = 0x1000015;
inline constexpr uint32_t kDispIdle = 0x1000016;
inline constexpr uint32_t kDispChanging = 0x1000018;
inline constexpr uint32_t kDispOff = 0x1000019;
inline constexpr uint32_t kDispFailed = 0x1000012;
inline constexpr uint32_t kDispFolder = 0x1000005;

// The job table and the number of loaded records.
extern disp DispTbl[kMaxJobs];
extern int nDisp;
// Days that job logs are kept (STORE= of the "LOGS=" commands); the status value StoreLog.
extern std::atomic<int> StoreDay;
// The DISP task (its console shows forced runs; its stop request ends the service).
extern std::atomic<_task*> thistask;
// The clock of the scheduler (time marks); tests replace it.
extern std::atomic<uint32_t (*)()> DispClock;
uint32_t DispNow();
// The passes over the job list made since the start (tests wait for them).
extern std::atomic<uint64_t> DispPasses;
// Gives a run its thread (DispThread on the record), or throws std::system_error when the system
// cannot; tests replace it to make a start fail.
using DispStarter = std::thread (*)(disp* record);
extern std::atomic<DispStarter> DispStartThread;

// ---- Job list and start times --------------------------------------------------------------

// The entry of the service row DISP: runs on the service's task until the task is asked to stop
// and no job runs.
void DispTask(sriserv* row);
// Loads the job list from TB_Sheduler and makes the rows' status nodes under the row's node:
// 1, and the row's reload flag cleared; 0 when the database could not be read (the list is then
// empty and the flag stays).
int LoadJobList(sriserv* row);
// Deletes every record's status node, frees its buffers and texts; nDisp = 0. The caller makes
// sure that no job runs.
void DeleteJobList();
// Sets the record's window (start and stop day and second) from StartTime and StopTime.
void SetJobWindow(disp* d, uint32_t start_time, uint32_t stop_time);
// The time mark of the job's next start at or after now (DispNow()); 0 when it has none.
uint32_t CalcStart(const disp* d);
// The same at or after `from`.
uint32_t CalcStartFrom(const disp* d, uint32_t from);
// Applies the rule of the next start after a run with `code` (retries, forced runs, the exclude
// list); AfterStart calls it.
void NextStartAfterRun(disp* d, int code);

// ---- Job runs --------------------------------------------------------------------------------

// Runs the job of the record (a disp*) on the calling thread: the service loop gives every run a
// thread of its own.
void DispThread(void* record);
// The progress callback of the record's XML job: 555 asks the core to abort the job, 0 lets it
// go on.
int EventProc2(const char* text, void* record);
// Ends a run: bookkeeping, logs, reactions, next start; clears `running` last.
void AfterStart(disp* d);
// The data folder the scheduler writes into.
std::string DispDataPath();

}  // namespace vhost
