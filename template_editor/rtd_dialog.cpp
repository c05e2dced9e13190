// The RTD cell formula dialog (see rtd_dialog.h).
#include "template_editor/rtd_dialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "components/lang/tlanguage.h"
#include "components/tree/tvolmora_view.h"

namespace tavrin {

// Turns a parameter picked in the tree into an RTD formula. showEvent has editor_ read formula_
// and sets the controls from it; each tree selection then goes to editor_ and refreshes the label
// and the OK button. The radio buttons are read only on OK, which composes the new text. formula_
// is both input and result, so Cancel leaves it unchanged and showing the dialog again starts from
// the last accepted formula.
RtdDialog::RtdDialog(const QString& formula, const QString& server, QWidget* parent, vgui::TLanguage* language)
    : QDialog(parent), formula_(formula), server_(server) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Выбор параметра RTD-функции"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  tree_ = new vgui::TVolmoraView(this);
  tree_->setMinimumSize(300, 300);
  label_ = new QLabel(this);
  auto* box = new QGroupBox(QStringLiteral("Показывать"), this);
  auto* box_layout = new QVBoxLayout(box);
  view_ = new QButtonGroup(this);
  auto* value = new QRadioButton(QStringLiteral("Значение"), box);
  auto* mark = new QRadioButton(QStringLiteral("МеткуВремени"), box);
  // The ids 0 and 1 are the values of editor_.c.view, so they must stay in step with it.
  view_->addButton(value, 0);
  view_->addButton(mark, 1);
  box_layout->addWidget(value);
  box_layout->addWidget(mark);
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

  if (language) language->TranslateComponent(this);

  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString&) {
            // The tree's ids are signed and the editor's unsigned; showEvent casts back, so
            // 4294967295 there is -1 in the tree.
            editor_.Selected(static_cast<uint32_t>(oid), name.toStdString());
            label_->setText(name);
            ok_->setEnabled(editor_.OkEnabled());
          });
  connect(ok_, &QPushButton::clicked, this, [this] {
    // checkedId() is -1 when no button is checked, which becomes 0, the value view.
    editor_.c.view = std::max(0, view_->checkedId());
    formula_ = QString::fromStdString(editor_.Compose());
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void RtdDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  editor_.Open(formula_.toStdString());
  label_->setText(QString::fromStdString(editor_.c.label));
  // button() returns null for an unknown id, so view must be 0 or 1 here.
  view_->button(editor_.c.view)->setChecked(true);
  ok_->setEnabled(editor_.OkEnabled());
  // The tree's settings, with the current parameter as its selection, are in place before Attach
  // is called.
  tree_->ViewRep = vgui::kParameterTree;
  tree_->ConfigEnable = 0;
  tree_->Selection = static_cast<qint32>(editor_.c.oid);
  tree_->Server = server_;
  tree_->Attach();
}

}  // namespace tavrin
