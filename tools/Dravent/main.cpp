// Dravent, the tray agent "VolmoraAgent" on the desktop of the host's server: makes sure the host
// service runs, shows its state with a menu to start and stop it, and serves the web pages on a
// port of its own. Ends with 1 after Exit, 170 when another agent runs or the service may not be
// started, 0 when the host runs as a plain program or when the session ends (SIGTERM, SIGINT).

#include "components/app/application.h"
#include "components/app/program_start.h"
#include "tools/Dravent/agent_tasks.h"
#include "tools/Dravent/agent_window.h"
#include "tools/Dravent/start_checks.h"

namespace {

const vapp::ProgramUse kUse{
    "Dravent",
    "the tray agent of the host's server: keeps the host service running, shows its state with a menu to\n"
    "start and stop it, and serves the web pages on a port of its own.",
    "usage: Dravent\n"
    "Exit status: 1 after Exit, 170 when another agent runs or the service may not be started, 0 when the\n"
    "host runs as a plain program or the session ends.\n",
    vapp::NoArgument};

}  // namespace

int main(int argc, char** argv) {
  // The end of the session (a stop signal) ends the agent as closing its window does, with 0.
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  vgui::Application app(argc, argv, QStringLiteral("VolmoraAgent"));
  app.setQuitOnLastWindowClosed(false);
  dravent::HostService service;
  vos::RunLock agent_lock(dravent::kAgentLockName);
  if (auto refused = dravent::CheckStart(service, agent_lock, dravent::MayControlService())) return *refused;

  dravent::StartAgentTasks();
  int code = 0;
  {
    dravent::AgentCommands commands(service, [] { QApplication::exit(1); });
    dravent::TrayAgent tray(commands);
    tray.AddToTray();
    code = app.exec();
  }
  dravent::StopAgentTasks();
  return code;
}
