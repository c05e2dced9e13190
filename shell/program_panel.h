// The program panel on the left of the main window: four group buttons, split between a top
// and a bottom column so that the pressed one sits at the bottom of the top column, and between
// them the pressed group's items as large pictures. A group press re-reads "App.ini"; a double
// click on an item reports it to the main window.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <vector>

#include "shell/panel_model.h"

class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace stavlin {

class ProgramPanel : public QWidget {
  Q_OBJECT

 public:
  // `ini_file`: "App.ini" beside the shell.
  ProgramPanel(QString ini_file, QWidget* parent = nullptr);

  // Presses group button g (0..3): the layout, then the items (BtnClick).
  void PressGroup(int group);
  int CurrentGroup() const { return group_; }
  // The items shown.
  const std::vector<PanelItem>& Items() const { return items_; }
  // The caption of the selected item ("" when none is selected).
  QString SelectedCaption() const;
  // Double-clicks item `item` of the current group (as the operator does).
  void ActivateItem(int item);
  // True when group button g sits in the top column.
  bool InTopColumn(int group) const;

  QListWidget* List() const { return list_; }
  QPushButton* GroupButton(int group) const { return buttons_[group]; }

 signals:
  // An item was double-clicked: the group and its position.
  void ItemActivated(int group, int item);

 private:
  QString ini_file_;
  PanelModel model_;
  int group_ = 0;
  std::vector<PanelItem> items_;
  std::array<QPushButton*, kPanelGroups> buttons_{};
  QVBoxLayout* top_;
  QVBoxLayout* bottom_;
  QListWidget* list_;
};

}  // namespace stavlin
