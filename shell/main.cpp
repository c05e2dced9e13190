// Stavlin, the operator's shell: checks the core and the databases, then shows the main window.
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "components/app/application.h"
#include "components/app/program_start.h"
#include "components/app/prompter.h"
#include "platform/core/volmora.h"
#include "platform/os/process.h"
#include "shell/main_window.h"
#include "shell/shell_session.h"

namespace {

// Brings the shell up in a fixed order: command line, application object, session checks, main
// window, event loop. A failure at the first step or in the checks ends the program before a
// window is made.
const vapp::ProgramUse kUse{"Stavlin",
                            "the operator's shell: configuration, users, report selection, the log of events and\n"
                            "the launcher of the other operator programs.",
                            "usage: Stavlin\n", vapp::NoArgument};

}  // namespace

int main(int argc, char** argv) {
  // Any result other than kGoOn is already the exit code.
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  vgui::Application app(argc, argv, QStringLiteral("Stavlin"));
  stavlin::ShellSession session(stavlin::CoreCalls::Core());
  stavlin::Startup startup = session.Start();
  if (!startup.ok) {
    if (!startup.message.isEmpty()) {
      vgui::CurrentPrompter().Message(startup.title, startup.message, vgui::Prompter::Icon::kCritical);
    } else {
      // With no message to put in a box, the operator is pointed to the log on stderr.
      std::fprintf(stderr, "Stavlin: the databases are not usable; see %s\n", vcore::OperatorLogPath().c_str());
    }
    return 1;
  }
  QString own = QFileInfo(QString::fromStdString(vos::ExecutablePath())).absolutePath();
  // The window keeps a reference to the session, which is declared earlier and so outlives it.
  stavlin::MainWindow window(session, own);
  window.show();
  return app.exec();
}
