// Tolmen, the configuration assistant: finds faults in the configuration database and hangs
// lost branches of the object tree under a holder node (admin_window.h).
#include <QCoreApplication>

#include "components/app/application.h"
#include "tools/Tolmen/admin_window.h"

int main(int argc, char** argv) {
  vgui::Application app(argc, argv, QStringLiteral("Tolmen"));
  tolmen::AdminWindow window(QCoreApplication::applicationDirPath());
  window.resize(1000, 640);
  window.show();
  return app.exec();
}
