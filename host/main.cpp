// VolmoraHost: the host service program.
#include <syslog.h>

#include <cstdio>

#include "common/crash_handler.h"
#include "host/host_window.h"
#include "host/my_service.h"

// Installed before main runs: a fault anywhere in the host leaves a report.
MSJExceptionHandler g_MSJExceptionHandler;

int main(int argc, char** argv) {
  BlockWindowSignals();  // before any thread starts: the window thread takes them
  CMyService service;
  if (!service.ParseStandardArgs(argc, argv) && !service.StartService()) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Ошибка %d самозапуска службы.\nИспользуйте Диспетчер служб Windows",
                  service.m_Status.dwWin32ExitCode);
    std::fprintf(stderr, "%s\n", text);
    openlog("VolmoraService", LOG_PID, LOG_DAEMON);
    syslog(LOG_WARNING, "%s", text);
    closelog();
  }
  return service.m_Status.dwWin32ExitCode;
}
