// The template editor's user editor (see editor_user_dialog.h).
#include "template_editor/editor_user_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/lang/tlanguage.h"
#include "platform/core/volmora.h"

namespace tavrin {

// The order is part of the meaning: a caption's index is the index passed to the model's SetBox,
// so swapping two captions would make a box grant a different right from the one it names.
const std::array<const char*, kEditorRightsBoxes>& EditorRightsCaptions() {
  static const std::array<const char*, kEditorRightsBoxes> captions = {"Edit configuration", "Edit users", "Edit shablon",
                                                                       "Run shablon"};
  return captions;
}

EditorUserDialog::EditorUserDialog(QWidget* parent, vgui::TLanguage* language) : QDialog(parent) {
  setObjectName(QStringLiteral("FormEditUsr"));
  setWindowTitle(QStringLiteral("Edit users"));
  auto* layout = new QHBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("NIC"), QStringLiteral("ID"), QStringLiteral(" ")});
  list_->header()->setStretchLastSection(false);
  layout->addWidget(list_, 3);

  auto* side = new QVBoxLayout;
  auto* form = new QFormLayout;
  short_name_ = new QLineEdit(this);
  name_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("NIC"), short_name_);
  form->addRow(QStringLiteral("User"), name_);
  form->addRow(QStringLiteral("Password"), password_);
  side->addLayout(form);
  auto* rights = new QGroupBox(QStringLiteral("User Rights"), this);
  auto* rights_layout = new QVBoxLayout(rights);
  for (int i = 0; i < kEditorRightsBoxes; ++i) {
    auto* box = new QCheckBox(QString::fromLatin1(EditorRightsCaptions()[static_cast<size_t>(i)]), rights);
    // Names count from 1, so box 0 is CB1 and box 3 is CB4; CB0 is the Exist box below.
    box->setObjectName(QStringLiteral("CB%1").arg(i + 1));
    boxes_[static_cast<size_t>(i)] = box;
    rights_layout->addWidget(box);
    // The editor's box i is the shell model's box i (configuration, users, templates, reports).
    connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
      // toggled also fires when ShowUser calls setChecked. Without this test, merely showing a
      // user would write the boxes back into the model as edits.
      if (showing_) return;
      model_.SetBox(i, on);
      UpdateControls();
    });
  }
  exist_ = new QCheckBox(QStringLiteral("Exist"), rights);
  exist_->setObjectName(QStringLiteral("CB0"));
  rights_layout->addWidget(exist_);
  side->addWidget(rights);
  auto* buttons = new QHBoxLayout;
  new_ = new QPushButton(QStringLiteral("New user"), this);
  edit_ = new QPushButton(QStringLiteral("Edit"), this);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  for (QPushButton* b : {new_, edit_, save_, cancel_}) buttons->addWidget(b);
  side->addLayout(buttons);
  side->addStretch(1);
  layout->addLayout(side, 2);

  // Comes after the last widget is made, so that the whole form is there to be translated.
  if (language) language->TranslateComponent(this);

  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    // The item carries its index in the model's Rows(), which need not be its position in the
    // list, as the list follows Order().
    model_.Select(item->data(0, Qt::UserRole).toInt());
    ShowUser();
  });
  // textEdited fires for typing only, not for setText, so the text fields need no showing_ test.
  // The list is rebuilt on each keystroke to show the new name in its row.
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
  // The list has no password column, so only the buttons need refreshing.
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
    // Must follow ShowUser, which fills the field from the model and enables the controls; a
    // disabled field could not take the focus. clear() emits no textEdited, so the model is not
    // told of it.
    name_->clear();
    name_->setFocus();
  });
  connect(save_, &QPushButton::clicked, this, &EditorUserDialog::OnSave);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Reload then reads the users again and redraws both halves of the form.
    model_.Cancel();
    Reload();
  });
}

void EditorUserDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Reload();
}

// The model is loaded first because the list and the fields are both drawn from it. Runs at each
// show, after Cancel and after a successful save.
void EditorUserDialog::Reload() {
  vgui::Guard([this] { model_.Load(); });
  FillList();
  ShowUser();
  list_->setFocus();
}

void EditorUserDialog::FillList() {
  list_->clear();
  // The floor of 200 keeps the columns usable while the viewport is still narrow. The tenths add
  // up to 10: a width of 500 gives 250, 100, 100 and 50.
  const int width = std::max(list_->viewport()->width(), 200);
  const int tenths[] = {5, 2, 2, 1};
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, width * tenths[c] / 10);
  for (int row : model_.Order()) {
    const stavlin::UserRow& r = model_.Rows()[static_cast<size_t>(row)];
    auto* item = new QTreeWidgetItem(list_, {r.name, r.short_name, r.id, r.exist});
    // The row index stored here is what the click handler passes to Select.
    item->setData(0, Qt::UserRole, row);
    // Clearing the list lost the current item, so it is set again from the model. This emits no
    // itemClicked and so does not lead back into Select.
    if (row == model_.Selected()) list_->setCurrentItem(item);
  }
}

// Copies the selected user from the model into the form. The password field is left alone, as
// there is no stored password to show.
void EditorUserDialog::ShowUser() {
  showing_ = true;
  for (int i = 0; i < kEditorRightsBoxes; ++i) boxes_[static_cast<size_t>(i)]->setChecked(model_.Boxes()[static_cast<size_t>(i)]);
  exist_->setChecked(model_.Exist());
  short_name_->setText(model_.ShortName());
  name_->setText(model_.Name());
  showing_ = false;
  // Called once the flag is down, since the box handlers that would have refreshed the controls
  // returned early.
  UpdateControls();
}

void EditorUserDialog::UpdateControls() {
  // The model alone decides what is usable; call this after any change that may alter its state.
  // The text fields, Exist and the rights boxes are switched together.
  const stavlin::EditorControls c = model_.Controls();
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

// Nothing is written unless the model is ready and the core still grants rtUsers. Each refusal
// returns before Reload, so the user's entries stay in the form.
void EditorUserDialog::OnSave() {
  if (!model_.CanSave()) return;
  // The right is asked of the core again when the user is written.
  if ((GetRights("", 1, rtUsers) & rtUsers) != rtUsers) {
    vgui::ShowError(QStringLiteral("No right to edit users"));
    return;
  }
  // add_user is read at the moment of saving, so a replacement set after construction takes
  // effect.
  const auto result = model_.Save(add_user);
  if (!result.ok) {
    vgui::ShowError(result.message);
    return;
  }
  // Reload does not touch the password field, so without this the typed password would remain for
  // the next user edited.
  password_->clear();
  vgui::CurrentPrompter().Message(QStringLiteral("User editor"), result.message);
  Reload();
}

}  // namespace tavrin
