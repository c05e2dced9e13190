// VolmoraHost: the host service program.
#include <strings.h>

#include <cstdio>
#include <string>

#include "appbase/crash/crash_handler.h"
#include "host/life/host_window.h"
#include "host/life/my_service.h"
#include "platform/os/event_log.h"
#include "platform/os/installation.h"

// Installed before main runs: a fault anywhere in the host leaves a report.
vapp::MSJExceptionHandler g_MSJExceptionHandler;

int main(int argc, char** argv) {
  vhost::BlockWindowSignals();  // before any thread starts: the window thread takes them
  // Every use but the version query reads or writes the installation: it must be there.
  if (argc < 2 || strcasecmp(argv[1], "-v") != 0) {
    std::string missing = vos::InstallationMissing();
    if (!missing.empty()) {
      std::fprintf(stderr, "VolmoraHost: %s\n", missing.c_str());
      return vos::kExitNoInstallation;
    }
  }
  vhost::CMyService service;
  if (!service.ParseStandardArgs(argc, argv) && !service.StartService()) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Ошибка %d самозапуска службы.\nИспользуйте systemd: systemctl start VolmoraHost\n"
                  "Ключи: -i установить службу, -u удалить службу, -v версия",
                  service.m_Status.dwWin32ExitCode);
    std::fprintf(stderr, "%s\n", text);
    vos::ReportEvent("VolmoraService", vos::EventType::kWarning, 0, {text});
  }
  return service.m_Status.dwWin32ExitCode;
}
