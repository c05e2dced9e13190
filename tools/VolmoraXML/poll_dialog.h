// TForm3, the poll dialog of the XML job console: a line of extra poll keys (FROM=, TO=, OPT=,
// FSMART=, ...) that override the keys of the job document, passed to the poll as they stand
// (an empty line too).
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace volmoraxml {

// The four lines of the dialog's explanation.
QStringList PollHelpLines();

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);

  // The option text accepted with OK (empty until then).
  const QString& PollOptions() const { return options_; }
  QLineEdit* OptTxt() const { return opt_; }

  void BtnOKClick();

 private:
  QString options_;
  QLabel* label_;
  QLineEdit* opt_;
  QPushButton *ok_, *cancel_;
};

}  // namespace volmoraxml
