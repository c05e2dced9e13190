// VolmoraXML, the operator's console for XML job documents: the main window over the
// installation of $VOLMORA_HOME; the last argument, when given, is the job file it loads.
#include <QStringList>

#include "components/app/application.h"
#include "components/app/prompter.h"
#include "platform/os/installation.h"
#include "tools/VolmoraXML/main_window.h"

int main(int argc, char** argv) {
  vgui::Application app(argc, argv, QStringLiteral("VolmoraXML"));
  if (std::string missing = vos::InstallationMissing(); !missing.empty()) {
    vgui::ShowError(QString::fromStdString(missing));
    return vos::kExitNoInstallation;
  }
  QStringList args = QApplication::arguments();
  args.removeFirst();
  volmoraxml::TVolmoraXML window(args);
  window.show();
  return app.exec();
}
