// The report selection, a child window of the shell: the report tree (templates and papers), the
// papers generated from the chosen node with their rename and delete, the re-poll choice, the
// debug switch and "Генерация", which asks the dates of the template's time markers and starts
// the report generator with them. The logic is in shell/reports (the generation) and
// components/reports (the report rows and the date prompt); generating needs the right to
// generate reports, renaming and deleting papers the right to edit templates, each checked at
// the moment of the action.
#pragma once

#include <QString>

#include "shell/child_windows.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vgui {
class TVolmoraView;
}

namespace stavlin {

class ReportSelection : public ShellChild {
  Q_OBJECT

 public:
  explicit ReportSelection(ShellHost& host, QWidget* parent = nullptr);

  // What the operator does, for menus, keys and tests:
  // a node of the tree was chosen (oid of the report row as the tree reports it);
  void Selected(qint32 oid, const QString& name, const QString& server);
  // double click on a paper;
  void SelPaper(QTreeWidgetItem* item);
  // popup "Rename" on the current paper (the in-place edit starts; Edited ends it);
  void RenPaper();
  void Edited(QTreeWidgetItem* item);
  // popup "Delete" on the current paper;
  void DelPaper();
  // "Генерация".
  void Generate();

  vgui::TVolmoraView* Tree() const { return tree_; }
  QTreeWidget* Papers() const { return papers_; }
  QPushButton* GenerateButton() const { return generate_; }
  QCheckBox* DebugBox() const { return debug_; }
  QButtonGroup* AutoRead() const { return autoread_; }
  QLabel* Label() const { return label_; }
  QMenu* PaperMenu() const { return menu_; }
  int GenerationId() const { return rid_; }
  const QString& ServerName() const { return server_; }

 private:
  void FillPapers();

  vgui::TVolmoraView* tree_;
  QTreeWidget* papers_;
  QMenu* menu_;
  QButtonGroup* autoread_;
  QCheckBox* debug_;
  QLabel* label_;
  QPushButton* generate_;
  int rid_ = 0;
  QString server_;
  QString display_;
  bool filling_ = false;
};

}  // namespace stavlin
