// The template editor's template chooser "Выбор шаблона": the report tree of the current
// server (editable for users with the right to edit templates), the papers of the chosen
// template with their rename and delete, and the two ways out: open the template ("Прочитать")
// or open a paper ("ReadPaper", after a double click on it). In batch mode the preselected
// template is opened without the author. The papers come from the shared report rows
// (components/reports/report_rows.h).
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vgui {
class TLanguage;
class TVolmoraView;
}  // namespace vgui

namespace tavrin {

// What the chooser keeps between uses, and what the main window reads after OK.
struct ChooserMemory {
  int chosen = 0;             // the template or paper to open (RepId)
  int selected_template = 0;  // the template last chosen in the tree
  QString server;             // the server of the tree selection
  QString name;               // the name of what is opened
  int paper = 0;              // 0 open the template, 1 open a paper
  int batch_rid = 0;          // batch mode: the template to open without asking (0 none)
};
ChooserMemory& ChooserUnit();

// The chooser's state, without windows.
class ChooserLogic {
 public:
  explicit ChooserLogic(ChooserMemory& memory = ChooserUnit()) : m_(memory) {}
  void TemplateSelected(int rep_id, const QString& server, const QString& name);
  void PaperChosen(int rep_id, const QString& name);
  void OpenTemplate() { m_.paper = 0; }
  void OpenPaper() { m_.paper = 1; }
  // The papers' column titles.
  QString PapersTitle() const { return QStringLiteral("Papers of \"%1\"").arg(template_name_); }
  QString label = QStringLiteral("(no shablon)");
  bool open_visible = false, paper_visible = false;
  const ChooserMemory& Memory() const { return m_; }

 private:
  ChooserMemory& m_;
  QString template_name_;
};

class TemplateChooser : public QDialog {
  Q_OBJECT

 public:
  // `rights` are the logged-on user's rights.
  TemplateChooser(int rights, QWidget* parent = nullptr, vgui::TLanguage* language = nullptr);

  // Popup "Rename" (after the in-place edit) and "Delete" on the current paper.
  void RenamePaper(QTreeWidgetItem* item);
  void DeletePaper();

  ChooserLogic& Logic() { return logic_; }
  vgui::TVolmoraView* Tree() const { return tree_; }
  QTreeWidget* Papers() const { return papers_; }
  QLabel* Label() const { return label_; }
  QPushButton* OpenButton() const { return open_; }
  QPushButton* PaperButton() const { return paper_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillPapers();
  void ShowState();

  ChooserLogic logic_;
  bool filling_ = false;
  vgui::TVolmoraView* tree_;
  QTreeWidget* papers_;
  QLabel* label_;
  QPushButton* open_;
  QPushButton* paper_;
  QPushButton* cancel_;
  QTimer* timer_;
};

}  // namespace tavrin
