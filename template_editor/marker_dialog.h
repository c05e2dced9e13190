// The time marker dialog "Настройка метки времени": the marker's period (a code or a length in
// seconds), the question asked at generation, its name and the "do not ask" switch. It shows and
// changes a MarkerEditor (link_editors.h); after OK, LinkText() is the marker text, after
// Cancel it is empty.
#pragma once

#include <QDialog>
#include <vector>

#include "template_editor/link_editors.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vgui {
class TLanguage;
}

namespace tavrin {

class MarkerDialog : public QDialog {
  Q_OBJECT

 public:
  MarkerDialog(const QString& comment, const std::vector<vlinks::dtdef>& markers, QWidget* parent = nullptr,
               vgui::TLanguage* language = nullptr);
  const QString& LinkText() const { return link_; }

  QButtonGroup* TypeGroup() const { return type_; }
  QSpinBox* Seconds() const { return seconds_; }
  QLineEdit* Question() const { return question_; }
  QLineEdit* NameEdit() const { return name_; }
  QCheckBox* DontAsk() const { return dont_ask_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void Ok();

  MarkerEditor editor_;
  QString link_;
  QButtonGroup* type_;
  QSpinBox* seconds_;
  QLineEdit* question_;
  QLineEdit* name_;
  QCheckBox* dont_ask_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace tavrin
