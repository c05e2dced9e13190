// The base-parameter picker ("Выбор базовой величины"): a small modal window with the parameter
// tree of the configurator's server in which the operator double-clicks a parameter.
#pragma once

#include <QDialog>

namespace vgui {
class TVolmoraView;
}

namespace stavlin {

class BasePicker : public QDialog {
  Q_OBJECT

 public:
  explicit BasePicker(QWidget* parent = nullptr);
  // Shows the tree of `server` ("" local) focused on `offered`; the chosen parameter's id and
  // name, or 0 when the window was closed without a choice.
  int Pick(const QString& server, int offered, QString* name);
  vgui::TVolmoraView* Tree() const { return tree_; }

 private:
  vgui::TVolmoraView* tree_;
  int chosen_ = 0;
  QString name_;
};

}  // namespace stavlin
