// The shared log file of the console importers and job runners (see importer_log.h).
#include "appbase/importer_frame/importer_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <vector>

#include "common/base/runtime.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/run_lock.h"

namespace importer {

// Stamps each log line with process id and local time, sends it to a console stream and then
// appends it to a file that running copies of the program share. Printf and FailPrintf format
// their text and pass it to Write and Fail, which differ only in the stream they choose. Both end
// in WriteTo, which takes the lock named after the program before Append writes the line and, past
// the size limit, rotates the file.
std::string LogLinePrefix(int pid, int64_t unix_ms) {
  time_t seconds = static_cast<time_t>(unix_ms / 1000);
  struct tm t {};
  localtime_r(&seconds, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%03d  %02d/%02d %02d:%02d:%02d.%02d ", pid, t.tm_mday, t.tm_mon + 1, t.tm_hour,
                t.tm_min, t.tm_sec, static_cast<int>(unix_ms % 1000 / 10));
  return text;
}

ImporterLog::ImporterLog(std::string program) : program_(std::move(program)) {
  std::string folder = vcore::DataPath() + "/Logs/";
  file_ = folder + program_ + ".log";
  rotated_ = folder + "/" + program_ + ".log1";
}

void ImporterLog::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vcommon::VFormat(format, args);
  va_end(args);
  Write(text.c_str());  // up to a NUL the format wrote
}

void ImporterLog::Write(std::string_view text) { WriteTo(console_, text); }

void ImporterLog::Fail(std::string_view text) { WriteTo(failures_, text); }

void ImporterLog::FailPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vcommon::VFormat(format, args);
  va_end(args);
  Fail(text.c_str());
}

int ImporterLog::Exit(int status) {
  // Keeps the low byte, so 256 is logged and returned as 0, and -1 as 255.
  status &= 0xFF;
  Printf("Код завершения %d", status);
  return status;
}

void ImporterLog::WriteTo(FILE* console, std::string_view text) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string line = LogLinePrefix(static_cast<int>(getpid()), int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000);
  line += text;
  // The prefix is already in the line, so back() has a character to read even when the text is
  // empty.
  if (line.back() != '\n') line += '\n';
  if (console != nullptr) {
    if (console != console_ && console_ != nullptr) std::fflush(console_);  // the lines in their order
    std::fwrite(line.data(), 1, line.size(), console);
    std::fflush(console);
  }
  // Copies of the program queue up on the lock; a lock that cannot be made at all does not keep
  // the line from the file.
  vos::RunLock lock(program_ + "ShDataMutex");
  while (lock.Lock(1000) == 0) {
  }
  Append(line, true);
}

void ImporterLog::Append(const std::string& line, bool may_rotate) {
  FILE* f = vos::OpenAppend(file_);
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  // Flushed before fstat, which would otherwise miss bytes still in the stream's buffer.
  std::fflush(f);
  struct stat st {};
  // The line that crosses the limit stays in the old file; a size equal to the limit does not
  // rotate.
  bool full = fstat(fileno(f), &st) == 0 && static_cast<uint64_t>(st.st_size) > limit_;
  std::fclose(f);
  if (!full || !may_rotate) return;
  unlink(rotated_.c_str());
  if (rename(file_.c_str(), rotated_.c_str()) != 0) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Passing false stops a second rotation, even if this first line alone exceeds a small limit.
  Append(LogLinePrefix(static_cast<int>(getpid()), int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000) +
             "Start new LOG-file. Old messages saved to " + rotated_ + "\n",
         false);
}

}  // namespace importer
