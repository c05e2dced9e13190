// Operator log (file and syslog) and the thread log entry points.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/base/thread_log.h"
#include "platform/core/base/log_severity.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/file_io.h"

using namespace vcommon;

namespace {

int SyslogPriority(int severity) {
  switch (severity) {
    case 0: return LOG_ERR;
    case 1: return LOG_WARNING;
    case 2: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

const char* const kSeverityNames[] = {"error", "warning", "notice"};

void WriteOperatorLog(const char* level, const char* text) {
  if (text == nullptr) text = "";
  std::string clean(text);
  while (!clean.empty() && (clean.back() == '\n' || clean.back() == '\r')) clean.pop_back();
  for (char& c : clean) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // A leading "@0", "@1" or "@2" is the message's severity: it becomes the line's level (and the
  // syslog priority) and the text is shown without it. Other marks ("@3", "@11": a scheduled
  // job's reaction) stay in the text, at the level "notice".
  int severity = vcore::LogSeverity(clean.c_str());
  if (severity >= 0) {
    level = kSeverityNames[severity];
    bool plain = clean[1] <= '2' && (clean.size() < 3 || clean[2] < '0' || clean[2] > '9');
    if (plain) clean.erase(0, clean.size() > 2 && clean[2] == ' ' ? 3 : 2);
  }
  syslog(LOG_USER | SyslogPriority(severity), "%s", clean.c_str());

  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " [" + level + "] " + clean + "\n";

  std::string file = vcore::OperatorLogPath();
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vos::kDataFileMode);
  if (fd < 0 && vos::MakeFolders(file.substr(0, file.rfind('/'))) == 0) {
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vos::kDataFileMode);
  }
  if (fd < 0) return;  // syslog has the line
  ssize_t n = ::write(fd, line.data(), line.size());  // one write per line: writers never mix
  (void)n;
  ::close(fd);
}

}  // namespace

void Log(int level, const char* text) {
  WriteOperatorLog(std::to_string(level).c_str(), text);
}

void Log0(const char* text) { WriteOperatorLog("-", text); }

void ThrLog(int level, const char* text) { ThreadLogAppend(level, text); }

void ThrPrintLog(int fd) { ThreadLogPrint(fd); }

// ---- Severity of a log text ----
int vcore::LogSeverity(const char* text) {
  if (text == nullptr || text[0] != '@' || text[1] < '0' || text[1] > '9') return -1;
  // One digit is the severity; a longer number (a reaction's) is beyond 0..2 whatever it starts
  // with.
  if (text[2] >= '0' && text[2] <= '9') return 2;
  return text[1] <= '1' ? text[1] - '0' : 2;
}
