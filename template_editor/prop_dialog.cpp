// The property link dialog (see prop_dialog.h).
#include "template_editor/prop_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/lang/tlanguage.h"
#include "template_editor/config_reads.h"

namespace tavrin {

// Drives the choice of a device and one of its properties, and supplies the reads behind it. The
// source returned here holds its own copy of the server name in each function, so it can outlive
// the argument. Showing the dialog loads the stored comment into editor_; after that a combo
// signal goes to editor_, and ShowKeys and ShowValue copy editor_.c back into the controls. The
// filling_ flag is shared by these steps and mutes the combo signals while the lists are rebuilt.
PropSource ConfigPropSource(const QString& server) {
  PropSource s;
  s.devices = [server] {
    std::vector<PropDevice> list;
    for (const DeviceEntry& d : ReadPropertyDevices(server)) list.push_back({d.dev_id, d.name, d.serial});
    return list;
  };
  s.serial = [server](int dev_id) { return ReadDeviceSerial(server, dev_id); };
  s.properties = [server](int dev_id) { return ReadDeviceProperties(server, dev_id); };
  s.comment = [server](const std::string& key) { return ReadPropertyComment(server, key); };
  return s;
}

PropDialog::PropDialog(const QString& comment, const QString& server, QWidget* parent, vgui::TLanguage* language)
    : QDialog(parent), editor_(ConfigPropSource(server)), comment_(comment.toStdString()) {
  setObjectName(QStringLiteral("DevProp"));
  setWindowTitle(QStringLiteral("Чтение свойства устройства"));
  devices_ = new QComboBox(this);
  keys_ = new QComboBox(this);
  value_ = new QLabel(this);
  comment_label_ = new QLabel(QStringLiteral("Описание свойства"), this);
  comment_label_->setWordWrap(true);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  ok_->setDefault(true);
  auto* main = new QVBoxLayout(this);
  main->addWidget(new QLabel(QStringLiteral("Укажите устройство:"), this));
  main->addWidget(devices_);
  main->addWidget(new QLabel(QStringLiteral("Выберите свойство устройства:"), this));
  main->addWidget(keys_);
  main->addWidget(value_);
  main->addWidget(comment_label_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  main->addLayout(buttons);

  if (language) language->TranslateComponent(this);

  connect(devices_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // clear(), addItem() and setCurrentIndex() emit this signal too. Without the check, a refill
    // would pass editor_ indexes that the user did not choose.
    if (filling_) return;
    vgui::Guard([&] { editor_.DeviceChanged(index); });
    ShowKeys();
  });
  connect(keys_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (filling_) return;
    vgui::Guard([&] { editor_.KeyChanged(index); });
    ShowValue();
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    // Stored before accept() so that LinkText() is ready when the dialog closes. Cancel leaves
    // link_ as it was, empty if OK was never pressed.
    link_ = QString::fromStdString(editor_.Compose());
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void PropDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  vgui::Guard([&] { editor_.Open(comment_); });
  // Adding the first item to an empty combo makes it current. With device_index 2, editor_ would
  // otherwise be told of device 0 and then of device 2.
  filling_ = true;
  devices_->clear();
  for (const std::string& item : editor_.c.device_items) devices_->addItem(QString::fromStdString(item));
  devices_->setCurrentIndex(editor_.c.device_index);
  filling_ = false;
  ShowKeys();
}

void PropDialog::ShowKeys() {
  filling_ = true;
  keys_->clear();
  for (const std::string& item : editor_.c.key_items) keys_->addItem(QString::fromStdString(item));
  keys_->setCurrentIndex(editor_.c.key_index);
  // filling_ is a plain flag, not a counter, so fills must not nest: showEvent lowers it before
  // calling here. ShowValue sets only labels and needs no muting.
  filling_ = false;
  ShowValue();
}

void PropDialog::ShowValue() {
  value_->setText(QString::fromStdString(editor_.c.value_label));
  comment_label_->setText(QString::fromStdString(editor_.c.comment_label));
}

}  // namespace tavrin
