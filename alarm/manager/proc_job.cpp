// Handing a job copy to the medium of its current user entry: the lazy start of the medium's
// task, the copy's retry budget and status node, and the daily work zone of the entry.
#include <cstdio>

#include "alarm/manager/dispatcher.h"
#include "common/time/dtvalue.h"
#include "common/base/thread_log.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

uint32_t NextCopyId() {
  static uint32_t counter = 0;  // dispatcher's thread only
  return ++counter;
}

// Starts the medium's task with its status node; false when no task could be started.
bool StartMedium(sriserv* row, _mediatask* m) {
  m->node = MyRegCrKey(row->node, m->name, 1, "%s", m->description);
  m->task = TaskInstall(m->entry, 1000, m, m->name, -1);
  if (m->task == nullptr) {
    DebugMsg("FernAlarmTask(): the task of %s could not be started", m->name);
    return false;
  }
  m->started = 1;
  return true;
}

// The wake-up time of an entry's zone that is closed at `now`, or 0 when the zone is open. Both
// ends are inclusive; a zone whose start lies after its end runs over midnight.
uint32_t ZoneClosedUntil(const _falrentry* e, uint32_t now) {
  const DTValue local = ToLocal(static_cast<time_t>(now));
  if (!DTValid(local)) return 0;
  const DTValue day = DTGetDate(local);
  const uint32_t s = static_cast<uint32_t>(local - day);
  if (e->zone_start > e->zone_end) {  // overnight
    if (s >= e->zone_start || s <= e->zone_end) return 0;
    return ToGrinv(day + static_cast<DTValue>(e->zone_start));
  }
  if (s < e->zone_start) return ToGrinv(day + static_cast<DTValue>(e->zone_start));
  if (s > e->zone_end) return ToGrinv(day + 86400 + static_cast<DTValue>(e->zone_start));
  return 0;
}

}  // namespace

int ProcJob(sriserv* row, _falrjob* job) {
  const uint32_t now = AlarmNow();
  job->wakeup = now;
  const _falrentry* e = JobEntry(job);
  if (e == nullptr) {
    TreatAnswer(row, 0, kAlrNoEntry, job, false);
    return 0;
  }
  const int index = e->medium;
  if (index <= 0 || index >= nMediaTask || MediaTask[index].entry == nullptr) {
    TreatAnswer(row, index, kAlrNotActive, job, false);
    return 0;
  }
  _mediatask* m = &MediaTask[index];
  if (!m->started && !StartMedium(row, m)) {
    TreatAnswer(row, index, kAlrNotActive, job, false);
    return 0;
  }
  if (job->flags & kJobFirstHandOff) {
    job->pause = e->pause;
    job->retries = e->retries;
    job->flags &= ~kJobFirstHandOff;
    job->copy_id = NextCopyId();
    char name[16];
    std::snprintf(name, sizeof name, "%08X", job->copy_id);
    job->node = MyRegCrKey(mrJobList, name, 1, "%s", job->text.c_str());
  }
  ++m->inprocess;
  AlarmMsg msg;
  msg.medium = index;
  msg.job = job;
  if (const uint32_t wake = ZoneClosedUntil(e, now); wake != 0) {
    job->wakeup = wake;
    msg.result = kAlrSuspended;
    SendMsg(FAlrmTask, &msg, sizeof msg, 0);
    return 0;
  }
  MyRegCrKey(m->node, "InProcess", 3, &m->inprocess);
  MyRegCrKey(job->node, "STATE", 1, "Передано в задачу %s", m->name);
  if (SendMsg(m->task, &msg, sizeof msg, 0) != 1) {
    // The medium's task has ended: count it as a medium that does not run.
    --m->inprocess;
    MyRegCrKey(m->node, "InProcess", 3, &m->inprocess);
    TreatAnswer(row, index, kAlrNotActive, job, false);
    return 0;
  }
  return 1;
}

}  // namespace alarms
