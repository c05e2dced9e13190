// The write-back link dialog (see write_dialog.h).
#include "template_editor/write_dialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/lang/tlanguage.h"
#include "components/tree/tvolmora_view.h"

namespace tavrin {

// Builds the widgets once and leaves reading the link to showEvent, which has editor_ parse
// comment_, sets the row controls from the result and attaches the tree to the server. A selection
// in the tree goes into editor_ at once and decides whether OK is enabled. The row controls are
// copied back only in Ok(), which composes the link and closes the dialog if that succeeds.
WriteDialog::WriteDialog(const QString& comment, const QString& server, QWidget* parent, vgui::TLanguage* language)
    : QDialog(parent), comment_(comment.toStdString()), server_(server) {
  setObjectName(QStringLiteral("WriteForm"));
  setWindowTitle(QStringLiteral("WriteForm"));
  tree_ = new vgui::TVolmoraView(this);
  tree_->setToolTip(QStringLiteral("Выбор параметра в который бедет производиться запись"));
  tree_->setMinimumSize(300, 300);
  label_ = new QLabel(this);
  auto* box = new QGroupBox(QStringLiteral("Ввод строк:"), this);
  auto* box_layout = new QVBoxLayout(box);
  row_lim_ = new QButtonGroup(this);
  auto* until_empty = new QRadioButton(QStringLiteral("до первой пустой"), box);
  auto* fixed = new QRadioButton(QStringLiteral("фикс. количество:"), box);
  // The ids carry meaning: showEvent checks a button by id, and Ok() takes id 1 as the fixed
  // count.
  row_lim_->addButton(until_empty, 0);
  row_lim_->addButton(fixed, 1);
  row_cnt_ = new QSpinBox(box);
  // The spin box clamps what showEvent sets: a link with 0 rows would show 1.
  row_cnt_->setRange(1, 100000);
  box_layout->addWidget(until_empty);
  box_layout->addWidget(fixed);
  box_layout->addWidget(row_cnt_);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  ok_->setDefault(true);

  auto* right = new QVBoxLayout;
  right->addWidget(label_);
  right->addWidget(box);
  right->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  right->addLayout(buttons);
  auto* main = new QHBoxLayout(this);
  main->addWidget(tree_, 1);
  main->addLayout(right);

  // Runs after the widgets are created, so that they can be reached from this dialog; without a
  // language the texts stay as written above.
  if (language) language->TranslateComponent(this);

  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString&) {
            // The tree uses signed ids and the editor unsigned ones; showEvent casts back the
            // other way.
            editor_.Selected(static_cast<uint32_t>(oid), name.toStdString());
            label_->setText(name);
            ok_->setEnabled(editor_.OkEnabled());
          });
  connect(ok_, &QPushButton::clicked, this, &WriteDialog::Ok);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void WriteDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The error is kept and shown last, when the controls and the tree are already set up.
  const std::string error = editor_.Open(comment_);
  row_lim_->button(editor_.c.fixed_rows ? 1 : 0)->setChecked(true);
  if (editor_.c.fixed_rows) row_cnt_->setValue(editor_.c.rows);
  ok_->setEnabled(editor_.OkEnabled());
  tree_->ViewRep = vgui::kParameterTree;
  tree_->ConfigEnable = 0;
  tree_->Selection = static_cast<qint32>(editor_.c.oid);
  tree_->Server = server_;
  tree_->Attach();
  if (!error.empty()) vgui::ShowError(QString::fromStdString(error));
}

void WriteDialog::Ok() {
  editor_.c.fixed_rows = row_lim_->checkedId() == 1;
  editor_.c.rows = row_cnt_->value();
  std::string error;
  std::optional<std::string> text = editor_.Compose(&error);
  if (!text) {
    // The dialog stays open with link_ unchanged, so the user can correct the choice and press OK
    // again.
    vgui::CurrentPrompter().Message(windowTitle(), QString::fromStdString(error), vgui::Prompter::Icon::kWarning);
    return;
  }
  // Stored before accept(), so that LinkText() is ready for whoever reacts to the dialog closing.
  link_ = QString::fromStdString(*text);
  accept();
}

}  // namespace tavrin
