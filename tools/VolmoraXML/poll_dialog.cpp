// The poll dialog (see poll_dialog.h).
#include "tools/VolmoraXML/poll_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace volmoraxml {

// Asks the operator for extra poll keys before a poll starts. The constructor lays out the help
// lines, the key line and two buttons; OK copies the line and accepts, and the caller reads the
// copy once exec() has returned.
QStringList PollHelpLines() {
  return {QStringLiteral("Укажите в окне редактирования (либо оставьте окно пустым) дополнительные ключи опроса,"),
          QStringLiteral("например FROM=DAY5 TO=DAY1 OPT=\"RESP=5000 REVERS=10\" FSMART=1"),
          QStringLiteral("Указанные в данном месте ключи имеют более высокий приоритет перед ключами,"),
          QStringLiteral("содержащимися в XML-задании на опрос")};
}

// All widgets have this dialog as parent and go with it. Cancel is wired straight to reject, so
// options_ then stays empty.
TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Настройка режима опроса устройства"));
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(PollHelpLines().join(QLatin1Char('\n')), this);
  label_->setObjectName(QStringLiteral("Label1"));
  layout->addWidget(label_);
  opt_ = new QLineEdit(this);
  opt_->setObjectName(QStringLiteral("OptTxt"));
  opt_->setToolTip(QStringLiteral("При необходимости, укажите ключи 'FROM=', 'FSMART=' и т.п."));
  layout->addWidget(opt_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("Начать опрос"), this);
  ok_->setObjectName(QStringLiteral("BtnOK"));
  ok_->setToolTip(QStringLiteral("Начать опрос устройства"));
  // Enter in the key line therefore starts the poll.
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
  cancel_->setObjectName(QStringLiteral("BtnCancel"));
  cancel_->setToolTip(QStringLiteral("Отказаться от опроса"));
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &TForm3::BtnOKClick);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// The text is copied before accept(), because accepting ends the caller's exec(). It is neither
// trimmed nor checked here, so a mistyped key reaches the poll as it was typed.
void TForm3::BtnOKClick() {
  options_ = opt_->text();
  accept();
}

}  // namespace volmoraxml
