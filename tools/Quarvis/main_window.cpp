// The trend viewer's main window: its layout, its start and its geometry (see main_window.h).
#include "tools/Quarvis/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <numeric>

#include "components/app/prompter.h"
#include "components/data/unit_routines.h"
#include "components/print/print_document.h"
#include "components/tree/tree_node.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "report_generator/spreadsheet/office.h"
#include "tools/Quarvis/chart_window.h"
#include "tools/Quarvis/value_model.h"
#include "tools/Quarvis/value_texts.h"

namespace quarvis {
namespace {

// The message in Start() spells this number out in its text, so the two must change together.
constexpr int kCoreBuildNeeded = 9104;
// The parameter list's columns and their shares of its width, in percent.
constexpr struct {
  // UTF-8 text, decoded with fromUtf8 when the header is made. The percentages add up to 100, so
  // the columns fill the list.
  const char* caption;
  int percent;
} kParameterColumns[] = {{"Параметр", 44}, {"Сервер", 10}, {"Размерность", 8}, {"От:", 15}, {"До:", 15}, {"Количество", 8}};

// The callbacks of the two start-up enumerations: the record's text; one record each is enough.
int TakeRecord(const char* record, void* context) {
  *static_cast<QString*>(context) = QString::fromUtf8(record);
  return 0;
}

}  // namespace

// Only builds the widgets and their connections. Settings, core data and the tree's contents come
// in Start(), which can still refuse to run.
MainWindow::MainWindow(const StartKeys& keys, QWidget* parent) : QWidget(parent), keys_(keys) {
  setObjectName(QStringLiteral("Quarvis"));
  setWindowTitle(QStringLiteral("Volmora DB viewer"));
  resize(1100, 720);
  from_given_ = keys.from.has_value();
  to_given_ = keys.to.has_value();
  auto* top = new QVBoxLayout(this);
  top->addWidget(BuildTop());
  split_ = new QSplitter(Qt::Horizontal, this);
  tree_ = new vgui::TVolmoraView(split_);
  tree_->setObjectName(QStringLiteral("VolmoraView1"));
  values_ = new QTableView(split_);
  values_->setObjectName(QStringLiteral("ListView1"));
  values_->setShowGrid(true);
  values_->setSelectionBehavior(QAbstractItemView::SelectRows);
  values_->setSelectionMode(QAbstractItemView::SingleSelection);
  values_->verticalHeader()->setVisible(false);
  values_->verticalHeader()->setDefaultSectionSize(values_->fontMetrics().height() + 4);
  values_->setContextMenuPolicy(Qt::CustomContextMenu);
  QPalette yellow = values_->palette();
  yellow.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xC0));
  values_->setPalette(yellow);
  model_ = new ValueModel(this);
  values_->setModel(model_);
  auto* cells = new ValueCells(values_);
  values_->setItemDelegateForColumn(kValueColumn, cells);
  // Widened after the painting that found a value text wider than its column.
  connect(cells, &ValueCells::TooNarrow, this, [this](int, int width) {
    // The column only grows here: a narrower text reported later does not shrink it, which keeps
    // the layout from jumping while the list scrolls.
    if (width <= value_width_) return;
    value_width_ = width;
    FitValueColumns();
  }, Qt::QueuedConnection);
  // Fixes the order, tree first and values second, on which the sizes set in resizeEvent() rely.
  split_->addWidget(tree_);
  split_->addWidget(values_);
  top->addWidget(split_, 3);
  top->addWidget(BuildBottom(), 2);
  // Comes last because it connects widgets and actions that the two Build methods create.
  ConnectCommands();
}

MainWindow::~MainWindow() {
  // The tree and the model are children, which the base class deletes only after this class's
  // members are gone. Both are therefore released here, while those members still exist.
  tree_->Detach();
  model_->Show(nullptr, nullptr, false);
}

QWidget* MainWindow::BuildTop() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("PanelTop"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  depth_ = new QComboBox(panel);
  depth_->setObjectName(QStringLiteral("CB_Depth"));
  depth_->setToolTip(QStringLiteral("Глубина выборки данных"));
  dt1_ = new QDateTimeEdit(panel);
  dt1_->setObjectName(QStringLiteral("DT1"));
  dt1_->setCalendarPopup(true);
  dt1_->setToolTip(QStringLiteral("Начало выборки"));
  dt2_ = new QDateTimeEdit(panel);
  dt2_->setObjectName(QStringLiteral("DT2"));
  dt2_->setCalendarPopup(true);
  dt2_->setToolTip(QStringLiteral("Конец выборки"));
  pravik_ = new QPushButton(QStringLiteral("Ручной опрос"), panel);
  pravik_->setObjectName(QStringLiteral("BtPravik"));
  pravik_->setToolTip(QStringLiteral("Ручной опрос"));
  pravik_->setEnabled(false);
  end_ = new QPushButton(QStringLiteral("V"), panel);
  end_->setObjectName(QStringLiteral("ButtEnd"));
  end_->setToolTip(QStringLiteral("В конец списка"));
  size_ = new QPushButton(QStringLiteral("<-->"), panel);
  size_->setObjectName(QStringLiteral("ButtSize"));
  size_->setToolTip(QStringLiteral("Масштабировать список"));
  noinfo_ = new QCheckBox(QStringLiteral("Noinfo"), panel);
  noinfo_->setObjectName(QStringLiteral("CB_Noinfo"));
  noinfo_->setChecked(true);
  noinfo_->setToolTip(QStringLiteral("Показывать отсутствующие данные "));
  row->addWidget(depth_);
  row->addWidget(new QLabel(QStringLiteral("или С"), panel));
  row->addWidget(dt1_);
  row->addWidget(new QLabel(QStringLiteral("по"), panel));
  row->addWidget(dt2_);
  row->addWidget(pravik_);
  row->addStretch(1);
  row->addWidget(noinfo_);
  row->addSpacing(5);
  row->addWidget(end_);
  row->addSpacing(5);
  row->addWidget(size_);
  return panel;
}

QWidget* MainWindow::BuildBottom() {
  auto* panel = new QWidget(this);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  params_ = new QTreeWidget(panel);
  params_->setObjectName(QStringLiteral("ListView2"));
  params_->setRootIsDecorated(false);
  params_->setContextMenuPolicy(Qt::CustomContextMenu);
  // With cell editing off, a double click is left to its own handler, which finds the parameter in
  // the tree.
  params_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QStringList captions;
  for (const auto& c : kParameterColumns) captions << QString::fromUtf8(c.caption);
  params_->setHeaderLabels(captions);
  QPalette aqua = params_->palette();
  aqua.setColor(QPalette::Base, QColor(0x00, 0xFF, 0xFF));
  params_->setPalette(aqua);
  column->addWidget(params_, 1);
  auto* buttons = new QHBoxLayout;
  const struct {
    const char* name;
    const char* caption;
    const char* hint;
    void (MainWindow::*command)();
  } kButtons[] = {
      {"Button1", "Сводная таблица", "", &MainWindow::ShowPivot},
      {"btFlash", "Сводный график", "Просмотр в графическом виде", &MainWindow::ChartAll},
      {"Button3", "CSV", "Экспорт выбранных значений в CSV-формат", &MainWindow::ExportCsv},
      {"Button4", "XLS", "Экспорт выбранных значений в Excel", &MainWindow::ExportWorkbook},
      {"Button2", "Очистить список", "", &MainWindow::ClearList},
  };
  for (const auto& b : kButtons) {
    auto* button = new QPushButton(QString::fromUtf8(b.caption), panel);
    button->setObjectName(QString::fromLatin1(b.name));
    if (*b.hint != '\0') button->setToolTip(QString::fromUtf8(b.hint));
    // The command is copied into the lambda, since the table of buttons is a local that is gone
    // when a click arrives. The focus then returns to the list for the next keystroke.
    connect(button, &QPushButton::clicked, this, [this, command = b.command] {
      (this->*command)();
      params_->setFocus();
    });
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);

  // These actions are made once and kept as members, so the menu handler can tell the choice by
  // comparing pointers.
  popup1_ = new QMenu(this);
  popup1_->setObjectName(QStringLiteral("PopupMenu1"));
  n1_ = popup1_->addAction(QStringLiteral("График"));
  n1_->setObjectName(QStringLiteral("N1"));
  n1_->setToolTip(QStringLiteral("Показать в виде графика"));
  print1_ = popup1_->addAction(QStringLiteral("Print"));
  print1_->setObjectName(QStringLiteral("Print1"));
  refresh1_ = popup1_->addAction(QStringLiteral("Refresh"));
  refresh1_->setObjectName(QStringLiteral("Refresh1"));
  edit1_ = popup1_->addAction(QStringLiteral("Редактировать"));
  edit1_->setObjectName(QStringLiteral("Edit1"));
  n2_ = popup1_->addAction(QStringLiteral("Убрать из списка"));
  n2_->setObjectName(QStringLiteral("N2"));
  n3_ = popup1_->addAction(QStringLiteral("Показать базовые параметры"));
  n3_->setObjectName(QStringLiteral("N3"));
  popup2_ = new QMenu(this);
  popup2_->setObjectName(QStringLiteral("PopupMenu2"));
  return panel;
}

void MainWindow::ConnectCommands() {
  // `activated` comes only from the operator's choice, not from setCurrentIndex(), so Start() has
  // to call ApplyDepth() itself after restoring the saved depth.
  connect(depth_, &QComboBox::activated, this, [this] { ApplyDepth(); });
  depth_->installEventFilter(this);
  // The viewports are watched rather than the lists themselves, because their width already
  // excludes a vertical scroll bar and the columns are fitted to it.
  values_->viewport()->installEventFilter(this);
  params_->viewport()->installEventFilter(this);
  for (QDateTimeEdit* dt : {dt1_, dt2_}) {
    // The operator's own span: the depth no longer describes it.
    connect(dt, &QDateTimeEdit::dateTimeChanged, this, [this] {
      QPalette p = depth_->palette();
      p.setColor(QPalette::Base, palette().color(QPalette::Inactive, QPalette::Highlight));
      depth_->setPalette(p);
    });
  }
  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString& server) { Pick(oid, name, server); });
  connect(tree_, &vgui::TVolmoraView::OnFocused, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString&, const QString&, qint32 event, qint32) { Focused(oid, event); });
  connect(pravik_, &QPushButton::clicked, this, &MainWindow::ManualPoll);
  connect(end_, &QPushButton::clicked, this, &MainWindow::ToEnd);
  connect(size_, &QPushButton::clicked, this, &MainWindow::ScaleColumns);
  connect(params_, &QTreeWidget::itemDoubleClicked, this, [this] { FindInTree(Selected()); });
  connect(params_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The entry is taken once, before the menu opens, so the preparation and the chosen command
    // work on the same index. It is -1 when nothing is selected.
    const int entry = Selected();
    PreparePopup(entry);
    QAction* chosen = popup1_->exec(params_->viewport()->mapToGlobal(at));
    // The menu still opens without a selected entry, but then no command runs; a null choice means
    // it was dismissed.
    if (entry < 0 || chosen == nullptr) return;
    if (chosen == n1_) Chart(entry);
    if (chosen == print1_) Print(entry);
    if (chosen == refresh1_) Recalculate(entry);
    if (chosen == edit1_) Edit(entry);
    if (chosen == n2_) Remove(entry);
    if (chosen == n3_) ShowBaseParameters(entry);
  });
  connect(values_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // This menu is rebuilt each time: clear() deletes the actions it owned, so the two pointers
    // below are valid for this call only.
    popup2_->clear();
    QAction* refresh = popup2_->addAction(QStringLiteral("Refresh"));
    QAction* print = popup2_->addAction(QStringLiteral("Print"));
    // The row is -1 when the value list has no current cell.
    const int row = values_->currentIndex().row();
    QAction* chosen = popup2_->exec(values_->viewport()->mapToGlobal(at));
    if (chosen == refresh) RecalculateRow(row);
    if (chosen == print) Print(Selected());
  });
  connect(model_, &ValueModel::Failed, this, [](const QString& text) { vgui::ShowError(text); });
  connect(&recalc_, &vgui::BackgroundJob::Ended, this, [this](const vgui::JobEnd& end) {
    // Listeners get the job's result as a number, or -1 when the job ended in any way other than
    // done.
    emit Recalculated(end.status == vgui::JobEnd::Status::kDone ? end.result.toInt() : -1);
  });
  show_report = [this](vgui::PrintDocument& doc) {
    // The unique_ptr deletes the preview when its modal run ends; as a mere child it would stay
    // until the main window goes.
    std::unique_ptr<QPrintPreviewDialog> preview(doc.MakePreview(this));
    preview->exec();
  };
  show_chart = [](ChartWindow& window) { window.exec(); };
}

// A false result makes main() exit with 1 before the window is shown, so the checks stand before
// the tree is attached.
bool MainWindow::Start() {
  data_path_ = vgui::CoreSetting(QStringLiteral("DataPath")).value_or(QString());
  QString server;
  // The callback writes straight into `server`, which stays empty when no record is delivered.
  VolmoraEnum(TakeRecord, 3, &server);
  tree_->Server = server;
  // OnActivate.
  if (VerifyDB() == 0) return false;
  int32_t zul = 0;
  // The member takes the value only when RgGet returns 1; otherwise it keeps what it had.
  if (RgGet("UseZUL", &zul, 4) == 1) use_zul_ = zul;
  const ViewerSettings settings = ReadSettings(volmora1_.GetRegistry(QStringLiteral("Quarvis")));
  for (const quarvis::Depth& d : kDepths) depth_->addItem(QString::fromUtf8(d.text));
  depth_->setCurrentIndex(settings.depth);
  noinfo_->setChecked(settings.noinfo);
  ApplyDepth();
  // A zero first share tells FitValueColumns() that there are no stored proportions and the
  // columns are to be equal.
  std::fill(shares_.begin(), shares_.end(), 0.0);
  // The core's name and build.
  QString info;
  VolmoraEnum(TakeRecord, 2, &info);
  const QString name = vgui::GetKeyValue(info, QStringLiteral("NAME"));
  // Without a name the title given in the constructor stays and `site_` is left alone.
  if (!name.isEmpty()) {
    site_ = name;
    setWindowTitle(QStringLiteral("%1 DB Viewer").arg(site_));
  }
  // A missing or non-numeric build becomes 0 in toInt(), so it fails the check below like an old
  // core does.
  build_ = vgui::GetKeyValue(info, QStringLiteral("BUILD")).toInt();
  if (build_ < kCoreBuildNeeded) {
    vgui::CurrentPrompter().Message(QStringLiteral("Программа работать не будет"),
                                    QStringLiteral("Требуется Ядро volmora.dll с номером сборки не менее 9104"),
                                    vgui::Prompter::Icon::kCritical);
    return false;
  }
  tree_->ViewRep = vgui::kConfigTree;
  tree_->ConfigEnable = 0;
  // The parameter given at the start is the tree's initial selection; it is set, like the other
  // view settings, before Attach().
  tree_->Selection = static_cast<qint32>(keys_.oid);
  tree_->Attach();
  return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Entering the depth list: it describes the span again.
  if (watched == depth_ && event->type() == QEvent::FocusIn) depth_->setPalette(palette());
  // Covers resizes that reach only the viewport, such as a moved splitter or a scroll bar that
  // appears.
  if (event->type() == QEvent::Resize && watched == values_->viewport()) FitValueColumns();
  if (event->type() == QEvent::Resize && watched == params_->viewport()) {
    const int width = params_->viewport()->width();
    for (int c = 0; c < static_cast<int>(std::size(kParameterColumns)); ++c) {
      // The division rounds down, so a few pixels can stay free on the right: a width of 1000
      // gives 440, 100, 80, 150, 150 and 80, but 999 gives 994 in all.
      params_->setColumnWidth(c, width * kParameterColumns[c].percent / 100);
    }
  }
  // The filter only observes: the events it handles still go on to their widgets.
  return QWidget::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // May call setGeometry() and so bring on another resize; the comparison in FollowHandle() ends
  // that chain once the two rectangles agree.
  FollowHandle();
  const int w = split_->width();
  // The tree gets three fifths and the pixels lost in rounding: of 1101, the values get 440 and
  // the tree 661. A splitter position chosen by hand lasts until the next resize of the window.
  split_->setSizes({w - w * 2 / 5, w * 2 / 5});
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // Each repaint compares the geometries again, so a move of the followed window is picked up
  // without a resize of this one.
  FollowHandle();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QWidget::closeEvent(event);
}

void MainWindow::FollowHandle() {
  // A handle of 0 means there is no window to follow. The number is used as a native window id
  // only on the X11 platform plugin.
  if (keys_.handle == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  // The wrapper is made once and reused by later calls, which come with every paint and resize.
  if (over_ == nullptr) over_ = QWindow::fromWinId(static_cast<WId>(keys_.handle));
  if (over_ == nullptr) return;
  const QRect r = over_->geometry();
  // The inequality test is essential: this runs from the paint and resize handlers, and setting
  // the geometry unconditionally there could trigger them again and again.
  if (r.isValid() && r != geometry()) setGeometry(r);
}

// Starts from equal or stored shares of the viewport, then widens the value column if its text
// needs more. With three columns in 1000 pixels and a text of 400, the equal widths are 333; the
// two others shrink to 333 * 600 / 666 = 300 and the value column gets 400.
void MainWindow::FitValueColumns() {
  const int columns = model_->columnCount();
  // Also guards the division by `columns` and the access to the last width below.
  if (columns == 0) return;
  const int width = values_->viewport()->width();
  std::vector<int> widths(static_cast<size_t>(columns), width / columns);
  if (shares_[0] != 0) {
    int used = 0;
    for (int c = 0; c + 1 < columns; ++c) {
      widths[static_cast<size_t>(c)] = static_cast<int>(std::lround(width * shares_[static_cast<size_t>(c)]));
      used += widths[static_cast<size_t>(c)];
    }
    // The last column takes what the rounded others leave, so the sum is exactly the viewport's
    // width and its own share is not used.
    widths.back() = width - used;
  }
  // The value column holds its widest text whole; the other columns share what is left in their
  // proportions (the list scrolls sideways when nothing is left).
  int& value = widths[static_cast<size_t>(kValueColumn)];
  if (value < value_width_) {
    // Summed before any width changes, because `value` refers to an element of the same vector.
    const int others = std::accumulate(widths.begin(), widths.end(), 0) - value;
    // When the text alone is wider than the viewport, the rest is 0 rather than negative and the
    // other columns shrink to nothing.
    const int rest = std::max(0, width - value_width_);
    for (int c = 0; c < columns; ++c) {
      if (c != kValueColumn && others > 0) widths[static_cast<size_t>(c)] = widths[static_cast<size_t>(c)] * rest / others;
    }
    value = value_width_;
  }
  for (int c = 0; c < columns; ++c) values_->setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

void MainWindow::SaveSettings() {
  ViewerSettings s;
  s.depth = depth_->currentIndex();
  s.noinfo = noinfo_->isChecked();
  // Stored under the same name that Start() reads, so the depth and the Noinfo choice return at
  // the next start.
  volmora1_.SetRegistry(QStringLiteral("Quarvis"), SettingsText(s));
}

int MainWindow::Selected() const {
  QTreeWidgetItem* item = params_->currentItem();
  // An index into the parameter list in the order shown, or -1 when there is no current entry;
  // callers have to test for that.
  return item == nullptr ? -1 : params_->indexOfTopLevelItem(item);
}

const ParameterList& MainWindow::Parameters() {
  // The shown entry's time bounds may lag behind the rows read so far, so they are brought up to
  // date before the list is handed out.
  SyncShown();
  return list_;
}

void MainWindow::SyncShown() {
  // Nothing to merge when no listed entry is shown or its rows are not open; the upper check also
  // covers an index left over from a list that has become shorter.
  if (shown_ < 0 || shown_ >= list_.Count() || !rows_.IsOpen()) return;
  objinf& r = list_[shown_];
  // The bounds only widen. A fresh record starts with the largest possible first time and a last
  // time of 0, so the first call takes the rows' own bounds; later, a first time of 500 against
  // rows from 300 becomes 300, while rows from 700 leave it at 500.
  r.FirstTime = std::min(r.FirstTime, rows_.FirstTime());
  r.LastTime = std::max(r.LastTime, rows_.LastTime());
}

}  // namespace quarvis
