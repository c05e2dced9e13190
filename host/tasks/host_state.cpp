// The host's process-wide state (see host_state.h).
#include "host/tasks/host_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

// Pairs a running flag, reached through a replaceable pointer, with an eventfd counter that can
// wake threads blocked in poll.
std::atomic<int> IsRunning{1};
std::atomic<std::atomic<int>*> ppIsRunning{&IsRunning};
char VolmoraPath[256] = "";

int HostStopFd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // lives as long as the process
  return fd;
}

void SignalHostStop() {
  uint64_t one = 1;
  if (HostStopFd() < 0) return;
  // Adds one to the counter, which stays readable for every poller until something reads it.
  [[maybe_unused]] ssize_t n = ::write(HostStopFd(), &one, sizeof one);
}

void ClearHostStop() {
  uint64_t count;
  if (HostStopFd() < 0) return;
  // One read zeroes the counter however many signals came before; with none, EFD_NONBLOCK makes it
  // fail at once instead of hanging.
  [[maybe_unused]] ssize_t n = ::read(HostStopFd(), &count, sizeof count);
}

void FormatLog(int level, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Log(level, text);
}

}  // namespace vhost
