// The child windows the shell opens before their own windows exist, and the event window.
//  - ConfiguratorPlaceholder: titled "Конфигуратор", says that the configurator comes later, and
//    shows the configuration tree (editable with rtConfig, read-only otherwise, switched at every
//    logon and logoff) with the command that reads the protocols of the chosen device or job.
//  - EventWindow: the empty event window "Frm_ListView".
#pragma once

#include "shell/child_windows.h"

class QPushButton;

namespace vgui {
class TVolmoraView;
}

namespace stavlin {

class ConfiguratorPlaceholder : public ShellChild {
  Q_OBJECT

 public:
  explicit ConfiguratorPlaceholder(ShellHost& host, QWidget* parent = nullptr);
  bool RightsChanged(int rights) override;
  vgui::TVolmoraView* Tree() const { return tree_; }
  QPushButton* LogsButton() const { return logs_; }
  QPushButton* ParamButton() const { return param_; }
  QPushButton* SummaryButton() const { return summary_; }
  QPushButton* PropsButton() const { return props_; }
  // Opens the log view of the focused device or job.
  void ShowLogs();
  // Opens the parameter editor on the focused parameter.
  void EditParameter();
  // The summary and the property editor of the focused device.
  void ShowSummary();
  void EditProperties();

 private:
  vgui::TVolmoraView* tree_;
  QPushButton* logs_;
  QPushButton* param_;
  QPushButton* summary_;
  QPushButton* props_;
  qint32 focused_ = 0;
  QString server_;
};

class EventWindow : public ShellChild {
  Q_OBJECT

 public:
  explicit EventWindow(ShellHost& host, QWidget* parent = nullptr);
};

}  // namespace stavlin
