// The job document editor "TForm1": the job's XML document shown as text, the object tree for
// the selection pass (multiple choice with the document's parameters marked), import and export
// of the document, help; "Сохранить" leaves the edited document in the job document file for the
// configurator's save. The logic is in components/jobdoc.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "components/jobdoc/job_document.h"
#include "components/jobdoc/selection_pass.h"

class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace vgui {
class TVolmoraView;
}

namespace stavlin {

class JobEditor : public QDialog {
  Q_OBJECT

 public:
  // `source`: the configuration source of the job; `check` asks for a right; `data_path` is the
  // start folder of the file dialogs.
  JobEditor(QString source, vjobdoc::RightCheck check, QString data_path, QWidget* parent = nullptr);
  ~JobEditor() override;

  // Reads the job's stored document into `file` (a job without one leaves the file as it is)
  // and shows it.
  void Open(int disp_id, const QString& caption, const QString& file);

  // The buttons' work ("Из файла" and "В файл" after their dialogs).
  void Select();
  void ImportFrom(const QString& path);
  void ExportTo(const QString& path);

  QPlainTextEdit* View() const { return view_; }
  vgui::TVolmoraView* Tree() const { return tree_; }
  const vjobdoc::JobDocument& Document() const { return doc_; }
  bool Selecting() const;

 private:
  void Show();
  void Selected(qint32 oid, const QString& server);
  void EnableButtons(bool on);

  QString source_;
  vjobdoc::RightCheck check_;
  QString data_path_;
  int disp_id_ = 0;
  QString file_;
  vjobdoc::JobDocument doc_;
  std::unique_ptr<vjobdoc::SelectionPass> pass_;
  QStackedWidget* stack_;
  QPlainTextEdit* view_;
  vgui::TVolmoraView* tree_;
  QPushButton *import_, *export_, *select_, *save_, *cancel_;
};

}  // namespace stavlin
