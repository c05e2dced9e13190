// The trend viewer's main window (TQuarvis): the depth and the span on top, the object tree on
// the left, the value list of the parameter picked last on the right (read only as it is scrolled
// to), and the list of picked parameters at the bottom with the exports, the reports, the chart,
// the recalculation and the starts of the meter reader and the manual input.
//
// The steps of each command are the window's public methods, so that tests drive them without
// clicking; the reads, files and documents they make are the plain modules of this folder.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "components/data/tvolmora.h"
#include "components/jobs/background_job.h"
#include "tools/Quarvis/listed_parameters.h"
#include "tools/Quarvis/value_rows.h"
#include "tools/Quarvis/viewer_settings.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QTreeWidget;
class QWindow;

namespace vgui {
class PrintDocument;
class TVolmoraView;
}

namespace vsheet {
class Spreadsheet;
class xOffice;
}

namespace quarvis {

class ChartWindow;
class ValueModel;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(const StartKeys& keys, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start: the databases, the core's build, the settings, the tree. False when the program
  // must end (with the box already shown, or silently when the databases cannot be used).
  bool Start();

  // ---- Commands ----
  // A parameter chosen in the tree (or a base parameter): it is listed and its values shown.
  void Pick(qint32 oid, const QString& name, const QString& server);
  // The focus moved in the tree.
  void Focused(qint32 oid, qint32 event);
  // Keys handed over by another program to the running viewer: the tree moves to the OID= as
  // at the start.
  void Reopen(const StartKeys& keys);
  // The depth list's choice sets the span.
  void ApplyDepth();
  // "Ручной опрос": the meter reader for the device of the focused parameter.
  void ManualPoll();
  // Popup of the parameter list for entry `entry`: the items' states and captions.
  void PreparePopup(int entry);
  // "Refresh" of the parameter list: the recalculation job of the entry (in the background).
  void Recalculate(int entry);
  // "Refresh" of the value list: the recalculation of value row `row`.
  void RecalculateRow(int row);
  // "Редактировать": the manual input for a manual-input parameter.
  void Edit(int entry);
  // "Показать базовые параметры": the base parameters are picked one after another.
  void ShowBaseParameters(int entry);
  // "Убрать из списка", "Очистить список", double click.
  void Remove(int entry);
  void ClearList();
  void FindInTree(int entry);
  // "<-->" and "V".
  void ScaleColumns();
  void ToEnd();
  // "CSV": asks for the file; ExportCsvTo writes it. True when written.
  void ExportCsv();
  bool ExportCsvTo(const QString& file);
  // "XLS": a new workbook filled by a headless Calc, saved into <DataPath>/Reports and shown in
  // Calc's own window on a display (else the operator is told where it was saved);
  // ExportWorkbookTo fills and saves `book` as `file`. True when written.
  void ExportWorkbook();
  bool ExportWorkbookTo(vsheet::Spreadsheet& book, const QString& file);
  // "Сводная таблица", "Print", "График", "Сводный график".
  void ShowPivot();
  void Print(int entry);
  void Chart(int entry);
  void ChartAll();
  // Keeps the settings text (at close).
  void SaveSettings();

  // How reports and the chart are shown (a modal preview and a modal window unless a test sets
  // others).
  std::function<void(vgui::PrintDocument&)> show_report;
  std::function<void(ChartWindow&)> show_chart;

  // ---- State for tests ----
  const ParameterList& Parameters();
  ValueRows& Rows() { return rows_; }
  ValueModel* Model() const { return model_; }
  QTableView* ValueList() const { return values_; }
  QTreeWidget* ParameterView() const { return params_; }
  vgui::TVolmoraView* Tree() const { return tree_; }
  QComboBox* Depth() const { return depth_; }
  QDateTimeEdit* From() const { return dt1_; }
  QDateTimeEdit* To() const { return dt2_; }
  QCheckBox* NoInfo() const { return noinfo_; }
  QPushButton* PollButton() const { return pravik_; }
  QMenu* ParameterMenu() const { return popup1_; }
  ChartWindow* Charts() const { return chart_; }
  vgui::BackgroundJob& RecalcJob() { return recalc_; }
  const QString& Site() const { return site_; }
  const std::vector<double>& Shares() const { return shares_; }

 signals:
  // The recalculation job ended with the core's completion code.
  void Recalculated(int code);
  // The values of the shown parameter were counted.
  void Counted(int count);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildTop();
  QWidget* BuildBottom();
  void ConnectCommands();
  // The selected entry of the parameter list (-1 none).
  int Selected() const;
  void SetRowCaption(int entry);
  // The value list's columns by their shares of its width (equal until "<-->"), the value column
  // at least as wide as the widest value text shown since the pick.
  void FitValueColumns();
  void FollowHandle();
  // Starts a program of the system with arguments; a failure is shown.
  void StartProgram(const QString& program, const QStringList& arguments);
  // The base parameters' ids of an entry.
  std::vector<uint32_t> BaseIds(const objinf& entry);
  void ShowValues(bool columns);
  void SyncShown();
  // Counts the shown parameter's values on a connection of its own.
  void CountInBackground(const QString& server, uint32_t oid, uint32_t from, uint32_t to);

  StartKeys keys_;
  bool from_given_ = false, to_given_ = false;
  QString data_path_;
  QString site_ = QStringLiteral("Volmora");
  int build_ = 0;
  int use_zul_ = 0;
  QString current_server_;
  uint32_t focused_ = 0;
  int shown_ = -1;            // the entry whose values the value list shows
  uint64_t picks_ = 0;        // the picks so far (each listed entry's number)
  uint32_t shown_oid_ = 0;    // its ObjId (the list's Tag)
  std::vector<double> shares_ = std::vector<double>(4, 0.0);
  int value_width_ = 0;       // the width the widest value text shown since the pick needs

  ParameterList list_;
  ValueRows rows_;
  vgui::TVolmora volmora1_, volmora2_, volmora3_;
  vgui::BackgroundJob recalc_;
  std::unique_ptr<vgui::BackgroundJob> count_;
  std::unique_ptr<vsheet::xOffice> office_;
  ChartWindow* chart_ = nullptr;
  QWindow* over_ = nullptr;  // the window of HANDLE

  QComboBox* depth_;
  QDateTimeEdit* dt1_;
  QDateTimeEdit* dt2_;
  QPushButton* pravik_;
  QPushButton* end_;
  QPushButton* size_;
  QCheckBox* noinfo_;
  QSplitter* split_;
  vgui::TVolmoraView* tree_;
  QTableView* values_;
  ValueModel* model_;
  QTreeWidget* params_;
  QMenu* popup1_;
  QMenu* popup2_;
  QAction* n1_;
  QAction* print1_;
  QAction* refresh1_;
  QAction* edit1_;
  QAction* n2_;
  QAction* n3_;
};

}  // namespace quarvis
