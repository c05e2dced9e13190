// The common frame of the medium tasks and what they publish.
#include "alarm/manager/medium.h"

#include <cstdarg>
#include <cstdio>

using namespace vhost;

namespace alarms {

const _falrentry* JobEntry(const _falrjob* job) {
  if (job == nullptr || job->timetable == nullptr || job->position < 0 ||
      job->position >= job->timetable->nseq) {
    return nullptr;
  }
  return AlarmIni.SeekAlrEntry(job->timetable->seq[job->position]);
}

// After a posted answer the dispatcher may free the job, so the caller must not read it again.
int MediumAnswer(const _mediatask* row, _falrjob* job, int result) {
  _task* dispatcher = FAlrmTask;
  AlarmMsg msg;
  msg.medium = row->index;
  msg.result = result;
  msg.job = job;
  return dispatcher != nullptr && SendMsg(dispatcher, &msg, sizeof msg, 0) == 1 ? 1 : 0;
}

void MediumValue(const _mediatask* row, const char* name, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in it is not read as a format a second
  // time.
  if (row->node > 0) MyRegCrKey(row->node, name, 1, "%s", text);
}

int RunMediumCycle(_mediatask* row, int wait_ms, MediumDeliver deliver, const char* error_value) {
  MediumValue(row, "STATE", "New job waiting..");
  AlarmMsg msg;
  int n = AllocMsg(&msg, sizeof msg);  // a job queued behind the last one is taken at once
  if (n == 0) {
    TaskSleep(wait_ms, 1);
    n = AllocMsg(&msg, sizeof msg);
  }
  // A message of another size or without a job is dropped unanswered; the caller gets the same 0
  // as after an empty wait.
  if (n != static_cast<int>(sizeof msg) || msg.job == nullptr) return 0;
  const _falrentry* entry = JobEntry(msg.job);
  if (entry == nullptr) {
    MediumValue(row, error_value, "ERROR: %s", FAlrErrTxt(kAlrNoEntry));
    MediumAnswer(row, msg.job, kAlrNoEntry);
    return 1;
  }
  // deliver has returned before the answer is posted, and the dispatcher reloads the timetable
  // only with an empty job list, so job and entry hold still meanwhile.
  MediumAnswer(row, msg.job, deliver(row, msg.job, entry));
  return 1;
}

}  // namespace alarms
