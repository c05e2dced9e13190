// The scheduler's service loop: every two seconds (sooner on a message to its task) it reads
// Active, StoreLog and ForcedJob, loads the list again when asked to, warns once about a run past
// 1.2 times its time limit, and starts the jobs that are due or forced. ForcedJob is set back to
// 0 only when nobody wrote it since it was read, so a request made during a pass is kept for the
// next one.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

#include "common/base/files.h"
#include "common/base/thread_log.h"
#include "host/disp/disp.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr int kPassMs = 2000;
constexpr int kInactiveMs = 1000;
constexpr int kFirstLoadDelayMs = 2000;

uint32_t SystemClock() { return static_cast<uint32_t>(std::time(nullptr)); }

std::thread NewThread(disp* d) { return std::thread(DispThread, d); }

bool StopAsked(const _task* t) { return t != nullptr && t->stop; }

bool AnyRunning() {
  for (int i = 0; i < nDisp; ++i) {
    if (DispTbl[i].running) return true;
  }
  return false;
}

// An integer value below the service's node, made with `initial` when absent. Returns its node.
MyRegNode IntValue(MyRegNode service, const char* name, int32_t initial, int32_t* value) {
  MyRegNode node = vcore::StatusNode(service, name, false);
  if (node > 0 && MyRegGetVal(node, nullptr, value, sizeof *value, 0) == 4) return node;
  *value = initial;
  return MyRegCrKey(service, name, 3, &initial);
}

int32_t ReadInt(MyRegNode service, const char* name, int32_t absent) {
  int32_t v = 0;
  return MyRegGetVal(service, name, &v, sizeof v, 0) == 4 ? v : absent;
}

// A run that could not be given a thread ends as a failed run with the reason as its event.
void FailStart(disp* d, const char* text) {
  MemReset(&d->joblog);
  MemReset(&d->result);
  d->thread_id = static_cast<pid_t>(syscall(SYS_gettid));
  EventProc2(text, d);
  DebugMsg("%s", text);
  d->lastcode = 0;
  AfterStart(d);
}

void StartRun(disp* d, bool forced) {
  if (d->thread.joinable()) d->thread.join();  // the last run's thread, which has ended
  d->running = 1;
  d->warned = 0;
  d->forced = forced ? 1 : 0;
  d->last_start = DispNow();
  d->thread_id = 0;
  MyRegCntrl(d->node, kDispRunning);
  errno = 0;
  try {
    d->thread = DispStartThread.load()(d);
  } catch (const std::system_error& e) {
    // The system's code of the failed start, the run-time's errno as the failure left it, and no
    // system error number behind the run-time's here (0).
    int run_time = errno;
    char text[160];
    std::snprintf(text, sizeof text, "DispTask()._beginthread() GetLastError()=%d errno=%d doserrno=%d",
                  e.code().value(), run_time, 0);
    FailStart(d, text);
  }
}

// The ForcedJob value and the version it was read at.
struct Forced {
  MyRegNode node = 0;
  int32_t value = 0;
  uint64_t version = 0;
};

Forced ReadForced(MyRegNode service) {
  Forced f;
  f.node = vcore::StatusNode(service, "ForcedJob", false);
  vcore::StatusValue v;
  if (f.node > 0 && vcore::StatusRead(f.node, nullptr, &v, &f.version) == 1 && v.type == 3) {
    f.value = v.number;
  }
  return f;
}

// Back to 0 unless another program wrote it since it was read.
void ResetForced(MyRegNode service, const Forced& f) {
  vcore::StatusValue zero;
  zero.type = 3;
  if (f.node <= 0 || vcore::StatusPutIf(f.node, f.version, zero, nullptr) < 0) {
    int32_t none = 0;
    MyRegCrKey(service, "ForcedJob", 3, &none);
  }
}

// One pass over the table.
void Pass(uint32_t now, int32_t forced_id) {
  _task* task = thistask;
  for (int i = 0; i < nDisp; ++i) {
    disp* d = &DispTbl[i];
    if (d->folder) continue;  // a folder is no job
    bool forced = forced_id == d->id || forced_id == kForceAll;
    if (d->running) {
      const int32_t limit = d->limit;
      if (uint64_t{now - d->last_start} * 5 > uint64_t{static_cast<uint32_t>(limit)} * 6 && !d->warned) {
        char text[512];
        std::snprintf(text, sizeof text, "@0 Задание '%s' превысило лимит времени (%dсек)",
                      d->shname.c_str(), limit);
        Log(2, text);
        d->warned = 1;
      }
      if (forced_id == d->id) {
        CCprintf(task, "\n*** Форсированное задание DispId=%d уже запущено\n", forced_id);
        forced_id = 0;
      }
    } else if (forced) {
      if (d->active || forced_id != kForceAll) StartRun(d, true);
    } else if (d->active && d->next_start != 0 && now >= d->next_start) {
      StartRun(d, false);
    }
  }
}

}  // namespace

std::atomic<int> StoreDay{3};
std::atomic<_task*> thistask{nullptr};
std::atomic<uint32_t (*)()> DispClock{SystemClock};
std::atomic<DispStarter> DispStartThread{NewThread};
std::atomic<uint64_t> DispPasses{0};

uint32_t DispNow() { return DispClock.load()(); }

void DispTask(sriserv* row) {
  const MyRegNode service = row->node;
  std::string mask = DispDataPath() + "/Logs/She*.*";
  int removed = RemoveByMask(mask.c_str());
  if (removed > 0) DebugMsg("DispTask(): Удалено %d временных файлов", removed);

  _task* task = GetCurTask();
  thistask = task;
  TaskAllocConsole(task);

  int32_t active = 0;
  MyRegNode active_node = IntValue(service, "Active", 1, &active);
  MyRegCntrl(active_node, 1);
  MyRegCntrl(active_node, 0x2000001);
  while (active == 0) {
    MyRegCntrl(service, kDispIdle);
    if (StopAsked(task)) {
      thistask = nullptr;
      return;
    }
    TaskSleep(kInactiveMs, 1);
    active = ReadInt(service, "Active", 1);
  }

  MyRegCntrl(service, kDispRunning);
  int32_t none = 0;
  MyRegCntrl(MyRegCrKey(service, "ForcedJob", 3, &none), 0x2000001);
  int32_t store = 0;
  MyRegNode store_node = IntValue(service, "StoreLog", StoreDay, &store);
  StoreDay = store;
  MyRegCntrl(store_node, 0x2000001);
  MyRegCntrl(store_node, 1);

  DeleteJobList();
  TaskSleep(kFirstLoadDelayMs, 0);
  // A database that is down at the start is tried again at every pass.
  if (!LoadJobList(row)) row->reload = 1;

  for (;;) {
    TaskSleep(kPassMs, 1);
    FlushMsg(task);  // a message only wakes the pass
    while (ReadInt(service, "Active", 1) == 0 && !StopAsked(task)) {
      row->reload = 1;
      if (!AnyRunning()) {
        DeleteJobList();
        MyRegCntrl(service, kDispIdle);
      } else {
        MyRegCntrl(service, kDispChanging);
      }
      TaskSleep(kInactiveMs, 1);
    }
    if (StopAsked(task)) {
      if (AnyRunning()) continue;  // the runs see the stop and end
      DeleteJobList();
      thistask = nullptr;
      return;
    }
    if (row->reload) {
      MyRegCntrl(service, kDispChanging);
      if (AnyRunning()) continue;
      if (!LoadJobList(row)) continue;
    }
    MyRegCntrl(service, kDispRunning);
    Forced forced = ReadForced(service);
    StoreDay = ReadInt(service, "StoreLog", StoreDay);
    Pass(DispNow(), forced.value);
    ResetForced(service, forced);
    ++DispPasses;
  }
}

}  // namespace vhost
