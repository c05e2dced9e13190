// The host's process-wide state (see host_state.h).
#include "host/tasks/host_state.h"

#include <cstdarg>
#include <cstdio>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

std::atomic<int> IsRunning{1};
std::atomic<std::atomic<int>*> ppIsRunning{&IsRunning};
char VolmoraPath[256] = "";

void FormatLog(int level, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Log(level, text);
}

}  // namespace vhost
