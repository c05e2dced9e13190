// The alarm log "<data folder>/Logs/ALARM.LOG": two lines per step of a job, written by the
// dispatcher and the media tasks alike (one append per call, so their lines do not mix).
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "alarm/manager/alarm_manager.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/life/host.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

constexpr size_t kMessageMax = 511;

}  // namespace

std::string LogsFolder() {
  const std::string data = VolmoraPath[0] != '\0' ? std::string(VolmoraPath) : vcore::DataPath();
  return data + "/Logs";
}

int AlarmLog(const _falrjob* job, const char* fmt, ...) {
  char message[kMessageMax + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  char when[kFormatTimeSize], now[kFormatTimeSize];
  FormatTime(when, "%x %X", job != nullptr ? job->time : 0);
  FormatTime(now, "%x %X", AlarmNow());
  std::string lines;
  if (job != nullptr) {
    char head[256];
    std::snprintf(head, sizeof head, "#%05u %s  '", job->number, when);
    lines = head + job->source + " " + job->text + "'\n";
  }
  lines += std::string("       ") + now + " - " + message + "\n";

  const std::string folder = LogsFolder();
  vos::MakeFolders(folder);
  const std::string path = folder + "/ALARM.LOG";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, vos::kDataFileMode);
  if (fd < 0) {
    DebugMsg("Can't open '%s'", path.c_str());
    return 0;
  }
  const ssize_t n = ::write(fd, lines.data(), lines.size());
  ::close(fd);
  return n == static_cast<ssize_t>(lines.size()) ? 1 : 0;
}

}  // namespace alarms
