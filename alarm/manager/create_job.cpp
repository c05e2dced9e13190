// New alarm jobs from outside the dispatcher: the host's message intake and external message
// records. A job is only made and posted here; the dispatcher numbers and routes it.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "alarm/manager/alarm_manager.h"
#include "alarm/text/alarm_text.h"
#include "host/life/host.h"

using namespace vhost;

namespace alarms {

namespace {

constexpr size_t kExternalSourceChars = 14;

std::atomic<int> fMess{0};  // the operator was told that the dispatcher does not run

// Takes over the job. The message keeps medium 0 and result 0, the pair by which the dispatcher
// recognises a new job. Once it is posted, the dispatcher's thread may free the job, so it must
// not be touched again here; a refused job is logged first and deleted after, because the log line
// reads its fields.
int Post(_falrjob* job) {
  _task* task = FAlrmTask;
  AlarmMsg msg;
  msg.job = job;
  if (task == nullptr || SendMsg(task, &msg, sizeof msg, 0) != 1) {
    AlarmLog(job, "FERNALRM service not active. Job ignored");
    delete job;
    // exchange returns the old value, so just the first refusal finds 0, even when several threads
    // are refused at once.
    if (fMess.exchange(1) == 0) FormatLog(2, "@2ВНИМАНИЕ! Служба оповещения не активирована!");
    return 0;
  }
  return 1;
}

}  // namespace

int CreateAlrmJob(int32_t group, int16_t kind, const char* source, const char* text,
                  int32_t reserved1, int32_t reserved2, uint32_t time, const char* data) {
  auto* job = new _falrjob;
  job->group = group;
  job->kind = kind;
  job->source = CutChars(source != nullptr ? source : "", kJobSourceChars);
  job->text = CutChars(text != nullptr ? text : "", kJobTextChars);
  job->reserved1 = reserved1;
  job->reserved2 = reserved2;
  job->time = time != 0 ? time : AlarmNow();
  job->sound = -1;
  job->number = 0;
  // The extra text is copied for a running dispatcher; without one, Post refuses the job anyway.
  if (data != nullptr && FAlrmTask != nullptr) {
    job->has_data = true;
    job->data = data;
  }
  return Post(job);
}

const char* PassSpace(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  return text;
}

const char* Pass(const char* text) {
  text = PassSpace(text);
  while (std::isalnum(static_cast<unsigned char>(*text)) || *text == '_' || *text == '*') ++text;
  return text;
}

// PassSpace does not know `end` and may run past it, so a field of blanks alone gives an empty
// string. `end` must point into the same text.
std::string StrExtract(const char* text, const char* end) {
  const char* from = PassSpace(text);
  return from < end ? std::string(from, end) : std::string();
}

int ExternalAlarmMess(const char* record) {
  if (record == nullptr) return 0;
  const char* colon = std::strchr(record, ':');
  if (colon == nullptr) return 0;
  const char* p = PassSpace(colon + 1);
  char* after = nullptr;
  const long group = std::strtol(p, &after, 10);
  if (after == p) return 0;
  const char* first = std::strchr(after, '/');
  const char* second = first != nullptr ? std::strchr(first + 1, '/') : nullptr;
  // Tested before a job exists, so this refusal leaves no line in ALARM.LOG. Post tests again, as
  // the dispatcher may stop in between.
  if (second == nullptr || FAlrmTask == nullptr) return 0;
  auto* job = new _falrjob;
  job->group = static_cast<int32_t>(group);
  job->source = CutChars(StrExtract(first + 1, second), kExternalSourceChars);
  // Everything after the second slash is text, further slashes and leading blanks included.
  job->text = CutChars(second + 1, kJobTextChars);
  job->time = AlarmNow();
  return Post(job);
}

int JobADSUEnable(const _falrjob*) { return 1; }
int JobGrpEnable(int32_t) { return 1; }

}  // namespace alarms
