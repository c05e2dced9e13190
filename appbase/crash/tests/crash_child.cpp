// A program that faults on purpose, for the crash handler's tests:
//   crash_child <mode> <report file> [<marker file>]
// Modes: segv, divide, overflow, abort, thread (a fault on a second thread). The shutdown hook
// writes the marker file; the task-name hook names the task "CHILDTASK".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "appbase/crash/crash_handler.h"

namespace {

vapp::MSJExceptionHandler g_handler;
const char* g_marker = nullptr;

const char* TaskName() { return "CHILDTASK"; }

void WriteMarker() {
  if (g_marker == nullptr) return;
  int fd = open(g_marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ssize_t n = write(fd, "shutdown\n", 9);
    (void)n;
    close(fd);
  }
}

}  // namespace

// Not static, not inlined: the report must name them.
__attribute__((noinline, no_sanitize("address", "undefined"))) void CrashChildFaultingFunction() {
  *reinterpret_cast<volatile int*>(uintptr_t{16}) = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int CrashChildDivide(int d) {
  volatile int divisor = d;
  return 100 / divisor;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int CrashChildRecurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;  // never: the recursion runs until the stack ends
  return CrashChildRecurse(depth + 1) + frame[0];
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  vapp::MSJExceptionHandler::SetLogFileName(argv[2]);
  g_marker = argc > 3 ? argv[3] : nullptr;
  vapp::MSJExceptionHandler::Hooks hooks;
  hooks.task_name = TaskName;
  hooks.shutdown = WriteMarker;
  vapp::MSJExceptionHandler::SetHooks(hooks);

  const char* mode = argv[1];
  if (std::strcmp(mode, "segv") == 0) CrashChildFaultingFunction();
  if (std::strcmp(mode, "divide") == 0) return CrashChildDivide(0);
  if (std::strcmp(mode, "overflow") == 0) return CrashChildRecurse(0);
  if (std::strcmp(mode, "abort") == 0) std::abort();
  if (std::strcmp(mode, "thread") == 0) {
    std::thread t([] {
      vapp::MSJExceptionHandler::PrepareThread();
      CrashChildRecurse(0);
    });
    t.join();
  }
  return 3;
}
