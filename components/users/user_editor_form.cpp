// The user editor's form (see user_editor_form.h).
#include "components/users/user_editor_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

#include "components/app/prompter.h"
#include "components/widgets/column_shares.h"

namespace vgui {

// What tells the two styles apart: captions, the rights boxes shown, where the short name and
// the active flag stand, and the share of the short name's column.
struct UserEditorForm::Texts {
  std::array<const char*, 4> columns;
  const char* name;
  const char* short_name;
  const char* password;
  bool short_name_first;
  const char* rights;
  // A box's index here is its number in the model, so captions must keep the model's order; a
  // shorter list shows only the first boxes.
  std::vector<const char*> boxes;
  const char* exist;
  bool exist_among_rights;
  std::array<const char*, 4> buttons;  // new, edit, save, cancel
  // FillList multiplies this by ten: 3 gives the column a share of 30, 2 gives 20.
  int short_name_tenths;
};

// Both tables are function statics, built on first use, so the returned reference stays valid
// after the call. The operator style takes its captions from RightsBoxes, in the model's order;
// the English one lists four boxes by hand.
const UserEditorForm::Texts& UserEditorForm::TextsOf(Style style) {
  static const Texts kOperator = [] {
    Texts t{{"Имя", "Сокр. имя", "ID", " "},
            "Имя",
            "Сокращённое имя",
            "Пароль",
            false,
            "Права пользователя",
            {},
            "Пользователь активен",
            false,
            {"Новый пользователь", "Редактирование", "Сохранить", "Отменить"},
            3};
    for (const RightsBox& box : RightsBoxes()) t.boxes.push_back(box.caption);
    return t;
  }();
  static const Texts kEnglishFourBoxes{{"Name", "NIC", "ID", " "},
                                       "User",
                                       "NIC",
                                       "Password",
                                       true,
                                       "User Rights",
                                       {"Edit configuration", "Edit users", "Edit shablon", "Run shablon"},
                                       "Exist",
                                       true,
                                       {"New user", "Edit", "Save", "Cancel"},
                                       2};
  return style == Style::kOperator ? kOperator : kEnglishFourBoxes;
}

// Each input handler passes the change to model_ and then refreshes the widgets from it, so the
// model decides what may be edited and saved. No users are read here; the owner calls Reload, as
// UserDialog does when shown.
UserEditorForm::UserEditorForm(Style style, SaveCheck may_save, QWidget* parent)
    : QWidget(parent), texts_(TextsOf(style)), may_save_(std::move(may_save)) {
  auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("UsrList"));
  list_->setRootIsDecorated(false);
  QStringList columns;
  for (const char* c : texts_.columns) columns << text(c);
  list_->setHeaderLabels(columns);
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
  if (texts_.short_name_first) form->addRow(text(texts_.short_name), short_name_);
  form->addRow(text(texts_.name), name_);
  if (!texts_.short_name_first) form->addRow(text(texts_.short_name), short_name_);
  form->addRow(text(texts_.password), password_);
  side->addLayout(form);

  auto* rights = new QGroupBox(text(texts_.rights), this);
  auto* rights_layout = new QVBoxLayout(rights);
  for (size_t i = 0; i < texts_.boxes.size(); ++i) {
    auto* box = new QCheckBox(text(texts_.boxes[i]), rights);
    // CB1 is model box 0, since CB0 names the active flag below.
    box->setObjectName(QStringLiteral("CB%1").arg(i + 1));
    boxes_.push_back(box);
    rights_layout->addWidget(box);
    connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
      // toggled also fires when ShowUser sets the box; without this return, showing a user would
      // be written back to the model as an edit.
      if (showing_) return;
      model_.SetBox(static_cast<int>(i), on);
      UpdateControls();
    });
  }
  side->addWidget(rights);
  exist_ = new QCheckBox(text(texts_.exist), this);
  exist_->setObjectName(QStringLiteral("CB0"));
  if (texts_.exist_among_rights) {
    rights_layout->addWidget(exist_);
  } else {
    side->addWidget(exist_);
  }

  auto* buttons = new QHBoxLayout;
  new_ = new QPushButton(text(texts_.buttons[0]), this);
  edit_ = new QPushButton(text(texts_.buttons[1]), this);
  save_ = new QPushButton(text(texts_.buttons[2]), this);
  cancel_ = new QPushButton(text(texts_.buttons[3]), this);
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
    // The stored value is the index in Rows(), not the place in the sorted list.
    model_.Select(item->data(0, Qt::UserRole).toInt());
    ShowUser();
  });
  // textEdited fires for typing only, not for setText, so the text fields need no showing_ check.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& value) {
    model_.SetName(value);
    // The list shows the row being edited, so it is rebuilt at every keystroke.
    FillList();
    UpdateControls();
  });
  connect(short_name_, &QLineEdit::textEdited, this, [this](const QString& value) {
    model_.SetShortName(value);
    FillList();
    UpdateControls();
  });
  connect(password_, &QLineEdit::textEdited, this, [this](const QString& value) {
    model_.SetPassword(value);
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
    // Works only after ShowUser has enabled the field, as a disabled widget takes no focus.
    name_->setFocus();
  });
  connect(save_, &QPushButton::clicked, this, &UserEditorForm::OnSave);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    model_.Cancel();
    // Typed values went into the model's rows, so the stored ones are read again.
    Reload();
  });
}

void UserEditorForm::Reload() {
  // A failed read is reported by Guard, and the form still shows the rows the model holds.
  Guard([this] { model_.Load(); });
  FillList();
  ShowUser();
  list_->setFocus();
}

void UserEditorForm::FillList() {
  list_->clear();
  // Before the first layout the viewport can be very narrow, hence the lower limit of 200.
  const int width = std::max(list_->viewport()->width(), 200);
  ShareColumns(list_, width, {50, texts_.short_name_tenths * 10, 20, 10});
  for (int row : model_.Order()) {
    const UserRow& r = model_.Rows()[static_cast<size_t>(row)];
    auto* item = new QTreeWidgetItem(list_, {r.name, r.short_name, r.id, r.exist});
    // With Rows() operator, admin, poller and Order() 1, 0, 2, the first item is admin and carries
    // 1.
    item->setData(0, Qt::UserRole, row);
    if (row == model_.Selected()) list_->setCurrentItem(item);
  }
}

void UserEditorForm::ShowUser() {
  showing_ = true;
  // Boxes beyond those shown stay untouched in the model: the four-box style leaves number 5,
  // polling, as it was, and Save still sends it.
  for (size_t i = 0; i < boxes_.size(); ++i) boxes_[i]->setChecked(model_.Boxes()[i]);
  exist_->setChecked(model_.Exist());
  short_name_->setText(model_.ShortName());
  name_->setText(model_.Name());
  showing_ = false;
  UpdateControls();
}

void UserEditorForm::UpdateControls() {
  const EditorControls c = model_.Controls();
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

void UserEditorForm::OnSave() {
  if (!model_.CanSave()) return;
  // The right is checked again when the user is written.
  if (!may_save_()) return;
  const auto result = model_.Save(add_user);
  // On refusal the model stays in its editing state and the password field keeps its text, so the
  // user can correct and save again.
  if (!result.ok) {
    ShowError(result.message);
    return;
  }
  // clear() does not fire textEdited, so this empties only the field; the model drops its own
  // password on a successful Save.
  password_->clear();
  CurrentPrompter().Message(QStringLiteral("User editor"), result.message);
  Reload();
}

}  // namespace vgui
