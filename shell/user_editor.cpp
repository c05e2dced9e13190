// The user editor (see user_editor.h).
#include "shell/user_editor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "platform/core/volmora.h"

namespace stavlin {

UserEditor::UserEditor(ShellHost& host, QWidget* parent) : ShellChild(host, parent) {
  setObjectName(QStringLiteral("FormEditUsr"));
  setWindowTitle(QStringLiteral("Редактирование пользователей"));
  auto* layout = new QHBoxLayout(this);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("UsrList"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels(
      {QStringLiteral("Имя"), QStringLiteral("Сокр. имя"), QStringLiteral("ID"), QStringLiteral(" ")});
  list_->header()->setStretchLastSection(false);
  layout->addWidget(list_, 3);

  auto* side = new QVBoxLayout;
  auto* form = new QFormLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("Edit2"));
  short_name_ = new QLineEdit(this);
  short_name_->setObjectName(QStringLiteral("Edit1"));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("Edit3"));
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Имя"), name_);
  form->addRow(QStringLiteral("Сокращённое имя"), short_name_);
  form->addRow(QStringLiteral("Пароль"), password_);
  side->addLayout(form);

  auto* rights = new QGroupBox(QStringLiteral("Права пользователя"), this);
  auto* rights_layout = new QVBoxLayout(rights);
  for (int i = 0; i < kRightsBoxes; ++i) {
    boxes_[i] = new QCheckBox(QString::fromUtf8(RightsBoxes()[i].caption), rights);
    boxes_[i]->setObjectName(QStringLiteral("CB%1").arg(i + 1));
    rights_layout->addWidget(boxes_[i]);
    connect(boxes_[i], &QCheckBox::toggled, this, [this, i](bool on) {
      if (showing_) return;
      model_.SetBox(i, on);
      UpdateControls();
    });
  }
  side->addWidget(rights);
  exist_ = new QCheckBox(QStringLiteral("Пользователь активен"), this);
  exist_->setObjectName(QStringLiteral("CB0"));
  side->addWidget(exist_);

  auto* buttons = new QHBoxLayout;
  new_ = new QPushButton(QStringLiteral("Новый пользователь"), this);
  edit_ = new QPushButton(QStringLiteral("Редактирование"), this);
  save_ = new QPushButton(QStringLiteral("Сохранить"), this);
  cancel_ = new QPushButton(QStringLiteral("Отменить"), this);
  new_->setObjectName(QStringLiteral("BtNew"));
  edit_->setObjectName(QStringLiteral("BtEdit"));
  save_->setObjectName(QStringLiteral("BtSave"));
  cancel_->setObjectName(QStringLiteral("BtCancel"));
  for (QPushButton* b : {new_, edit_, save_, cancel_}) buttons->addWidget(b);
  side->addLayout(buttons);
  side->addStretch(1);
  layout->addLayout(side, 2);

  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    model_.Select(item->data(0, Qt::UserRole).toInt());
    ShowUser();
  });
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.SetName(text);
    FillList();
    UpdateControls();
  });
  connect(short_name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.SetShortName(text);
    FillList();
    UpdateControls();
  });
  connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.SetPassword(text);
    UpdateControls();
  });
  connect(exist_, &QCheckBox::toggled, this, [this](bool on) {
    if (showing_) return;
    model_.SetExist(on);
    FillList();
  });
  connect(edit_, &QPushButton::clicked, this, [this] {
    model_.Edit();
    UpdateControls();
  });
  connect(new_, &QPushButton::clicked, this, [this] {
    model_.New();
    FillList();
    ShowUser();
    name_->setFocus();
  });
  connect(save_, &QPushButton::clicked, this, &UserEditor::OnSave);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    model_.Cancel();
    Reload();
  });
  Reload();
}

bool UserEditor::RightsChanged(int rights) { return (rights & rtUsers) != 0; }

void UserEditor::Reload() {
  vgui::Guard([this] { model_.Load(); });
  FillList();
  ShowUser();
  list_->setFocus();
}

void UserEditor::FillList() {
  list_->clear();
  int width = std::max(list_->viewport()->width(), 200);
  const int tenths[] = {5, 3, 2, 1};
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, width * tenths[c] / 10);
  for (int row : model_.Order()) {
    const UserRow& r = model_.Rows()[row];
    auto* item = new QTreeWidgetItem(list_, {r.name, r.short_name, r.id, r.exist});
    item->setData(0, Qt::UserRole, row);
    if (row == model_.Selected()) list_->setCurrentItem(item);
  }
}

void UserEditor::ShowUser() {
  showing_ = true;
  for (int i = 0; i < kRightsBoxes; ++i) boxes_[i]->setChecked(model_.Boxes()[i]);
  exist_->setChecked(model_.Exist());
  short_name_->setText(model_.ShortName());
  name_->setText(model_.Name());
  showing_ = false;
  UpdateControls();
}

void UserEditor::UpdateControls() {
  EditorControls c = model_.Controls();
  list_->setEnabled(c.list);
  for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(short_name_), static_cast<QWidget*>(password_),
                     static_cast<QWidget*>(exist_)}) {
    w->setEnabled(c.fields);
  }
  for (QCheckBox* b : boxes_) b->setEnabled(c.fields);
  save_->setEnabled(c.save);
  cancel_->setEnabled(c.cancel);
  new_->setEnabled(c.new_user);
  edit_->setEnabled(c.edit);
}

void UserEditor::OnSave() {
  if (!model_.CanSave()) return;
  // The right is checked again when the user is written.
  if (!host_.RequireRight(rtUsers, QStringLiteral("Нет прав администрирования пользователей"))) return;
  auto result = model_.Save(add_user);
  if (!result.ok) {
    vgui::ShowError(result.message);
    return;
  }
  password_->clear();
  vgui::CurrentPrompter().Message(QStringLiteral("User editor"), result.message);
  Reload();
}

}  // namespace stavlin
