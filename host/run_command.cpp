// RunCommand and the command interpreter's run: command lines split into argument vectors, the
// program started in a session of its own with only the standard descriptors, waited for within
// its time limit.
#include "host/run_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/process.h"

namespace {

constexpr size_t kMaxLine = 32767;
constexpr size_t kMaxWords = 1024;

// Waits for (or looks at) a started child and fills the slot and the control.
void Finish(pid_t pid, int wait, uint32_t* code, RunControl* control) {
  if (!wait) {
    int status = -1;
    bool ended = vos::PollProgram(pid, &status);
    if (control != nullptr) control->status = ended ? status : -1;
    if (code != nullptr) {
      *code = ended ? static_cast<uint32_t>(vos::ExitCodeOf(status)) : kStillActive;
    }
    return;
  }
  static const std::function<bool()> kNoStop;
  vos::ProgramEnd end = vos::WaitProgram(pid, control != nullptr ? control->limit_s * 1000 : 0,
                                         control != nullptr ? control->stop : kNoStop);
  if (control != nullptr) {
    control->status = end.ended ? end.status : -1;
    control->timed_out = end.timed_out;
    control->stopped = end.stopped;
  }
  if (code != nullptr) *code = static_cast<uint32_t>(end.ended ? vos::ExitCodeOf(end.status) : -1);
}

}  // namespace

bool SplitCommandLine(const char* line, std::vector<std::string>* words) {
  words->clear();
  if (line == nullptr) return true;
  if (strnlen(line, kMaxLine + 1) > kMaxLine) return false;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return true;
    if (words->size() == kMaxWords) {
      words->clear();
      return false;
    }
    std::string word;
    bool quoted = false;
    for (; *p != '\0' && (quoted || (*p != ' ' && *p != '\t')); ++p) {
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        if (p[n] == '"') {
          word.append(n / 2, '\\');
          if (n % 2 == 1) {
            word += '"';
            p += n;  // the loop's step passes the quote
          } else {
            p += n - 1;  // the quote is read next, as a quote
          }
        } else {
          word.append(n, '\\');
          p += n - 1;
        }
      } else if (*p == '"') {
        quoted = !quoted;
      } else {
        word += *p;
      }
    }
    words->push_back(std::move(word));
  }
}

int RunCommand(char* cmdline, int fd, int wait, uint32_t* code, RunControl* control) {
  std::vector<std::string> argv;
  if (!SplitCommandLine(cmdline, &argv) || argv.empty()) {
    if (code != nullptr) *code = static_cast<uint32_t>(argv.empty() ? EINVAL : E2BIG);
    return 0;
  }
  pid_t pid = vos::SpawnProgram(argv, fd, control != nullptr ? control->environment : nullptr);
  if (pid < 0) {
    if (code != nullptr) *code = static_cast<uint32_t>(-pid);
    return 0;
  }
  Finish(pid, wait, code, control);
  return 1;
}

int RunShellCommand(const char* text, int fd, RunControl* control) {
  int null_fd = -1;
  if (fd < 0) {
    null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    fd = null_fd;
  }
  pid_t pid = vos::SpawnProgram({"/bin/sh", "-c", text != nullptr ? text : ""}, fd);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) return -1;
  uint32_t code = 0;
  Finish(pid, 1, &code, control);
  return static_cast<int>(code);
}
