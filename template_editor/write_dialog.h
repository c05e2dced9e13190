// The write-back link dialog "WriteForm": the parameter the cells' values are written into
// (chosen in the object tree) and how many rows are read, up to the first empty cell or a fixed
// count. It shows and changes a WriteEditor (link_editors.h); after OK, LinkText() is the link.
#pragma once

#include <QDialog>

#include "template_editor/link_editors.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QSpinBox;

namespace vgui {
class TLanguage;
class TVolmoraView;
}  // namespace vgui

namespace tavrin {

class WriteDialog : public QDialog {
  Q_OBJECT

 public:
  WriteDialog(const QString& comment, const QString& server, QWidget* parent = nullptr,
              vgui::TLanguage* language = nullptr);
  const QString& LinkText() const { return link_; }

  vgui::TVolmoraView* Tree() const { return tree_; }
  QLabel* Label() const { return label_; }
  QButtonGroup* RowLim() const { return row_lim_; }
  QSpinBox* RowCnt() const { return row_cnt_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Ok();

  WriteEditor editor_;
  std::string comment_;
  QString server_;
  QString link_;
  vgui::TVolmoraView* tree_;
  QLabel* label_;
  QButtonGroup* row_lim_;
  QSpinBox* row_cnt_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace tavrin
