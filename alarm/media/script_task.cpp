// SCRIPT: the alarm handed to the operator's program. LINK names the program and its first
// arguments (split into words; double or single quotes keep blanks inside one word); the message
// "dd.mm.yyyy HH:MM:SS   source  text" follows as one more argument. The program is started
// without a shell, so nothing in the message is ever run as a command.
//
// Its exit status is read the old way, which existing scripts are written for: a status above 0
// counts as delivered, 0 as not delivered, as does a program that cannot be started or that a
// signal ends.
#include <cstdio>
#include <string>
#include <vector>

#include "alarm/media/media.h"
#include "common/time/timemod.h"
#include "host/tasks/taskserv.h"
#include "platform/os/process.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

constexpr int kScriptWaitMs = 3000;
constexpr size_t kCommandChars = 1023;

// LINK as words (see the head comment); an unclosed quote runs to the end.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  bool have = false;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      have = true;
    } else if (c == ' ' || c == '\t') {
      if (have) words.push_back(word);
      word.clear();
      have = false;
    } else {
      word += c;
      have = true;
    }
  }
  if (have) words.push_back(word);
  return words;
}

int DeliverScript(_mediatask* row, _falrjob* job, const _falrentry* e) {
  char subject[64];
  std::snprintf(subject, sizeof subject, "Alarm message #%05u", job->number);
  MediumValue(row, "STATE", "%s", subject);
  std::vector<std::string> argv = Words(e->link.substr(0, kCommandChars));
  if (argv.empty()) return kAlrNotSent;
  char when[kFormatTimeSize];
  FormatTime(when, "%d.%m.%Y %X", job->time);
  std::string message = std::string(when) + "   " + job->source + "  " + job->text;
  // The whole command stays within the old command line's 1023 characters.
  size_t used = 0;
  for (const std::string& w : argv) used += w.size() + 1;
  argv.push_back(message.substr(0, used < kCommandChars ? kCommandChars - used : 0));
  pid_t pid = vos::SpawnProgram(argv, -1);
  if (pid < 0) return kAlrNotSent;
  _task* self = GetCurTask();
  vos::ProgramEnd end = vos::WaitProgram(pid, 0, [self] { return self != nullptr && self->stop != 0; });
  int status = end.ended ? vos::ExitCodeOf(end.status) : -1;
  return status > 0 ? kAlrSent : kAlrNotSent;
}

}  // namespace

void FAlarmScriptTask(void* row) { RunMediumCycle(static_cast<_mediatask*>(row), kScriptWaitMs, DeliverScript); }

}  // namespace alarms
