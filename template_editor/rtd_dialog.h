// The RTD cell formula dialog "Выбор параметра RTD-функции": the parameter (chosen in the object
// tree) and whether the cell shows its value or its time mark. It shows and changes an
// RtdEditor (link_editors.h); after OK, Formula() is the cell's new formula.
#pragma once

#include <QDialog>

#include "template_editor/link_editors.h"

class QButtonGroup;
class QLabel;
class QPushButton;

namespace vgui {
class TLanguage;
class TVolmoraView;
}  // namespace vgui

namespace tavrin {

class RtdDialog : public QDialog {
  Q_OBJECT

 public:
  RtdDialog(const QString& formula, const QString& server, QWidget* parent = nullptr,
            vgui::TLanguage* language = nullptr);
  const QString& Formula() const { return formula_; }

  vgui::TVolmoraView* Tree() const { return tree_; }
  QLabel* Label() const { return label_; }
  QButtonGroup* ViewGroup() const { return view_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  RtdEditor editor_;
  QString formula_;
  QString server_;
  vgui::TVolmoraView* tree_;
  QLabel* label_;
  QButtonGroup* view_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace tavrin
