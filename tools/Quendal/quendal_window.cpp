// The completeness checker's window (see quendal_window.h).
#include "tools/Quendal/quendal_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "components/app/prompter.h"
#include "tools/Quendal/grid_model.h"
#include "tools/Quendal/poll_job.h"
#include "tools/Quendal/settings_document.h"
#include "tools/Quendal/xml_file.h"

namespace quendal {
namespace {

// Builds the window and keeps rows, counts, grid and selected cell in step. The first show runs
// Start, which sets the depth and then loads the settings; their rows and server go to the row
// list and the counter, and Relayout makes the grid ask for counts anew. A cell chosen by the
// operator passes through GrdSelectCell, which stores its position and list row for the buttons.
// Those start a tool for that row and day, or write a poll job and open it.
constexpr int kDefaultDepth = 20;
// Depth n shows n + 1 days, so 198 gives 199 columns, within the 200 days the counter handles.
constexpr int kMaxDepth = 198;

QPushButton* Button(const char* caption, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromUtf8(name));
  return b;
}

}  // namespace

// Only builds and connects the controls; settings and counts wait for the first show.
QuendalWindow::QuendalWindow(const QString& data_path, std::optional<int> depth, QWidget* parent)
    : QMainWindow(parent), data_path_(data_path), asked_depth_(depth) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Проверка полноты БД Volmora"));
  resize(1000, 640);
  model_ = new GridModel(rows_, counter_, this);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  grid_ = new QTableView(central);
  grid_->setObjectName(QStringLiteral("Grd"));
  grid_->setModel(model_);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setWordWrap(false);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->horizontalHeader()->setHighlightSections(false);
  grid_->verticalHeader()->setHighlightSections(false);
  grid_->horizontalHeader()->setMinimumSectionSize(8);
  grid_->verticalHeader()->setMinimumSectionSize(8);
  // A line after each day, so that the headers of neighbouring days stand apart.
  grid_->horizontalHeader()->setStyleSheet(
      QStringLiteral("QHeaderView::section { padding: 0px 1px; border: none; border-right: 1px solid #808080; "
                     "border-bottom: 1px solid #808080; background: palette(button); }"));
  layout->addWidget(grid_, 1);

  auto* panel = new QHBoxLayout;
  panel->addWidget(new QLabel(QStringLiteral("Глубина"), central));
  dept_ = new QSpinBox(central);
  dept_->setObjectName(QStringLiteral("Dept"));
  dept_->setRange(1, 200);
  // Set before valueChanged is connected, so it starts no layout.
  dept_->setValue(kDefaultDepth);
  panel->addWidget(dept_);
  panel->addWidget(new QLabel(QStringLiteral("дней"), central));
  auto* left = new QVBoxLayout;
  bt_fresh_ = Button("Обновить конфигурацию", "BtFresh", central);
  bt_fresh_data_ = Button("Обновить данные", "btFreshData", central);
  left->addWidget(bt_fresh_);
  left->addWidget(bt_fresh_data_);
  panel->addLayout(left);
  auto* boxes = new QVBoxLayout;
  cb_full_ = new QCheckBox(QStringLiteral("Показывать список параметров"), central);
  cb_full_->setObjectName(QStringLiteral("cbFull"));
  cb_zip_ = new QCheckBox(QStringLiteral("компактно"), central);
  cb_zip_->setObjectName(QStringLiteral("cbZip"));
  boxes->addWidget(cb_full_);
  boxes->addWidget(cb_zip_);
  panel->addLayout(boxes);
  bt_volmora_xml_ = Button("Редактор конфигурации", "btVolmoraXML", central);
  panel->addWidget(bt_volmora_xml_);
  gb_act_ = new QGroupBox(QStringLiteral("параметр"), central);
  gb_act_->setObjectName(QStringLiteral("gbAct"));
  auto* acts = new QGridLayout(gb_act_);
  bt_quarvis_ = Button("Просмотреть значения", "btQuarvis", gb_act_);
  bt_pravik_ = Button("Опросить устройство вручную", "btPravik", gb_act_);
  bt_gorvanth_ = Button("Ручной ввод", "btGorvanth", gb_act_);
  bt_xml_dev_ = Button("Задание на опрос устройства", "btXmlDev", gb_act_);
  bt_xml_all_ = Button("Задание на опрос всех устройств", "btXmlAll", gb_act_);
  acts->addWidget(bt_quarvis_, 0, 0);
  acts->addWidget(bt_pravik_, 0, 1);
  acts->addWidget(bt_gorvanth_, 0, 2);
  acts->addWidget(bt_xml_dev_, 1, 0);
  acts->addWidget(bt_xml_all_, 1, 1);
  // Stays disabled until GrdSelectCell accepts a cell, since the buttons act on the selected row.
  gb_act_->setEnabled(false);
  panel->addWidget(gb_act_, 1);
  layout->addLayout(panel);
  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));

  connect(bt_fresh_, &QPushButton::clicked, this, &QuendalWindow::BtFreshClick);
  connect(bt_fresh_data_, &QPushButton::clicked, this, &QuendalWindow::BtFreshDataClick);
  connect(dept_, &QSpinBox::valueChanged, this, [this] {
    // Changes of the depth before Start are ignored; Start lays out the grid itself.
    if (started_) DeptChange();
  });
  connect(cb_full_, &QCheckBox::toggled, this, &QuendalWindow::CbFullClick);
  connect(cb_zip_, &QCheckBox::toggled, this, &QuendalWindow::CbZipClick);
  connect(bt_volmora_xml_, &QPushButton::clicked, this, &QuendalWindow::BtVolmoraXmlClick);
  connect(bt_quarvis_, &QPushButton::clicked, this, &QuendalWindow::BtQuarvisClick);
  connect(bt_pravik_, &QPushButton::clicked, this, &QuendalWindow::BtPravikClick);
  connect(bt_gorvanth_, &QPushButton::clicked, this, &QuendalWindow::BtGorvanthClick);
  connect(bt_xml_dev_, &QPushButton::clicked, this, &QuendalWindow::BtXmlDevClick);
  connect(bt_xml_all_, &QPushButton::clicked, this, &QuendalWindow::BtXmlAllClick);
  // Must come after setModel, which gives the view a new selection model. Model indexes count from
  // 0, the handler's columns and rows from 1.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (current.isValid()) GrdSelectCell(current.column() + 1, current.row() + 1);
          });
  connect(model_, &GridModel::CountsFailed, this, [](const QString& text) { vgui::ShowError(text); });
}

// The grid reads the rows and counts, which go before the window's children do.
QuendalWindow::~QuendalWindow() { delete takeCentralWidget(); }

QString QuendalWindow::SettingsFile() const { return data_path_ + QStringLiteral("/Settings/Quendal.xml"); }

QString QuendalWindow::PollJobFile() const { return data_path_ + QStringLiteral("/Patterns/Quendal_job.xml"); }

QString QuendalWindow::StatusText() const { return statusBar()->currentMessage(); }

void QuendalWindow::Status(const QString& text) { statusBar()->showMessage(text); }

void QuendalWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window can be shown more than once; only the first time loads the settings.
  if (!started_) Start();
}

void QuendalWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitBatch();
}

void QuendalWindow::FitBatch() {
  // The lower bound of 1 keeps the division below from dividing by zero.
  const int height = std::max(grid_->verticalHeader()->defaultSectionSize(), 1);
  // Two rows are added for those cut off at the top and bottom edge: a viewport 480 high with rows
  // of 16 gives 30 + 2 = 32. A small window still counts 20 rows together.
  counter_.batch_rows = std::max(20, grid_->viewport()->height() / height + 2);
}

void QuendalWindow::Start() {
  started_ = true;
  dept_->setMaximum(kMaxDepth);
  // An asked depth of 300 becomes 198, and 0 becomes 1.
  if (asked_depth_) dept_->setValue(std::clamp(*asked_depth_, 1, kMaxDepth));
  // Called outright because the spin box signals only a changed value; a depth equal to the
  // default would otherwise set neither the reference day nor the columns.
  DeptChange();
  ApplyZip();
  sel_row_ = sel_col_ = 1;
  // Turned on only after the first layout, so that placing the current cell there did not count as
  // a choice.
  select_events_ = true;
  gb_act_->setEnabled(false);
  BtFreshClick();
}

void QuendalWindow::DeptChange() {
  // The clock is read at each change of depth, so a program left open past midnight moves to the
  // new day here.
  counter_.SetReference(static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()));
  // The counter learns the number of days before the model does, since the model's reset can make
  // the view ask for counts. A depth of 20 gives 21 days, today included.
  counter_.SetShownDays(dept_->value() + 1);
  model_->SetShownDays(dept_->value() + 1);
  Relayout();
}

void QuendalWindow::BtFreshClick() {
  Status(QStringLiteral("Чтение из БД Вольмора.."));
  bt_fresh_->setEnabled(false);
  Settings settings;
  const bool read = vgui::Guard([&] { settings = LoadSettings(SettingsFile()); });
  bt_fresh_->setEnabled(true);
  // Only the rows are moved out; the server and the messages are still read from settings below.
  rows_.Assign(std::move(settings.rows));
  counter_.SetServer(settings.server);
  Status(QStringLiteral("Чтение завершено"));
  if (read) {
    for (const QString& m : settings.messages)
      vgui::CurrentPrompter().Message(windowTitle(), m, vgui::Prompter::Icon::kWarning);
  }
  // New rows or another server make the shown counts stale, so the data are refreshed as well.
  BtFreshDataClick();
}

void QuendalWindow::BtFreshDataClick() {
  rows_.ResetCounts();
  // Must precede Relayout: while a failure stands the counter reads nothing, and the grid would be
  // laid out without new counts.
  counter_.ClearFailure();
  Relayout();
}

void QuendalWindow::Relayout() {
  // The flag is saved and put back, not simply set to true, because Start also comes through here
  // while it is still false.
  const bool events = select_events_;
  select_events_ = false;
  model_->Refresh();
  // The selected cell stays where it was (a new grid starts at its first cell), as the
  // operator chose it: moving it here is no choice of the operator's.
  QModelIndex at = model_->index(std::max(sel_row_, 1) - 1, std::max(sel_col_, 1) - 1);
  // The index is invalid when the old position lies outside the new grid: column 15 is gone once
  // the depth falls to 9, which shows 10 columns. The first cell is taken then, and an empty grid
  // has none.
  if (!at.isValid()) at = model_->index(0, 0);
  if (at.isValid()) grid_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
  select_events_ = events;
}

void QuendalWindow::CbFullClick() {
  rows_.SetFull(cb_full_->isChecked());
  // The list index keeps its meaning when parameters are shown or hidden, but the grid row does
  // not, so the row is worked out anew after the mode is set.
  sel_row_ = rows_.L2Row(sel_index_);
  Relayout();
  grid_->setFocus();
}

void QuendalWindow::CbZipClick() { ApplyZip(); }

void QuendalWindow::ApplyZip() {
  const bool zip = cb_zip_->isChecked();
  model_->SetFontSize(zip ? 4 : 8);
  grid_->horizontalHeader()->setDefaultSectionSize(zip ? 30 : 40);
  grid_->verticalHeader()->setDefaultSectionSize(zip ? 12 : 16);
  grid_->verticalHeader()->setFixedWidth(zip ? 300 : 400);
  // Comes after the row height is set, because the batch is worked out from it: lower rows put
  // more of them on the screen.
  FitBatch();
  grid_->viewport()->update();
}

void QuendalWindow::GrdSelectCell(int column, int row) {
  // Moves made by Relayout end here and leave the stored selection and the buttons as they were.
  if (!select_events_) return;
  const int index = rows_.Row2L(row);
  if (index < 0) return;
  sel_row_ = row;
  sel_col_ = column;
  sel_index_ = index;
  const Obj& o = rows_.At(index);
  gb_act_->setTitle(QStringLiteral("[%1] %2").arg(o.id).arg(o.name));
  gb_act_->setEnabled(true);
  // Manual input and the view of values take a parameter's id, so a device row disables both.
  bt_gorvanth_->setEnabled(!o.device);
  bt_quarvis_->setEnabled(!o.device);
  // The group of parameters without a device has nothing to poll.
  const bool pollable = Pollable(rows_, index);
  bt_pravik_->setEnabled(pollable);
  bt_xml_dev_->setEnabled(pollable);
}

void QuendalWindow::Run(const ToolCall& call) {
  // The call returns an empty text on success; any other text is shown as the warning.
  QString error = RunTool(data_path_, call);
  if (!error.isEmpty()) vgui::CurrentPrompter().Message(windowTitle(), error, vgui::Prompter::Icon::kWarning);
}

void QuendalWindow::BtQuarvisClick() { Run(QuarvisCall(rows_.At(sel_index_).id)); }

// The stored column counts from 1 and the model's from 0: column 4 stands for the day three days
// before the reference day.
void QuendalWindow::BtGorvanthClick() { Run(GorvanthCall(rows_.At(sel_index_).id, model_->Day(sel_col_ - 1))); }

void QuendalWindow::BtPravikClick() {
  // On a parameter row this finds the device it belongs to, as the poll is made for the device.
  const int device = rows_.DeviceOf(sel_index_);
  if (device >= 0) Run(PravikCall(rows_.At(device).id, sel_col_ - 1));
}

void QuendalWindow::BtVolmoraXmlClick() { Run(ConsoleCall(SettingsFile())); }

void QuendalWindow::BtXmlDevClick() { WriteJob(false); }

void QuendalWindow::BtXmlAllClick() { WriteJob(true); }

void QuendalWindow::WriteJob(bool all) {
  // The selected column sets the first day for both buttons, also when all devices are asked:
  // column 4 gives a job from DAY3 to DAY0.
  XmlDoc doc = BuildPollJob(rows_, PollJobRows(rows_, sel_index_, all), sel_col_ - 1);
  QString error = SaveXmlFile(doc.get(), PollJobFile());
  if (!error.isEmpty()) {
    vgui::CurrentPrompter().Message(windowTitle(), QStringLiteral("Задание %1 не записано: %2").arg(PollJobFile(), error),
                                    vgui::Prompter::Icon::kWarning);
    // Without this return the console would open a job file that does not hold the job just built.
    return;
  }
  Run(ConsoleCall(PollJobFile()));
}

}  // namespace quendal
