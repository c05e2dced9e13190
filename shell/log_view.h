// The log view dialog over LogViewModel: the list of protocols (code, time, type) on the left,
// the selected protocol on the right (text, or an XML job document laid out), the warning line
// and the save button below.
#pragma once

#include <QDialog>
#include <functional>

#include "shell/log_view_model.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace stavlin {

class LogViewDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LogViewDialog(QWidget* parent = nullptr);

  // Reads the object's protocols and selects the preselected one (FormActivate). A database
  // failure shows in the standard error box; false then.
  bool Activate(const LogViewInput& input);

  // Saves the shown protocol ("Сохр в файл").
  void Save();
  // Asks for the file to write, with a suggested name; "" cancels. The save dialog by default.
  std::function<QString(const QString& suggested)> ask_file;

  LogViewModel& Model() { return model_; }
  QTreeWidget* List() const { return list_; }
  QPlainTextEdit* Memo() const { return memo_; }
  QPlainTextEdit* XmlView() const { return xml_; }
  bool ShowsXml() const;
  QLabel* WarningLabel() const { return warning_; }
  QPushButton* SaveButton() const { return save_; }

 private:
  void ShowEntry(int entry);

  LogViewModel model_;
  QTreeWidget* list_;
  QStackedWidget* stack_;
  QPlainTextEdit* memo_;
  QPlainTextEdit* xml_;
  QLabel* warning_;
  QPushButton* save_;
};

}  // namespace stavlin
