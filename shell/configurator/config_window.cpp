// The configurator window (see config_window.h).
#include "shell/configurator/config_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QHeaderView>
#include <QVBoxLayout>

#include "components/widgets/date_edits.h"
#include "components/app/prompter.h"
#include "components/data/date_text.h"
#include "components/data/kinds.h"
#include "components/tree/tree_node.h"
#include "components/tree/tvolmora_view.h"
#include "shell/configurator/device_windows.h"
#include "shell/configurator/job_editor.h"
#include "shell/configurator/param_editor.h"
#include "shell/params/param_save.h"

namespace stavlin {
namespace {

using namespace config;

// Ties the configurator's widgets to logic_, which holds the lists, the record being edited and
// its modified state. Entering a page or choosing a record copies logic_ into the widgets with
// LoadFields; a change by the user runs Edited, which copies the widgets back with StoreFields,
// marks the record modified and lets UpdateState lock the list and enable the buttons. While
// filling_ is set the code itself is writing widgets, and their change signals must not count as
// edits. The server chosen in the tree decides which database the store works on.
const QString kTitle = QStringLiteral("Конфигуратор объектов");

// The type box of a device: the known types and, when the stored number is none of them, that
// number as unknown; each entry carries its number.
void ShowType(QComboBox* box, const std::vector<DeviceType>& known, int stored) {
  // Clearing and refilling the box emits currentIndexChanged, which is connected to Edited on the
  // device page.
  QSignalBlocker block(box);
  box->clear();
  for (const DeviceType& t : TypeBoxEntries(known, stored)) box->addItem(t.name, t.id);
  // The entry is found by the number it carries, not by its place, so an extra unknown entry does
  // not shift the choice.
  box->setCurrentIndex(box->findData(stored));
}

void ShowPick(QComboBox* box, const PickBox& pick) {
  QSignalBlocker block(box);
  if (box->count() != pick.names.size()) {
    box->clear();
    box->addItems(pick.names);
  }
  // A position of -1, for a key the list lacks, leaves the box with nothing chosen.
  box->setCurrentIndex(pick.position);
}

// A record value outside the range is shown as the nearest limit, and the next StoreFields takes
// that limit into the record.
QSpinBox* Spin(QWidget* parent, int from, int to) {
  auto* s = new QSpinBox(parent);
  s->setRange(from, to);
  return s;
}

QTimeEdit* Time(QWidget* parent) {
  auto* t = new QTimeEdit(parent);
  t->setDisplayFormat(QStringLiteral("HH:mm"));
  return t;
}

}  // namespace

// The two callbacks give logic_ its way to the user: one has the host demand the configuration
// right, the other shows a message. The pages are built before the tab, list and tree signals are
// connected, and the first page is shown last, when all the members it needs exist.
ConfigWindow::ConfigWindow(ShellHost& host, QWidget* parent)
    : ShellChild(host, parent),
      logic_([this] { return host_.RequireRight(rtConfig, QStringLiteral("Зарегистрируйтесь!")); },
             [](const QString& text) { vgui::CurrentPrompter().Message(kTitle, text); }) {
  setObjectName(QStringLiteral("Frm_Config"));
  setWindowTitle(QStringLiteral("Конфигуратор"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("PC_Stranici"));
  // Added before currentChanged is connected: the first tab becomes current at once, and the
  // handler would otherwise call ShowPage while the panels do not exist yet. A tab's index is also
  // the page number.
  for (int p = 0; p < kPageCount; ++p) tabs_->addTab(PageCaption(p));
  layout->addWidget(tabs_);
  auto* body = new QHBoxLayout;
  layout->addLayout(body, 1);

  list_panel_ = new QWidget(this);
  list_panel_->setObjectName(QStringLiteral("Pnl_Spisok"));
  auto* left = new QVBoxLayout(list_panel_);
  left->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget(list_panel_);
  list_->setObjectName(QStringLiteral("LB_SpisokEl"));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  left->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  save_ = new QPushButton(QStringLiteral("Сохранить"), list_panel_);
  save_->setObjectName(QStringLiteral("Btn_Save"));
  cancel_ = new QPushButton(QStringLiteral("Отменить"), list_panel_);
  cancel_->setObjectName(QStringLiteral("Btn_Cansel"));
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  left->addLayout(buttons);
  list_panel_->setFixedWidth(240);
  body->addWidget(list_panel_);

  stack_ = new QStackedWidget(this);
  body->addWidget(stack_, 1);
  tree_ = new vgui::TVolmoraView(stack_);
  tree_->setObjectName(QStringLiteral("VolmoraView1"));
  tree_->ViewRep = vgui::kConfigTree;
  // panels_ is indexed by page number, with the tree itself as page 0. Each number below
  // kPageCount needs an entry, because the loop below hands all of them to the stack.
  panels_[0] = tree_;
  panels_[kDevices] = BuildDevices();
  panels_[kConnections] = BuildConnections();
  panels_[kTariffs] = BuildTariffs();
  panels_[kUnits] = BuildUnits();
  panels_[kModems] = BuildModems();
  panels_[kJobs] = BuildJobs();
  panels_[kReactions] = BuildReactions();
  for (int p = 0; p < kPageCount; ++p) {
    if (p > 0) panels_[p]->setObjectName(QStringLiteral("PnlChange%1").arg(p));
    stack_->addWidget(panels_[p]);
  }

  connect(tabs_, &QTabBar::currentChanged, this, [this](int page) {
    if (page == page_) return;
    if (!logic_.CanLeavePage()) {  // a page change is refused while a record is edited
      // The tab bar has already moved when this signal arrives, so a refusal moves it back to
      // page_. The signals are blocked so that this move does not run the handler again.
      QSignalBlocker block(tabs_);
      tabs_->setCurrentIndex(page_);
      return;
    }
    ShowPage(page);
  });
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Row -1 is reported when the list is emptied, and filling_ marks rows set by FillList or
    // UpdateState and not by the user.
    if (!filling_ && row >= 0) SelectRecord(row);
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("PopMenu"));
    menu.addAction(QStringLiteral("Добавить"), this, &ConfigWindow::Add);
    menu.addAction(QStringLiteral("Удалить"), this, &ConfigWindow::Delete);
    menu.exec(list_->mapToGlobal(at));
  });
  connect(save_, &QPushButton::clicked, this, &ConfigWindow::Save);
  connect(cancel_, &QPushButton::clicked, this, &ConfigWindow::Cancel);
  // Moving the focus in the tree is enough to change the server: the lists of the other pages
  // follow the focused node, without a double click.
  connect(tree_, &vgui::TVolmoraView::OnFocused, this,
          [this](vgui::TVolmoraView*, qint32, const QString&, const QString& server, qint32, qint32) { SelectServer(server); });
  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString&, const QString& server) { EditParameter(oid, server); });

  logic_.document_folder = PatternFolder();
  // The flag is set before Attach. RightsChanged keeps the same order and attaches the tree again
  // when the flag changes.
  tree_->ConfigEnable = (host.Rights() & rtConfig) != 0 ? 1 : 0;
  tree_->Attach();
  ShowPage(kObjects);
}

ConfigWindow::~ConfigWindow() {
  tree_->Detach();
  // The job document is a working file on disk, so one still named in logic_ when the window goes
  // is deleted with it.
  if (!logic_.job_document.isEmpty()) QFile::remove(logic_.job_document);
}

// The combo boxes for type, connections and reactions stay empty here; LoadFields fills them from
// logic_, since their entries belong to the chosen server. The signals are connected last, after
// the initial settings of the widgets.
QWidget* ConfigWindow::BuildDevices() {
  auto* w = new QWidget(stack_);
  auto* f = new QFormLayout(w);
  dev_.id = new QLabel(QStringLiteral("DevId"), w);
  dev_.name = new QLineEdit(w);
  dev_.name->setObjectName(QStringLiteral("Ed_DevName"));
  dev_.serial = new QLineEdit(w);
  // Shown but not edited: StoreFields does not read this field, so the record keeps the serial
  // number it came with.
  dev_.serial->setReadOnly(true);
  dev_.type = new QComboBox(w);
  dev_.type->setObjectName(QStringLiteral("CB_DevType"));
  dev_.conn = new QComboBox(w);
  dev_.conn->setObjectName(QStringLiteral("CB_Conn"));
  dev_.conn_str = new QLineEdit(w);
  dev_.conn2 = new QComboBox(w);
  dev_.conn_str2 = new QLineEdit(w);
  dev_.auto_switch = new QCheckBox(QStringLiteral("Автоматически"), w);
  dev_.lq = Spin(w, 0, 100);
  dev_.active = new QCheckBox(QStringLiteral("активно"), w);
  dev_.no_new = new QCheckBox(QStringLiteral("Не создавать новые параметры"), w);
  dev_.react_off = new QComboBox(w);
  dev_.react_on = new QComboBox(w);
  dev_.valid_from_on = new QCheckBox(QStringLiteral("Действительно с"), w);
  dev_.valid_from = new QDateTimeEdit(w);
  dev_.valid_from->setCalendarPopup(true);
  vgui::RussianDates(dev_.valid_from, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
  dev_.notes = new QPlainTextEdit(w);
  dev_.times = new QLabel(w);
  dev_.polls = new QTreeWidget(w);
  dev_.polls->setObjectName(QStringLiteral("ListView1"));
  dev_.polls->setHeaderLabels({QStringLiteral("К"), QStringLiteral("Время")});
  dev_.polls->setRootIsDecorated(false);
  dev_.polls->setMaximumHeight(140);
  f->addRow(dev_.id);
  f->addRow(QStringLiteral("Название"), dev_.name);
  f->addRow(QStringLiteral("Серийный номер"), dev_.serial);
  f->addRow(QStringLiteral("Тип"), dev_.type);
  auto* to_conn = new QPushButton(QStringLiteral("#"), w);
  to_conn->setObjectName(QStringLiteral("BtViewConn"));
  auto* conn_row = new QHBoxLayout;
  conn_row->addWidget(dev_.conn, 1);
  conn_row->addWidget(to_conn);
  f->addRow(QStringLiteral("Соединение"), conn_row);
  f->addRow(QStringLiteral("Настройки"), dev_.conn_str);
  f->addRow(QStringLiteral("Альтернативное"), dev_.conn2);
  f->addRow(QStringLiteral("Настройки"), dev_.conn_str2);
  f->addRow(dev_.auto_switch, dev_.lq);
  f->addRow(dev_.active, dev_.no_new);
  f->addRow(QStringLiteral("Утеря"), dev_.react_off);
  f->addRow(QStringLiteral("Восст"), dev_.react_on);
  f->addRow(dev_.valid_from_on, dev_.valid_from);
  f->addRow(QStringLiteral("Примечания"), dev_.notes);
  f->addRow(QStringLiteral("Создано / изменено"), dev_.times);
  f->addRow(QStringLiteral("Результаты опроса"), dev_.polls);
  auto* summary = new QPushButton(QStringLiteral("СВОДКА"), w);
  summary->setObjectName(QStringLiteral("BtSvodka"));
  auto* properties = new QPushButton(QStringLiteral("Свойства"), w);
  properties->setObjectName(QStringLiteral("Button4"));
  auto* poll = new QPushButton(QStringLiteral("Ручной Опрос"), w);
  poll->setObjectName(QStringLiteral("BtPravik"));
  auto* trends = new QPushButton(QStringLiteral("Просмотр"), w);
  trends->setObjectName(QStringLiteral("BtQuarvis"));
  auto* tools = new QHBoxLayout;
  tools->addWidget(summary);
  tools->addWidget(properties);
  tools->addWidget(poll);
  tools->addWidget(trends);
  tools->addStretch(1);
  f->addRow(tools);
  connect(summary, &QPushButton::clicked, this, &ConfigWindow::ShowSummary);
  connect(properties, &QPushButton::clicked, this, &ConfigWindow::EditProperties);
  connect(poll, &QPushButton::clicked, this, &ConfigWindow::ManualPoll);
  connect(trends, &QPushButton::clicked, this, [this] {
    if (page_ == kDevices && logic_.device.id != 0) StartTrendViewer(server_.name, logic_.device.id, host_.DataPath());
  });
  connect(to_conn, &QPushButton::clicked, this, [this] {
    // The position is translated through the ids that go with the box's names. A position outside
    // them gives 0, for which GoToRecord changes the page but picks no record.
    int pos = dev_.conn->currentIndex();
    const std::vector<int>& ids = logic_.device.conn.ids;
    GoToRecord(kConnections, pos >= 0 && pos < static_cast<int>(ids.size()) ? ids[static_cast<size_t>(pos)] : 0);
  });
  connect(dev_.polls, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    // The row's user data is the raw time of that poll, so the log view gets the exact mark and
    // not the formatted text.
    host_.ShowLogView(logic_.current_object, server_.name, logic_.poll_parameter, item->data(0, Qt::UserRole).toUInt());
  });
  // textEdited fires for typing but not for setText, so these fields raise no signal when a record
  // is loaded. The signals of the boxes and pickers below also fire on changes made by code, and
  // for them Edited relies on filling_.
  for (QLineEdit* e : {dev_.name, dev_.conn_str, dev_.conn_str2}) connect(e, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  for (QComboBox* c : {dev_.type, dev_.conn, dev_.conn2, dev_.react_off, dev_.react_on})
    connect(c, &QComboBox::currentIndexChanged, this, &ConfigWindow::Edited);
  for (QCheckBox* c : {dev_.auto_switch, dev_.active, dev_.no_new, dev_.valid_from_on})
    connect(c, &QCheckBox::toggled, this, &ConfigWindow::Edited);
  connect(dev_.lq, &QSpinBox::valueChanged, this, &ConfigWindow::Edited);
  connect(dev_.valid_from, &QDateTimeEdit::dateTimeChanged, this, &ConfigWindow::Edited);
  connect(dev_.notes, &QPlainTextEdit::textChanged, this, &ConfigWindow::Edited);
  return w;
}

QWidget* ConfigWindow::BuildConnections() {
  auto* w = new QWidget(stack_);
  auto* f = new QFormLayout(w);
  conn_.name = new QLineEdit(w);
  conn_.dll = new QComboBox(w);
  conn_.dll->setObjectName(QStringLiteral("CB_DLL"));
  // Editable, so that a driver missing from the list can be typed in; the box's text is the value,
  // not its position.
  conn_.dll->setEditable(true);
  conn_.modem = new QComboBox(w);
  conn_.ini = new QLineEdit(w);
  // Serves navigation alone: it lists the devices that use the connection and is not connected to
  // Edited.
  conn_.devices = new QComboBox(w);
  conn_.devices->setObjectName(QStringLiteral("CB_DevOfConn"));
  conn_.times = new QLabel(w);
  auto* go = new QPushButton(QStringLiteral("#"), w);
  go->setObjectName(QStringLiteral("BtViewDev"));
  auto* row = new QHBoxLayout;
  row->addWidget(conn_.devices, 1);
  row->addWidget(go);
  f->addRow(QStringLiteral("Название"), conn_.name);
  f->addRow(QStringLiteral("Драйвер"), conn_.dll);
  f->addRow(QStringLiteral("Модем"), conn_.modem);
  f->addRow(QStringLiteral("Описание канала"), conn_.ini);
  f->addRow(QStringLiteral("Устройства"), row);
  f->addRow(QStringLiteral("Создано / изменено"), conn_.times);
  connect(conn_.name, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  connect(conn_.ini, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  // For an editable box this signal covers both typing a name and picking one from the list.
  connect(conn_.dll, &QComboBox::editTextChanged, this, &ConfigWindow::Edited);
  connect(conn_.modem, &QComboBox::currentIndexChanged, this, &ConfigWindow::Edited);
  // Each device entry carries its id as user data. With no devices the data is invalid and
  // converts to 0, so the device page opens without looking for a record.
  connect(go, &QPushButton::clicked, this, [this] { GoToRecord(kDevices, conn_.devices->currentData().toInt()); });
  return w;
}

// Jumps to a record on another page. A record under edit blocks the jump. The record is searched
// by id after ShowPage, because only then do logic_.items() belong to the target page; an id of 0
// or one not in the list leaves the choice made on entering the page.
void ConfigWindow::GoToRecord(int page, int id) {
  if (!logic_.CanLeavePage()) return;
  {
    // Without the blocker the tab's own handler would call ShowPage too, and the page would be
    // entered twice.
    QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(page);
  }
  ShowPage(page);
  for (size_t i = 0; i < logic_.items().size(); ++i) {
    if (id != 0 && logic_.items()[i].id == id) {
      SelectRecord(static_cast<int>(i));
      return;
    }
  }
}

QWidget* ConfigWindow::BuildTariffs() {
  auto* w = new QWidget(stack_);
  auto* f = new QFormLayout(w);
  tar_.name = new QLineEdit(w);
  tar_.from = Time(w);
  tar_.from->setObjectName(QStringLiteral("DTP_ot"));
  tar_.to = Time(w);
  tar_.to->setObjectName(QStringLiteral("DTP_do"));
  tar_.note = new QLabel(w);
  f->addRow(QStringLiteral("Название"), tar_.name);
  f->addRow(QStringLiteral("от"), tar_.from);
  f->addRow(QStringLiteral("до"), tar_.to);
  f->addRow(tar_.note);
  connect(tar_.name, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  for (QTimeEdit* t : {tar_.from, tar_.to}) {
    connect(t, &QTimeEdit::timeChanged, this, [this] {
      // This test must come before the flag is set. Edited has the same guard, but by then merely
      // showing a tariff would have marked its interval as edited, and a later save would replace
      // the stored hours with the first run.
      if (filling_) return;
      // Decides what a save writes: with the flag set the selector is encoded from the two
      // pickers, without it the stored one is kept, including runs the pickers cannot show.
      logic_.tariff.interval_edited = true;
      Edited();
    });
  }
  return w;
}

QWidget* ConfigWindow::BuildUnits() {
  auto* w = new QWidget(stack_);
  auto* f = new QFormLayout(w);
  dim_.name = new QLineEdit(w);
  f->addRow(QStringLiteral("Название"), dim_.name);
  connect(dim_.name, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  return w;
}

QWidget* ConfigWindow::BuildModems() {
  auto* w = new QWidget(stack_);
  auto* f = new QFormLayout(w);
  mod_.id = new QLabel(w);
  mod_.id->setObjectName(QStringLiteral("LbModId"));
  mod_.name = new QLineEdit(w);
  mod_.usage = new QComboBox(w);
  mod_.usage->setObjectName(QStringLiteral("CB_ModUsage"));
  // The position in this box is the usage number itself, both when shown and when stored, so the
  // captions must stay in the order of those numbers. The dial box works the same way.
  mod_.usage->addItems(UsageCaptions());
  // Labels held as members, because ApplyModemLayout hides them along with their fields and
  // rewrites the texts of this one and the port label for each modem type.
  mod_.init_label = new QLabel(w);
  mod_.init = new QLineEdit(w);
  mod_.port_label = new QLabel(w);
  mod_.port = Spin(w, 1, 60000);
  mod_.speed_label = new QLabel(QStringLiteral("Скорость"), w);
  mod_.speed = Spin(w, 50, 230400);
  mod_.lim1_label = new QLabel(QStringLiteral("Простой до разьединения, сек"), w);
  mod_.lim1 = Spin(w, 0, 300);
  mod_.lim2_label = new QLabel(QStringLiteral("Max продолжительность, сек"), w);
  mod_.lim2 = Spin(w, 0, 1200);
  mod_.flow = new QComboBox(w);
  mod_.flow->addItems(FlowCaptions());
  mod_.dial = new QComboBox(w);
  mod_.dial->addItems(DialCaptions());
  mod_.frame = new QComboBox(w);
  mod_.frame->addItems(FrameCaptions());
  mod_.log_on = new QCheckBox(QStringLiteral("log2file"), w);
  mod_.log_file = new QLineEdit(w);
  f->addRow(mod_.id);
  f->addRow(QStringLiteral("Название"), mod_.name);
  f->addRow(QStringLiteral("Тип"), mod_.usage);
  f->addRow(mod_.init_label, mod_.init);
  f->addRow(mod_.port_label, mod_.port);
  f->addRow(mod_.speed_label, mod_.speed);
  f->addRow(mod_.lim1_label, mod_.lim1);
  f->addRow(mod_.lim2_label, mod_.lim2);
  f->addRow(QStringLiteral("Управление потоком"), mod_.flow);
  f->addRow(QStringLiteral("Набор"), mod_.dial);
  f->addRow(QStringLiteral("Формат"), mod_.frame);
  f->addRow(mod_.log_on, mod_.log_file);
  for (QLineEdit* e : {mod_.name, mod_.init, mod_.log_file}) connect(e, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  for (QSpinBox* s : {mod_.port, mod_.speed, mod_.lim1, mod_.lim2}) connect(s, &QSpinBox::valueChanged, this, &ConfigWindow::Edited);
  for (QComboBox* c : {mod_.usage, mod_.flow, mod_.dial, mod_.frame})
    connect(c, &QComboBox::currentIndexChanged, this, &ConfigWindow::Edited);
  connect(mod_.log_on, &QCheckBox::toggled, this, &ConfigWindow::Edited);
  return w;
}

QWidget* ConfigWindow::BuildJobs() {
  auto* w = new QWidget(stack_);
  auto* f = new QFormLayout(w);
  job_.short_name = new QLineEdit(w);
  job_.short_name->setObjectName(QStringLiteral("Ed_ShName"));
  job_.name = new QLineEdit(w);
  job_.mode = new QComboBox(w);
  job_.mode->setObjectName(QStringLiteral("CB_ShedMode"));
  job_.mode->addItems(StartModeCaptions());
  // Both day boxes start empty. Their entries depend on the start mode and are set by
  // ApplyDayBoxes.
  job_.day = new QComboBox(w);
  job_.day->setObjectName(QStringLiteral("CB_ShedDay"));
  job_.start = Time(w);
  job_.start->setObjectName(QStringLiteral("ShedStartTime"));
  job_.repeat = new QCheckBox(QStringLiteral("Повторять"), w);
  job_.repeat->setObjectName(QStringLiteral("CB_ShedEvery"));
  job_.every = Time(w);
  job_.every->setObjectName(QStringLiteral("ShedTryEvery"));
  job_.stop = Time(w);
  job_.stop->setObjectName(QStringLiteral("ShedStopTime"));
  job_.day2 = new QComboBox(w);
  job_.day2->setObjectName(QStringLiteral("CB_ShedDay2"));
  job_.active = new QCheckBox(QStringLiteral("активно"), w);
  job_.action = new QComboBox(w);
  job_.action->setObjectName(QStringLiteral("CB_Action"));
  job_.action->addItems(ActionCaptions());
  job_.option = new QLineEdit(w);
  job_.react1 = new QComboBox(w);
  job_.react0 = new QComboBox(w);
  job_.retries = Spin(w, 0, 10);
  job_.after = Spin(w, 1, 60);
  job_.times = new QLabel(w);
  job_.times->setObjectName(QStringLiteral("TmShed"));
  auto* start_row = new QHBoxLayout;
  start_row->addWidget(job_.day);
  start_row->addWidget(job_.start, 1);
  auto* repeat_row = new QHBoxLayout;
  repeat_row->addWidget(job_.every);
  repeat_row->addWidget(new QLabel(QStringLiteral("ДО"), w));
  repeat_row->addWidget(job_.day2);
  repeat_row->addWidget(job_.stop, 1);
  auto* run = new QPushButton(QStringLiteral("Выполнить"), w);
  run->setObjectName(QStringLiteral("Button1"));
  auto* document = new QPushButton(QStringLiteral("XML-задание"), w);
  document->setObjectName(QStringLiteral("Button2"));
  auto* logs = new QPushButton(QStringLiteral("Просмотр протоколов работы"), w);
  logs->setObjectName(QStringLiteral("Button3"));
  auto* button_row = new QHBoxLayout;
  for (QPushButton* b : {run, document, logs}) button_row->addWidget(b);
  f->addRow(QStringLiteral("Краткое название"), job_.short_name);
  f->addRow(QStringLiteral("Описание"), job_.name);
  f->addRow(QStringLiteral("Режим"), job_.mode);
  f->addRow(QStringLiteral("Старт"), start_row);
  f->addRow(job_.repeat, repeat_row);
  f->addRow(QStringLiteral("Операция"), job_.action);
  f->addRow(QStringLiteral("Доп. ключи"), job_.option);
  f->addRow(QStringLiteral("Реакция: успех"), job_.react1);
  f->addRow(QStringLiteral("Реакция: ошибка"), job_.react0);
  f->addRow(QStringLiteral("Повторов при ошибке"), job_.retries);
  f->addRow(QStringLiteral("Через, мин"), job_.after);
  f->addRow(job_.active);
  f->addRow(button_row);
  f->addRow(QStringLiteral("Создано / изменено"), job_.times);
  for (QLineEdit* e : {job_.short_name, job_.name, job_.option}) connect(e, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  for (QComboBox* c : {job_.action, job_.react1, job_.react0}) connect(c, &QComboBox::currentIndexChanged, this, &ConfigWindow::Edited);
  for (QTimeEdit* t : {job_.start, job_.stop, job_.every}) connect(t, &QTimeEdit::timeChanged, this, &ConfigWindow::Edited);
  for (QSpinBox* s : {job_.retries, job_.after}) connect(s, &QSpinBox::valueChanged, this, &ConfigWindow::Edited);
  connect(job_.active, &QCheckBox::toggled, this, &ConfigWindow::Edited);
  connect(job_.repeat, &QCheckBox::toggled, this, [this] {
    // Edited goes first, so that the new state of the check box is already in logic_.job.
    // ApplyDayBoxes then enables or disables the period, the end day and the end time.
    Edited();
    ApplyDayBoxes();
  });
  connect(job_.mode, &QComboBox::currentIndexChanged, this, [this] {
    // The order matters: Edited puts the new mode and the days still chosen in the old lists into
    // logic_.job, and ApplyDayBoxes then clears both boxes and restores the days from there. The
    // other way round the choice would be lost before it was stored.
    Edited();
    ApplyDayBoxes();
  });
  for (QComboBox* c : {job_.day, job_.day2}) connect(c, &QComboBox::currentIndexChanged, this, &ConfigWindow::Edited);
  connect(run, &QPushButton::clicked, this, &ConfigWindow::ForceRun);
  connect(document, &QPushButton::clicked, this, &ConfigWindow::EditJobDocument);
  // The two zeros ask for the log of the job without a parameter or a time mark, unlike the call
  // from a device's poll results, which passes both.
  connect(logs, &QPushButton::clicked, this,
          [this] { host_.ShowLogView(logic_.current_object, server_.name, 0, 0); });
  return w;
}

QWidget* ConfigWindow::BuildReactions() {
  auto* w = new QWidget(stack_);
  auto* f = new QFormLayout(w);
  rea_.name = new QLineEdit(w);
  rea_.type = new QComboBox(w);
  // The event type is stored as the position in this box, so the order of these entries is part of
  // the data.
  rea_.type->addItems({QStringLiteral("Рабочее событие"), QStringLiteral("Предупреждение"),
                       QStringLiteral("Аварийное событие"), QStringLiteral("Системное событие")});
  rea_.group = Spin(w, 0, 1000000);
  f->addRow(QStringLiteral("Название"), rea_.name);
  f->addRow(QStringLiteral("Событие"), rea_.type);
  // The order fixes the meaning of the bits: box i stands for 1 << i in LoadFields and
  // StoreFields. With the first and third box checked the flags are 1 + 4 = 5.
  const char* captions[] = {"Распечатать", "В системный журнал", "Квитировать", "На экран", "Заносить в ЖС Устройства"};
  for (int i = 0; i < 5; ++i) {
    rea_.flags[i] = new QCheckBox(QString::fromUtf8(captions[i]), w);
    f->addRow(rea_.flags[i]);
    connect(rea_.flags[i], &QCheckBox::toggled, this, &ConfigWindow::Edited);
  }
  f->addRow(QStringLiteral("Группа тревог"), rea_.group);
  connect(rea_.name, &QLineEdit::textEdited, this, &ConfigWindow::Edited);
  connect(rea_.type, &QComboBox::currentIndexChanged, this, &ConfigWindow::Edited);
  connect(rea_.group, &QSpinBox::valueChanged, this, &ConfigWindow::Edited);
  return w;
}

// ---- Pages and records ----

void ConfigWindow::ShowPage(int page) {
  // Shows a page and loads it from the database through logic_. page_ is set first because
  // LoadFields, StoreFields and Edited choose their branch by it. Calling this for the page
  // already shown reloads it, which SelectServer uses after a change of server.
  page_ = page;
  {
    QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(page);
  }
  stack_->setCurrentWidget(panels_[page]);
  list_panel_->setVisible(page != kObjects);
  // The object page consists of the tree alone: it has no list or record, so there is nothing to
  // enter or load.
  if (page == kObjects) return;
  logic_.EnterPage(page);
  if (page == kConnections) {
    // filling_ is not set at this point, so the refill needs its own blocker; otherwise
    // editTextChanged would reach Edited, which would take it for typing.
    QSignalBlocker block(conn_.dll);
    QString text = conn_.dll->currentText();
    conn_.dll->clear();
    conn_.dll->addItems(logic_.drivers);
    // Clearing the box also empties its text, so the text is kept over the refill and put back.
    conn_.dll->setEditText(text);
  }
  FillList();
  LoadFields();
  UpdateState();
}

void ConfigWindow::FillList() {
  // The flag keeps clear and setCurrentRow from selecting records. It ends as false whatever it
  // was before, so this method is not for use inside another fill; ApplyDayBoxes, which runs
  // inside one, restores the earlier value instead.
  filling_ = true;
  list_->clear();
  for (const ListItem& item : logic_.items()) {
    auto* it = new QListWidgetItem(item.name, list_);
    it->setData(Qt::UserRole, item.id);
  }
  // An empty list has no row to mark, and selected() is not asked for one.
  if (!logic_.items().empty()) list_->setCurrentRow(logic_.selected());
  filling_ = false;
}

void ConfigWindow::SelectRecord(int index) {
  // Moving to another record would drop the edits, so the request is ignored until they are saved
  // or cancelled. The disabled list stops clicks, but GoToRecord comes here directly.
  if (logic_.modified()) return;
  logic_.Select(index);
  LoadFields();
  UpdateState();
}

// Brings buttons, list and panels in line with logic_ after each action. While a record is edited
// the list is locked and saving and cancelling are possible; otherwise it is the reverse.
void ConfigWindow::UpdateState() {
  bool edited = logic_.modified();
  save_->setEnabled(edited);
  cancel_->setEnabled(edited);
  list_->setEnabled(!edited);
  // Starts at 1 because panel 0 is the object tree, which stays usable whether or not a record can
  // be edited.
  for (int p = 1; p < kPageCount; ++p) panels_[p]->setEnabled(logic_.panel_enabled());
  filling_ = true;
  // Puts the marked row back on the record logic_ has selected. filling_ keeps this from selecting
  // the record a second time.
  if (!edited && !logic_.items().empty()) list_->setCurrentRow(logic_.selected());
  filling_ = false;
}

void ConfigWindow::Edited() {
  // Changes made by code end here: filling_ covers the window's own filling, loading() that of
  // logic_.
  if (filling_ || logic_.loading()) return;
  StoreFields();
  logic_.Modified(true);
  // The state is read again after the request, because Modified(true) can be turned down.
  if (!logic_.modified()) LoadFields();  // refused: the record is shown again
  // The modem type may be what has just changed, and it decides which fields are visible and what
  // they are called.
  if (page_ == kModems) ApplyModemLayout();
  if (page_ == kTariffs) tar_.note->clear();
  UpdateState();
}

// True means the caller may go on: nothing was edited, the edits were saved, or they were
// discarded. A cancelled question gives false.
bool ConfigWindow::SettlePending() {
  if (!logic_.modified()) return true;
  auto answer = vgui::CurrentPrompter().Ask(kTitle, QStringLiteral("Сохранить изменения?"),
                                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                            vgui::Prompter::Icon::kQuestion);
  // A save that fails counts as not settled, so the action that asked is dropped and the edits
  // stay on screen.
  if (answer == QMessageBox::Yes) return Save();
  if (answer == QMessageBox::No) {
    Cancel();
    return true;
  }
  return false;
}

void ConfigWindow::Add() {
  if (page_ == kObjects) return;
  // The right is demanded before the question about unsaved changes, so a user without it is not
  // asked to decide about them first.
  if (!host_.RequireRight(rtConfig, QStringLiteral("Зарегистрируйтесь!"))) return;
  if (!SettlePending()) return;
  // When no new record could be started, the list and fields are left as they are and just the
  // state is refreshed.
  if (logic_.StartNew()) {
    FillList();
    LoadFields();
  }
  UpdateState();
}

void ConfigWindow::Delete() {
  if (page_ == kObjects) return;
  // The outcome is not looked at here: after a deletion and after a refusal alike, the window is
  // drawn again from what logic_ now holds.
  logic_.Remove();
  FillList();
  LoadFields();
  UpdateState();
}

bool ConfigWindow::Save() {
  // Takes the current contents of the widgets once more, so that the record saved is the one on
  // screen.
  StoreFields();
  bool ok = logic_.Save();
  if (ok) {
    // The name may have changed with the save, so the row's text is renewed in place without
    // rebuilding the list. With no row at that index item() gives null and nothing is set.
    if (auto* item = list_->item(logic_.selected())) item->setText(logic_.items()[static_cast<size_t>(logic_.selected())].name);
    // Shows the record as it is after the save. After a failure this is skipped, so what the user
    // typed stays for correction.
    LoadFields();
  }
  UpdateState();
  return ok;
}

void ConfigWindow::Cancel() {
  logic_.Cancel();
  // The list is rebuilt along with the fields, since Add had rebuilt it from logic_ after starting
  // a new record.
  FillList();
  LoadFields();
  UpdateState();
}

// Closing is held back when the question is cancelled or the save it led to fails.
bool ConfigWindow::CanClose() { return SettlePending(); }

void ConfigWindow::FormActivate() {
  host_.ShowUserInfo();
  // Activating the window goes back to the server with the empty name, so one chosen in the tree
  // lasts until the window is activated again or another node is focused.
  SelectServer(QString());
}

void ConfigWindow::changeEvent(QEvent* event) {
  ShellChild::changeEvent(event);
  // Qt sends this event both when the window gains and when it loses activation; the second test
  // lets through the gain alone.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

bool ConfigWindow::RightsChanged(int rights) {
  // Reduced to 0 or 1 so that it can be compared with the tree's flag. Changes to other rights
  // then leave the tree alone and do not attach it again.
  int enable = (rights & rtConfig) != 0 ? 1 : 0;
  if (enable != tree_->ConfigEnable) {
    tree_->ConfigEnable = enable;
    tree_->Attach();
  }
  return true;
}

void ConfigWindow::ForceRun() {
  // ForceJob names the right it needs and the callback passes that on to the host, so this window
  // does not decide which right a forced run requires.
  ForceResult r = ForceJob(logic_.current_id(), [this](int right) {
    return host_.RequireRight(right, QStringLiteral("Зарегистрируйтесь!"));
  });
  if (!r.ok) vgui::CurrentPrompter().Message(kTitle, r.message, vgui::Prompter::Icon::kWarning);
}

void ConfigWindow::EditJobDocument() {
  // The document belongs to a job that exists, so the job page must be shown with a record whose
  // id is not 0.
  if (page_ != kJobs || logic_.current_id() == 0) return;
  JobEditor editor(logic_.store().Source(),
                   [this](int right) { return host_.RequireRight(right, QStringLiteral("Зарегистрируйтесь!")); },
                   host_.DataPath(), this);
  editor.Open(logic_.current_id(), logic_.job.name, logic_.job_document);
  if (editor.exec() == QDialog::Accepted) {
    Edited();  // the save stores the document
  } else {
    QFile::remove(logic_.job_document);
  }
}

void ConfigWindow::EditParameter(int oid, const QString& server) {
  // An object id carries its kind along with its number. Just parameters have an editor; for other
  // nodes, and for 0, the call does no more than choose the server.
  if (oid != 0 && vgui::KindOf(static_cast<uint32_t>(oid)) == vgui::okParameter) {
    ParamEditor editor(server, params::ServerIsLinked(server),
                       [this] { return host_.RequireRight(rtConfig, QStringLiteral("Зарегистрируйтесь!")); }, this);
    if (editor.Load(oid)) {
      // Without the configuration right the parameter can still be opened and looked at, but not
      // changed. This is set after Load and before the dialog runs.
      editor.SetEditable((host_.Rights() & rtConfig) != 0);
      editor.exec();
    }
  }
  // The tree's server is chosen at the end whether or not an editor was shown, since FormActivate
  // selects the server with the empty name when this window becomes active.
  SelectServer(server);
}

void ConfigWindow::ShowSummary() {
  if (page_ == kDevices && logic_.device.id != 0) ShowDeviceSummary(server_.name, logic_.device.id, this);
}

void ConfigWindow::EditProperties() {
  // An id of 0 means that no device record is shown. The other device tools have the same guard,
  // because their buttons can be pressed on an empty page.
  if (page_ != kDevices || logic_.device.id == 0) return;
  DevicePropertyEditor editor([this] { return host_.RequireRight(rtConfig, QStringLiteral("Зарегистрируйтесь!")); },
                              this);
  editor.Activate(server_.name, logic_.device.id);
  editor.exec();
}

void ConfigWindow::ManualPoll() {
  if (page_ == kDevices && logic_.device.id != 0) StartMeterReader(host_.DataPath(), logic_.device.id, this);
}

void ConfigWindow::SelectServer(const QString& server) {
  // When Select reports false, the source, the title and the lists stay as they are.
  if (!server_.Select(server)) return;
  // The store must point to the new source before ShowPage below enters the page again, because
  // the lists are read through it.
  logic_.store().SetSource(server_.source);
  host_.SetTopic(QStringLiteral("Конфигуратор [") + server + QStringLiteral("]"));
  // The lists and the record shown belong to the server now chosen.
  if (page_ != kObjects && !logic_.modified()) ShowPage(page_);
}

// ---- Fields ----

void ConfigWindow::ApplyModemLayout() {
  // The type is read from the box, not from logic_.modem, so the call has to come after the box is
  // set. Type 5, for example, hides port, speed and limits and labels the init field as a list of
  // modems.
  ModemLayout l = ModemInf(mod_.usage->currentIndex());
  mod_.init_label->setVisible(l.init_visible);
  mod_.init->setVisible(l.init_visible);
  mod_.init_label->setText(l.init_label);
  mod_.port_label->setVisible(l.port_visible);
  mod_.port->setVisible(l.port_visible);
  mod_.port_label->setText(l.port_label);
  mod_.speed_label->setVisible(l.speed_visible);
  mod_.speed->setVisible(l.speed_visible);
  // For some types the speed is visible but fixed, so being enabled is separate from being
  // visible.
  mod_.speed->setEnabled(l.speed_enabled);
  for (QWidget* x : std::initializer_list<QWidget*>{mod_.lim1_label, mod_.lim1, mod_.lim2_label, mod_.lim2})
    x->setVisible(l.limits_visible);
  mod_.flow->setVisible(l.flow_visible);
  mod_.dial->setVisible(l.dial_visible);
  mod_.frame->setVisible(l.frame_visible);
  // Depends on the check box and not on the modem type, so it is set here on each call and follows
  // the box after an edit.
  mod_.log_file->setEnabled(mod_.log_on->isChecked());
}

void ConfigWindow::ApplyDayBoxes() {
  // The earlier value is kept because LoadFields can get here in the middle of its work, through
  // the signals of the mode and repeat boxes. Leaving filling_ false then would make the remaining
  // assignments look like edits by the user.
  bool was = filling_;
  filling_ = true;
  int mode = job_.mode->currentIndex();
  // The mode decides the entries: none for mode 0, where the boxes are hidden, 7 for mode 1 and 31
  // for mode 2. They are rebuilt each time because the length changes.
  for (QComboBox* box : {job_.day, job_.day2}) {
    box->clear();
    box->addItems(DayItems(mode));
    box->setToolTip(DayHint(mode));
    box->setVisible(mode != 0);
  }
  // Clearing the boxes dropped their choice, so the days come from the record. They are indexes
  // from 0: in mode 2, day 2 is the third entry, the 3rd of the month.
  job_.day->setCurrentIndex(logic_.job.start.day);
  job_.day2->setCurrentIndex(logic_.job.stop.day);
  // The period and the end of the repetition matter only for a repeating job, so they are locked
  // otherwise but keep their values.
  bool repeat = job_.repeat->isChecked();
  job_.every->setEnabled(repeat);
  job_.stop->setEnabled(repeat);
  job_.day2->setEnabled(repeat);
  filling_ = was;
}

void ConfigWindow::LoadFields() {
  // Set for the whole method: nearly all the assignments below emit change signals, and an edit
  // recorded halfway would copy half-filled widgets back into the record.
  filling_ = true;
  switch (page_) {
    case kDevices: {
      const DeviceFields& d = logic_.device;
      dev_.id->setText(d.id != 0 ? QStringLiteral("DevId=%1").arg(d.id) : QStringLiteral("DevId"));
      dev_.name->setText(d.name);
      dev_.serial->setText(d.serial);
      ShowType(dev_.type, logic_.device_types, d.type);
      ShowPick(dev_.conn, d.conn);
      ShowPick(dev_.conn2, d.conn2);
      ShowPick(dev_.react_off, d.react_off);
      ShowPick(dev_.react_on, d.react_on);
      dev_.conn_str->setText(d.conn_str);
      dev_.conn_str2->setText(d.conn_str2);
      dev_.active->setChecked(d.active);
      dev_.no_new->setChecked(d.no_new_parameters);
      dev_.auto_switch->setChecked(d.auto_switch);
      dev_.lq->setValue(d.lq_limit);
      dev_.valid_from_on->setChecked(d.valid_from_on);
      dev_.valid_from->setEnabled(d.valid_from_on);
      // A date of 0 means none is stored, and the picker then starts from the present moment
      // instead of 1970.
      dev_.valid_from->setDateTime(d.valid_from != 0 ? QDateTime::fromSecsSinceEpoch(d.valid_from) : QDateTime::currentDateTime());
      dev_.notes->setPlainText(d.notes);
      dev_.times->setText(CreatedChangedText(d.created, d.changed));
      dev_.polls->clear();
      // In percent of the table's width: at 300 pixels the first column gets 54.
      dev_.polls->setColumnWidth(0, dev_.polls->width() * 18 / 100);
      for (auto it = logic_.poll_results.rbegin(); it != logic_.poll_results.rend(); ++it) {  // newest first
        auto* item = new QTreeWidgetItem(dev_.polls);
        item->setText(0, PollResultText(it->second));
        item->setText(1, vgui::MarkDateTimeText(it->first));
        // The raw time is kept with the row for the double click that opens the log, as the column
        // holds just its formatted text.
        item->setData(0, Qt::UserRole, it->first);
      }
      break;
    }
    case kConnections: {
      const ConnectionFields& c = logic_.connection;
      conn_.name->setText(c.name);
      conn_.dll->setEditText(c.dll);
      ShowPick(conn_.modem, c.modem);
      conn_.ini->setText(c.ini);
      conn_.devices->clear();
      // Each name carries the device's id, which the button beside the box uses for the jump.
      for (const auto& [id, name] : logic_.devices_of_connection) conn_.devices->addItem(name, id);
      conn_.times->setText(CreatedChangedText(c.created, c.changed));
      break;
    }
    case kTariffs:
      tar_.name->setText(logic_.tariff.name);
      tar_.from->setTime(logic_.tariff.from);
      tar_.to->setTime(logic_.tariff.to);
      // Judged by the stored selector and not by the pickers, since these hold a single interval
      // and cannot tell whether further runs exist.
      tar_.note->setText(TariffHasSeveralRuns(logic_.tariff.stored_selector)
                             ? QStringLiteral("Тариф содержит несколько интервалов: показан первый, сохраняются все, "
                                              "пока интервал не изменён")
                             : QString());
      break;
    case kUnits: dim_.name->setText(logic_.unit.name); break;
    case kModems: {
      const ModemFields& m = logic_.modem;
      mod_.id->setText(QStringLiteral("ModID=%1").arg(m.id));
      mod_.name->setText(m.name);
      mod_.usage->setCurrentIndex(m.usage);
      mod_.init->setText(m.init);
      mod_.port->setValue(m.port);
      mod_.speed->setValue(m.speed);
      mod_.lim1->setValue(m.lim1);
      mod_.lim2->setValue(m.lim2);
      // Flow and frame are held as texts and looked up here, whereas usage and dial are held as
      // positions. A flow text that is not known shows the first entry.
      mod_.flow->setCurrentIndex(FlowPosition(m.flow));
      mod_.dial->setCurrentIndex(m.dial);
      mod_.frame->setCurrentIndex(FramePosition(m.frame));
      mod_.log_on->setChecked(m.log_on);
      mod_.log_file->setText(m.log_file);
      // Needed as a direct call, because Edited, which normally does this after a change of type,
      // returns at once while filling_ is set.
      ApplyModemLayout();
      break;
    }
    case kJobs: {
      const JobFields& j = logic_.job;
      job_.short_name->setText(j.short_name);
      job_.name->setText(j.name);
      job_.option->setText(j.option);
      job_.mode->setCurrentIndex(j.mode);
      job_.start->setTime(j.start.time);
      job_.stop->setTime(j.stop.time);
      job_.every->setTime(j.every);
      job_.repeat->setChecked(j.repeat);
      job_.active->setChecked(j.active);
      job_.action->setCurrentIndex(j.action);
      ShowPick(job_.react1, j.react1);
      ShowPick(job_.react0, j.react0);
      job_.retries->setValue(j.retries);
      job_.after->setValue(j.retry_after);
      job_.times->setText(CreatedChangedText(j.created, j.changed));
      // Comes after the mode and the repeat box are set, because it reads both from the widgets.
      // The signals of those boxes cannot be relied on, as they stay silent when the new record
      // has the same values.
      ApplyDayBoxes();
      break;
    }
    case kReactions:
      rea_.name->setText(logic_.reaction.name);
      rea_.type->setCurrentIndex(logic_.reaction.event_type);
      rea_.group->setValue(logic_.reaction.alarm_group);
      // Bit i fills box i: flags of 21 check the first, third and fifth box.
      for (int i = 0; i < 5; ++i) rea_.flags[i]->setChecked((logic_.reaction.flags & (1 << i)) != 0);
      break;
    default:
      break;
  }
  filling_ = false;
}

void ConfigWindow::StoreFields() {
  // The counterpart of LoadFields, run on each edit and before a save. It copies without checking,
  // so the record may be incomplete while the user types. Fields the page does not edit, such as
  // the id and the creation time, keep their values.
  switch (page_) {
    case kDevices: {
      DeviceFields& d = logic_.device;
      d.name = dev_.name->text();
      // With nothing chosen the box has no number to give, and the type the record already has is
      // kept.
      if (dev_.type->currentIndex() >= 0) d.type = dev_.type->currentData().toInt();
      // The position is stored, not the key. It is -1 when nothing is chosen, and SetListOf then
      // refuses the save instead of writing a key.
      d.conn.position = dev_.conn->currentIndex();
      d.conn2.position = dev_.conn2->currentIndex();
      d.react_off.position = dev_.react_off->currentIndex();
      d.react_on.position = dev_.react_on->currentIndex();
      d.conn_str = dev_.conn_str->text();
      d.conn_str2 = dev_.conn_str2->text();
      d.active = dev_.active->isChecked();
      d.no_new_parameters = dev_.no_new->isChecked();
      d.auto_switch = dev_.auto_switch->isChecked();
      d.lq_limit = dev_.lq->value();
      d.valid_from_on = dev_.valid_from_on->isChecked();
      // An accepted edit does not go through LoadFields, so the date picker is unlocked or locked
      // here as the check box changes.
      dev_.valid_from->setEnabled(d.valid_from_on);
      d.valid_from = static_cast<uint32_t>(dev_.valid_from->dateTime().toSecsSinceEpoch());
      d.notes = dev_.notes->toPlainText();
      break;
    }
    case kConnections:
      logic_.connection.name = conn_.name->text();
      logic_.connection.dll = conn_.dll->currentText();
      logic_.connection.modem.position = conn_.modem->currentIndex();
      logic_.connection.ini = conn_.ini->text();
      break;
    case kTariffs:
      logic_.tariff.name = tar_.name->text();
      // Both times are taken over even when just the name was edited; whether they replace the
      // stored hours depends on interval_edited.
      logic_.tariff.from = tar_.from->time();
      logic_.tariff.to = tar_.to->time();
      break;
    case kUnits: logic_.unit.name = dim_.name->text(); break;
    case kModems: {
      ModemFields& m = logic_.modem;
      m.name = mod_.name->text();
      m.usage = mod_.usage->currentIndex();
      m.init = mod_.init->text();
      m.port = mod_.port->value();
      m.speed = mod_.speed->value();
      m.lim1 = mod_.lim1->value();
      m.lim2 = mod_.lim2->value();
      // Kept as the text of the entry, matching the lookup by FlowPosition in LoadFields; the
      // frame is handled likewise.
      m.flow = mod_.flow->currentText();
      m.dial = mod_.dial->currentIndex();
      m.frame = mod_.frame->currentText();
      m.log_on = mod_.log_on->isChecked();
      m.log_file = mod_.log_file->text();
      break;
    }
    case kJobs: {
      JobFields& j = logic_.job;
      j.short_name = job_.short_name->text();
      j.name = job_.name->text();
      j.option = job_.option->text();
      j.mode = job_.mode->currentIndex();
      // In daily mode the day index keeps what it held.
      if (j.mode != 0 && job_.day->currentIndex() >= 0) j.start.day = job_.day->currentIndex();
      // An index of -1 from an empty box must not get into the record: with 06:30 it would encode
      // to -86400 + 23400 = -63000.
      if (j.mode != 0 && job_.day2->currentIndex() >= 0) j.stop.day = job_.day2->currentIndex();
      j.start.time = job_.start->time();
      j.stop.time = job_.stop->time();
      j.every = job_.every->time();
      j.repeat = job_.repeat->isChecked();
      j.active = job_.active->isChecked();
      j.action = job_.action->currentIndex();
      j.react1.position = job_.react1->currentIndex();
      j.react0.position = job_.react0->currentIndex();
      j.retries = job_.retries->value();
      j.retry_after = job_.after->value();
      break;
    }
    case kReactions: {
      ReactionFields& r = logic_.reaction;
      r.name = rea_.name->text();
      r.event_type = rea_.type->currentIndex();
      r.alarm_group = rea_.group->value();
      // Built anew from zero, so that an unchecked box clears its bit. Bits beyond the five boxes
      // do not survive: a record with 85 comes back as 21 after an edit.
      r.flags = 0;
      for (int i = 0; i < 5; ++i) r.flags |= rea_.flags[i]->isChecked() ? (1 << i) : 0;
      break;
    }
    default:
      break;
  }
}

}  // namespace stavlin
