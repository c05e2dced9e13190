// Named logs on files.
#include "platform/com/opc/unilog.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/os/file_io.h"

namespace vopc {

// The mutex guards out, which Refresh replaces while other threads write. The other fields are set
// before the log is entered in the map and stay as they are.
struct unilog {
  std::string name;
  std::string file;
  bool timed = false;
  int level = ll_MESSAGE;
  FILE* out = nullptr;
  std::mutex mu;
};

namespace {

struct Logs {
  std::mutex mu;
  std::map<std::string, unilog*> by_name;
  std::map<std::string, std::string> redirects;  // from -> to
};

Logs& TheLogs() {
  static auto* l = new Logs;  // lives through exit: threads may still log
  return *l;
}

// Indexed by level: ll_FATAL (0) gives F, ll_WARNING (2) gives W and ll_TRACE (6) gives T. The
// order must follow LogLevel.
const char kLevels[] = "FEWMIDT";

void Write(unilog* log, int level, const char* format, va_list args) {
  if (log == nullptr || level > log->level) return;
  // A longer text is cut to 2047 characters. The formatting is done before the lock is taken, so
  // threads wait for each other only while a line is written.
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard lock(log->mu);
  // There is no file after a refresh that could not open it; lines are then dropped until a later
  // refresh succeeds.
  if (log->out == nullptr) return;
  if (log->timed) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    time_t t = tv.tv_sec;
    localtime_r(&t, &local);
    char stamp[48];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(log->out, "%s.%03ld [%c] ", stamp, static_cast<long>(tv.tv_usec / 1000),
                 kLevels[level >= 0 && level <= ll_TRACE ? level : ll_TRACE]);
  }
  std::fprintf(log->out, "%s\n", text);
  std::fflush(log->out);
}

// A log of that name wins over a redirect of it. Otherwise the redirects are followed: with A sent
// to B and a log B, the second round finds it. The limit of eight rounds ends a circle of
// redirects, which gives nullptr.
unilog* Named(const char* name) {
  Logs& l = TheLogs();
  std::lock_guard lock(l.mu);
  std::string n = name ? name : "";
  for (int hops = 0; hops < 8; ++hops) {
    auto it = l.by_name.find(n);
    if (it != l.by_name.end()) return it->second;
    auto r = l.redirects.find(n);
    if (r == l.redirects.end()) return nullptr;
    n = r->second;
  }
  return nullptr;
}

}  // namespace

unilog* unilog_Create(const char* name, const char* file, const char* format, long, int level) {
  if (name == nullptr || file == nullptr) return nullptr;
  FILE* out = vos::OpenAppend(file);
  if (out == nullptr) return nullptr;
  auto* log = new unilog;
  log->name = name;
  log->file = file;
  log->timed = format != nullptr && std::string(format).find("%!T") != std::string::npos;
  log->level = level < 0 ? ll_MESSAGE : level;
  log->out = out;
  Logs& l = TheLogs();
  std::lock_guard lock(l.mu);
  // A second log of the same name takes over the entry, while the first stays usable through its
  // pointer.
  l.by_name[log->name] = log;
  return log;
}

void unilog_Redirect(const char* to, const char* from, int) {
  if (to == nullptr || from == nullptr) return;
  Logs& l = TheLogs();
  std::lock_guard lock(l.mu);
  l.redirects[from] = to;
}

void unilog_Delete(unilog* log) {
  if (log == nullptr) return;
  {
    Logs& l = TheLogs();
    std::lock_guard lock(l.mu);
    auto it = l.by_name.find(log->name);
    // Removes the entry only if it still belongs to this log, since a later log of the same name
    // may have replaced it.
    if (it != l.by_name.end() && it->second == log) l.by_name.erase(it);
  }
  if (log->out) std::fclose(log->out);
  delete log;
}

void unilog_Refresh(const char* name) {
  unilog* log = Named(name);
  if (log == nullptr) return;
  // Held over closing and opening, so a writer never meets a closed stream.
  std::lock_guard lock(log->mu);
  if (log->out != nullptr) std::fclose(log->out);
  log->out = vos::OpenAppend(log->file);  // none when it cannot be opened again
}

void UL_LOG(unilog* log, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(log, level, format, args);
  va_end(args);
}

void UL_NAMED(const char* name, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(Named(name), level, format, args);
  va_end(args);
}

}  // namespace vopc
