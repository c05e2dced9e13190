// VolmoraHost: the host service program.
#include <strings.h>

#include <cstdio>
#include <string>

#include "appbase/crash/crash_handler.h"
#include "appbase/program_start/program_start.h"
#include "host/life/host_window.h"
#include "host/life/my_service.h"
#include "platform/os/event_log.h"

// Installed before main runs: a fault anywhere in the host leaves a report.
vapp::MSJExceptionHandler g_MSJExceptionHandler;

namespace {

const vapp::ProgramUse kUse{
    "VolmoraHost",
    "the metering host service: polls the meters, keeps the archive and runs the installation's services\n"
    "(scheduler, alarms, web pages, control console, protocol emulators and stations).",
    "usage: VolmoraHost        run as the service (started by systemd, or by volmora-run-host in the foreground)\n"
    "       VolmoraHost -i     write the service unit for this program and the installation of VOLMORA_HOME\n"
    "       VolmoraHost -u     remove the service unit\n"
    "       VolmoraHost -v     the version, and whether the unit is installed\n",
    nullptr,  // only the first argument counts; any other starts the service as none does
    2,
    // Every use but the version query reads or writes the installation.
    [](const std::vector<std::string>& args) { return !args.empty() && strcasecmp(args[0].c_str(), "-v") == 0; }};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  vhost::BlockWindowSignals();  // before any thread starts: the window thread takes them
  vhost::CMyService service;
  if (!service.ParseStandardArgs(argc, argv) && !service.StartService()) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Ошибка %d самозапуска службы.\nИспользуйте systemd: systemctl start VolmoraHost\n"
                  "или запуск на переднем плане: volmora-run-host\n"
                  "Ключи: -i установить службу, -u удалить службу, -v версия",
                  service.m_Status.dwWin32ExitCode);
    std::fprintf(stderr, "%s\n", text);
    vos::ReportEvent("VolmoraService", vos::EventType::kWarning, 0, {text});
  }
  return service.m_Status.dwWin32ExitCode;
}
