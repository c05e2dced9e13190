// The completeness checker's window: the grid of stored values per device or parameter and day
// over the chosen depth, and the buttons that start the other tools for the selected row and day
// or write a poll job for the gaps. Logic lives in the plain classes beside it (row list,
// settings document, day counter, poll job, tool calls); the window wires them to its controls.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <optional>

#include "tools/Quendal/day_counts.h"
#include "tools/Quendal/row_list.h"
#include "tools/Quendal/tool_start.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace quendal {

class GridModel;

class QuendalWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `data_path`: the data folder (settings file, poll job, the programs started); `depth`: the
  // depth in days asked on the command line (nothing: the default 20; held within 1..198).
  explicit QuendalWindow(const QString& data_path, std::optional<int> depth = std::nullopt, QWidget* parent = nullptr);
  ~QuendalWindow() override;

  // The handlers, for the controls and tests.
  void BtFreshClick();
  void BtFreshDataClick();
  void DeptChange();
  void CbFullClick();
  void CbZipClick();
  void GrdSelectCell(int column, int row);
  void BtQuarvisClick();
  void BtPravikClick();
  void BtGorvanthClick();
  void BtXmlDevClick();
  void BtXmlAllClick();
  void BtVolmoraXmlClick();

  QString SettingsFile() const;
  QString PollJobFile() const;
  RowList& Rows() { return rows_; }
  DayCounter& Counter() { return counter_; }
  QTableView* Grid() const { return grid_; }
  GridModel* Model() const { return model_; }
  QSpinBox* Depth() const { return dept_; }
  QCheckBox* FullBox() const { return cb_full_; }
  QCheckBox* ZipBox() const { return cb_zip_; }
  QGroupBox* ActionBox() const { return gb_act_; }
  QPushButton* QuarvisButton() const { return bt_quarvis_; }
  QPushButton* PravikButton() const { return bt_pravik_; }
  QPushButton* GorvanthButton() const { return bt_gorvanth_; }
  QPushButton* XmlDevButton() const { return bt_xml_dev_; }
  QPushButton* XmlAllButton() const { return bt_xml_all_; }
  QString StatusText() const;
  // The selected grid row (from 1) and column (from 1), and list row.
  int SelectedRow() const { return sel_row_; }
  int SelectedColumn() const { return sel_col_; }
  int SelectedIndex() const { return sel_index_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Start();
  void Status(const QString& text);
  void Run(const ToolCall& call);
  void WriteJob(bool all);
  // The grid rows counted together: those the grid shows at once.
  void FitBatch();
  void ApplyZip();
  // The grid laid out anew (rows, mode or counts changed), the selected cell kept.
  void Relayout();

  QString data_path_;
  RowList rows_;
  DayCounter counter_{rows_};
  GridModel* model_;
  bool started_ = false;
  std::optional<int> asked_depth_;
  int sel_row_ = 1, sel_col_ = 1, sel_index_ = 0;
  bool select_events_ = false;

  QTableView* grid_;
  QSpinBox* dept_;
  QPushButton *bt_fresh_, *bt_fresh_data_, *bt_volmora_xml_;
  QCheckBox *cb_full_, *cb_zip_;
  QGroupBox* gb_act_;
  QPushButton *bt_quarvis_, *bt_pravik_, *bt_gorvanth_, *bt_xml_dev_, *bt_xml_all_;
};

}  // namespace quendal
