// Event log records to syslog and the installation's event log file.
#include "platform/os/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/os/file_io.h"
#include "platform/os/installation.h"

namespace vos {

std::string EventLogFile() { return HomePath("Logs/EventLog.log"); }

bool ReportEvent(const char* source, EventType type, unsigned id,
                 std::initializer_list<const char*> texts) {
  const char* type_name = "information";
  int priority = LOG_INFO;
  if (type == EventType::kWarning) { type_name = "warning"; priority = LOG_WARNING; }
  if (type == EventType::kError) { type_name = "error"; priority = LOG_ERR; }

  std::string joined;
  for (const char* t : texts) {
    // The separator depends on what is already joined, not on the position, so {"a", nullptr, "b"}
    // gives "a; b" and a leading null leaves no stray "; ".
    if (t == nullptr) continue;
    if (!joined.empty()) joined += "; ";
    joined += t;
  }
  for (char& c : joined) {
    if (c == '\n' || c == '\r') c = ' ';  // one record, one line
  }
  // The texts are passed as an argument of "%s", so a percent sign in them is logged as it stands.
  syslog(LOG_DAEMON | priority, "%s[%d] %s %u: %s", source, static_cast<int>(getpid()), type_name,
         id, joined.c_str());

  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + source + "[" + std::to_string(getpid()) + "] " +
                     type_name + " " + std::to_string(id) + ": " + joined + "\n";
  // HomePath puts a '/' before the relative part, so rfind finds the end of the folder. A failure
  // to create the folder is not checked here, since the open below then fails too.
  std::string file = EventLogFile();
  MakeFolders(file.substr(0, file.rfind('/')));
  // O_APPEND moves to the current end of the file with each write, so processes sharing the log do
  // not overwrite each other's records.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kDataFileMode);
  if (fd < 0) return true;  // syslog took it
  ssize_t n = ::write(fd, line.data(), line.size());  // one write: lines of processes never mix
  ::close(fd);
  return n == static_cast<ssize_t>(line.size());
}

}  // namespace vos
