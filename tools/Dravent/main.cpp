// Dravent, the tray agent "VolmoraAgent" on the desktop of the host's server: makes sure the host
// service runs, shows its state with a menu to start and stop it, and serves the web pages on a
// port of its own. Ends with 1 after Exit, 170 when another agent runs or the service may not be
// started, 0 when the host runs as a plain program or when the session ends (SIGTERM, SIGINT).
#include <cstdio>

#include "components/app/application.h"
#include "platform/os/installation.h"
#include "platform/os/service_manager.h"
#include "tools/Dravent/agent_tasks.h"
#include "tools/Dravent/agent_window.h"
#include "tools/Dravent/start_checks.h"

int main(int argc, char** argv) {
  std::string missing = vos::InstallationMissing();
  if (!missing.empty()) {
    std::fprintf(stderr, "Dravent: %s\n", missing.c_str());
    return vos::kExitNoInstallation;
  }
  // Before any thread starts: the end of the session ends the agent as closing its window does.
  vos::ControlDispatcher session_end([](unsigned code) {
    if (code == vos::kControlStop && qApp != nullptr) {
      QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    }
  });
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
