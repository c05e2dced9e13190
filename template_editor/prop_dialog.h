// The property link dialog "Чтение свойства устройства": a device and one of its properties,
// with the property's current value and description. It shows and changes a PropEditor
// (link_editors.h) that reads the configuration of the template's server; after OK,
// LinkText() is the link.
#pragma once

#include <QDialog>
#include <memory>

#include "template_editor/link_editors.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace vgui {
class TLanguage;
}

namespace tavrin {

// The property dialog's reads from the configuration of `server`.
PropSource ConfigPropSource(const QString& server);

class PropDialog : public QDialog {
  Q_OBJECT

 public:
  PropDialog(const QString& comment, const QString& server, QWidget* parent = nullptr,
             vgui::TLanguage* language = nullptr);
  const QString& LinkText() const { return link_; }

  QComboBox* Devices() const { return devices_; }
  QComboBox* Keys() const { return keys_; }
  QLabel* ValueLabel() const { return value_; }
  QLabel* CommentLabel() const { return comment_label_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowKeys();
  void ShowValue();

  PropEditor editor_;
  std::string comment_;
  QString link_;
  bool filling_ = false;
  QComboBox* devices_;
  QComboBox* keys_;
  QLabel* value_;
  QLabel* comment_label_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace tavrin
