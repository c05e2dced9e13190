// The parameter link dialog "Привязка ячейки к параметру БД Volmora": the parameter tree, the
// FROM and TO markers with their shifts, what the cell shows, what it shows without data, the
// aggregation, and the run-of-cells choices. It shows and changes a ParamLinkEditor
// (param_link.h); after OK, LinkText() is the link to write as the cell's comment.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <vector>

#include "appbase/template_links/time_marker.h"
#include "template_editor/param_link.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vgui {
class TFloatSpinEdit;
class TLanguage;
class TVolmoraView;
}  // namespace vgui

namespace tavrin {

class ParamLinkDialog : public QDialog {
  Q_OBJECT

 public:
  // `comment` is the active cell's comment, `markers` the template's time markers, `server`
  // the template's server; `language` translates the form when given.
  ParamLinkDialog(const QString& comment, const std::vector<vlinks::dtdef>& markers, const QString& server,
                  QWidget* parent = nullptr, vgui::TLanguage* language = nullptr);

  // The composed link (after OK).
  const QString& LinkText() const { return link_; }
  ParamLinkEditor& Editor() { return editor_; }

  vgui::TVolmoraView* Tree() const { return tree_; }
  QLabel* Label() const { return label_; }
  QComboBox* FromBox() const { return from_; }
  QComboBox* ToBox() const { return to_; }
  QSpinBox* FromShift() const { return from_shift_; }
  QSpinBox* ToShift() const { return to_shift_; }
  QButtonGroup* ViewGroup() const { return view_; }
  QButtonGroup* IfNoGroup() const { return ifno_; }
  QLineEdit* IfNoText() const { return ifno_text_; }
  QCheckBox* AggregateBox() const { return aggregate_; }
  QComboBox* PeriodBox() const { return period_; }
  QComboBox* FunctionBox() const { return function_; }
  vgui::TFloatSpinEdit* KoefEdit() const { return koef_; }
  QButtonGroup* OrderGroup() const { return order_; }
  QCheckBox* MultiLineBox() const { return multiline_; }
  QCheckBox* SplitBox() const { return split_; }
  QSpinBox* SplitCount() const { return split_count_; }
  QSpinBox* MaxCnt() const { return maxcnt_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Show();          // the editor's values into the controls
  void UpdateEnabled();  // the dependent controls and OK
  void ChooseColor();
  void Ok();

  ParamLinkEditor editor_;
  QString server_;
  QString link_;
  vgui::TVolmoraView* tree_;
  QLabel* label_;
  QComboBox* from_;
  QComboBox* to_;
  QSpinBox* from_shift_;
  QSpinBox* to_shift_;
  QButtonGroup* view_;
  QButtonGroup* ifno_;
  QLineEdit* ifno_text_;
  QPushButton* color_;
  QCheckBox* aggregate_;
  QComboBox* period_;
  QComboBox* function_;
  vgui::TFloatSpinEdit* koef_;
  QButtonGroup* order_;
  QCheckBox* multiline_;
  QCheckBox* split_;
  QSpinBox* split_count_;
  QSpinBox* maxcnt_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// A 0x00BBGGRR colour as Qt's colour and back.
QColor ColorOfRef(int ref);
int RefOfColor(const QColor& color);

}  // namespace tavrin
