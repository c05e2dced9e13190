// The windowed programs' application start (see application.h).
#include "components/app/application.h"

#include "components/app/logon_dialog.h"
#include "components/app/termination.h"
#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace vgui {

void InstallLogon() {
  SetLogonPrompt(PrompterLogon, nullptr);
  ShareLogon(1);
}

Application::Application(int& argc, char** argv, const QString& name) : QApplication(argc, argv) {
  setApplicationName(name);
  // Runs after the QApplication base is built, so a logon request finds an application object
  // whose thread can show the dialog.
  InstallLogon();
  QuitOnStopSignals(*this);
}

// The hook is removed while the QApplication base still exists, since base destructors run after
// this body.
Application::~Application() { SetLogonPrompt(nullptr, nullptr); }

QString Application::Setting(const QString& name) { return CoreSetting(name).value_or(QString()); }

QString Application::DataPath() { return QString::fromStdString(vcore::DataPath()); }

}  // namespace vgui
