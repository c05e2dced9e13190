// The start of every windowed program: the Qt application over the installation of
// $VOLMORA_HOME (the core's settings, data folder and databases), with the core's logon dialog
// shown through the prompter and the logon shared with the other operator programs of the
// desktop session. Made after the start step (program_start.h), it ends its event loop on the
// stop signals that step holds (termination.h). Tests run it offscreen (QT_QPA_PLATFORM=offscreen).
#pragma once

#include <QApplication>
#include <QString>

namespace vgui {

class Application : public QApplication {
  Q_OBJECT

 public:
  // `name` is the program's name (window titles, the standard error box).
  Application(int& argc, char** argv, const QString& name);
  ~Application() override;

  // A core setting as text ("" when absent): "DataPath", "PattPath", ...
  static QString Setting(const QString& name);
  // The data folder (the setting "DataPath", by default the installation folder).
  static QString DataPath();
};

// Installs the logon hook and the shared logon without an Application (tests of the components
// that make their own QApplication); Application does this itself.
void InstallLogon();

}  // namespace vgui
