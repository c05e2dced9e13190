// Tolmen, the configuration assistant: finds faults in the configuration database and hangs
// lost branches of the object tree under a holder node (admin_window.h).
#include <QCoreApplication>

#include "components/app/application.h"
#include "components/app/program_start.h"
#include "tools/Tolmen/admin_window.h"

namespace {

const vapp::ProgramUse kUse{"Tolmen",
                            "the configuration assistant: finds faults in the configuration database and hangs lost\n"
                            "branches of the object tree under a holder node.",
                            "usage: Tolmen\n", vapp::NoArgument};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  vgui::Application app(argc, argv, QStringLiteral("Tolmen"));
  tolmen::AdminWindow window(QCoreApplication::applicationDirPath());
  window.resize(1000, 640);
  window.show();
  return app.exec();
}
