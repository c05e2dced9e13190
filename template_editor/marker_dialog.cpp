// The time marker dialog (see marker_dialog.h).
#include "template_editor/marker_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/lang/tlanguage.h"

namespace tavrin {

// Shows one time marker in a form and turns the user's choices back into marker text. The
// constructor builds the widgets, has the MarkerEditor read the cell comment, copies its values
// into the widgets and connects the signals last, so filling the form sets off no handler. A click
// on a type reaches the editor at once, because the editor decides whether the seconds box shows;
// Ok collects the remaining values. The link text is set only after Compose succeeds.
MarkerDialog::MarkerDialog(const QString& comment, const std::vector<vlinks::dtdef>& markers, QWidget* parent,
                           vgui::TLanguage* language)
    : QDialog(parent) {
  setObjectName(QStringLiteral("FormDefDate"));
  setWindowTitle(QStringLiteral("Настройка метки времени"));
  auto* box = new QGroupBox(QStringLiteral("Тип метки времени"), this);
  auto* grid = new QGridLayout(box);
  type_ = new QButtonGroup(this);
  const char* items[] = {"NNNNN sec", "СУТКИ", "МЕСЯЦ", "КВАРТАЛ", "ГОД", "НЕДЕЛЯ", "РАСЧ.СУТКИ", "РАСЧ.МЕСЯЦ"};
  for (int i = 0; i < 8; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(items[i]), box);
    type_->addButton(radio, i);
    // Six buttons to a row: items 6 and 7 land at (1,0) and (1,1), which leaves (1,2) for the
    // seconds box.
    grid->addWidget(radio, i / 6, i % 6);
  }
  seconds_ = new QSpinBox(box);
  seconds_->setRange(10, 86400);
  seconds_->setValue(10);
  grid->addWidget(seconds_, 1, 2);
  question_ = new QLineEdit(this);
  name_ = new QLineEdit(this);
  name_->setEnabled(false);
  dont_ask_ = new QCheckBox(QStringLiteral("Не запрашивать ввод метки "), this);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  ok_->setDefault(true);

  auto* form = new QGridLayout;
  form->addWidget(new QLabel(QStringLiteral("Текст вопроса\n\rк пользователю"), this), 0, 0);
  form->addWidget(question_, 0, 1);
  form->addWidget(name_, 1, 1);
  form->addWidget(dont_ask_, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* main = new QVBoxLayout(this);
  main->addWidget(box);
  main->addLayout(form);
  main->addLayout(buttons);

  if (language) language->TranslateComponent(this);

  editor_.Open(comment.toStdString(), markers);
  const MarkerControls& c = editor_.c;
  // type_index must be one of the ids 0..7 given above, because button() returns null for an
  // unknown id.
  type_->button(c.type_index)->setChecked(true);
  seconds_->setValue(c.seconds);
  seconds_->setVisible(c.seconds_visible);
  dont_ask_->setChecked(c.dont_ask);
  // Set by hand here, since the toggled connection that later keeps the question in step does not
  // exist yet.
  question_->setEnabled(!c.dont_ask);
  question_->setText(QString::fromStdString(c.question));
  name_->setText(QString::fromStdString(c.name));

  connect(type_, &QButtonGroup::idClicked, this, [this](int id) {
    editor_.TypeClicked(id);
    seconds_->setVisible(editor_.c.seconds_visible);
  });
  connect(dont_ask_, &QCheckBox::toggled, question_, &QLineEdit::setDisabled);
  connect(ok_, &QPushButton::clicked, this, &MarkerDialog::Ok);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    link_.clear();
    reject();
  });
}

void MarkerDialog::Ok() {
  MarkerControls& c = editor_.c;
  // checkedId() is -1 when no button is checked; that becomes item 0.
  c.type_index = std::max(0, type_->checkedId());
  c.seconds = seconds_->value();
  c.question = question_->text().toStdString();
  c.name = name_->text().toStdString();
  c.dont_ask = dont_ask_->isChecked();
  std::string error;
  std::optional<std::string> text = editor_.Compose(&error);
  // A refused marker leaves the dialog open with the user's entries and link_ unchanged.
  if (!text) {
    vgui::CurrentPrompter().Message(windowTitle(), QString::fromStdString(error), vgui::Prompter::Icon::kWarning);
    return;
  }
  link_ = QString::fromStdString(*text);
  accept();
}

}  // namespace tavrin
