// The meter reader's window (see pravik_window.h).
#include "tools/Pravik/pravik_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "components/app/application.h"
#include "components/app/prompter.h"
#include "components/connections/select_connection.h"
#include "platform/core/volmora.h"
#include "tools/Pravik/coverage_view.h"

namespace pravik {
namespace {

// Builds the operator's window over a MeterReader and keeps the two in step. Widget signals call
// the reader's methods, and the reader's signals come back to the Refresh and Show methods, which
// read its state anew, so the window holds no copy of the choices. Because Refresh itself changes
// widgets, syncing_ silences their handlers while it runs. The grid sits in a scroll area that
// does not resize it, so each event that may change its size calls FitGrid.
QPushButton* Button(const QString& caption, const char* name, const QString& hint, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromUtf8(name));
  b->setToolTip(hint);
  return b;
}

// The minimum of 16 characters keeps a box usable while its list is still empty.
QComboBox* Combo(const char* name, const QString& hint, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromUtf8(name));
  c->setToolTip(hint);
  c->setMinimumContentsLength(16);
  return c;
}

}  // namespace

// The reader is held by reference and not owned, so it must outlive the window. Widgets are made
// first, then connected, and the state is pulled last.
PravikWindow::PravikWindow(MeterReader& reader, QWidget* parent) : QMainWindow(parent), reader_(reader) {
  setObjectName(QStringLiteral("TPravik"));
  setWindowTitle(QStringLiteral("Meter Reader"));
  resize(980, 660);
  auto* central = new QWidget(this);
  auto* top = new QVBoxLayout(central);

  auto* choice = new QHBoxLayout;
  cb1_ = Combo("CB1", QStringLiteral("Выбор сервера БД"), central);
  cb_connections_ = Combo("CBconnections", QStringLiteral("Выбор соединения"), central);
  bt_connection_ = Button(QStringLiteral(">>>"), "BtConnection", QStringLiteral("Просморт и выбор соединения"), central);
  devices_ = Combo("Devices", QStringLiteral("Выбор устройства"), central);
  label6_ = new QLabel(QStringLiteral("Device info"), central);
  label6_->setObjectName(QStringLiteral("Label6"));
  choice->addWidget(cb1_);
  choice->addWidget(cb_connections_, 1);
  choice->addWidget(bt_connection_);
  choice->addWidget(devices_, 1);
  choice->addWidget(label6_, 1);
  top->addLayout(choice);

  auto* controls = new QHBoxLayout;
  auto* link = new QVBoxLayout;
  open_ = Button(QStringLiteral("Open"), "ButConnOpen", QString(), central);
  close_ = Button(QStringLiteral("Close"), "ButConnClose", QString(), central);
  button1_ = Button(QStringLiteral("Выполнить опрос"), "Button1", QString(), central);
  link->addWidget(open_);
  link->addWidget(close_);
  link->addWidget(button1_);
  controls->addLayout(link);
  auto* kind = new QGroupBox(QStringLiteral("Тип запроса"), central);
  kind->setObjectName(QStringLiteral("QType"));
  // With this policy a right click arrives as customContextMenuRequested, which is connected
  // below.
  kind->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* kinds = new QVBoxLayout(kind);
  kinds_ = new QButtonGroup(this);
  const char* captions[] = {"Текущие данные", "Сохран. данные", "Синхронизация времени"};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(QString::fromUtf8(captions[i]), kind);
    // The button ids are the RequestKind values: id 2 is kSync. QTypeClick and Refresh cast
    // between the two, so the captions must keep the order of the enum.
    kinds_->addButton(r, i);
    kinds->addWidget(r);
  }
  controls->addWidget(kind);
  auto* options = new QVBoxLayout;
  auto* days = new QHBoxLayout;
  spin_ = new QSpinBox(central);
  spin_->setObjectName(QStringLiteral("SpinEdit1"));
  // The box clamps what it is given: a reader value of 150 would show as 100. During Refresh the
  // clamped number is not written back, since syncing_ is set.
  spin_->setRange(0, 100);
  days->addWidget(spin_);
  smart_ = new QCheckBox(QStringLiteral("smart read"), central);
  smart_->setObjectName(QStringLiteral("FSmart"));
  days->addWidget(smart_);
  options->addLayout(days);
  debug_ = new QCheckBox(QStringLiteral("Debug inf"), central);
  debug_->setObjectName(QStringLiteral("FDebug"));
  statistics_ = new QCheckBox(QStringLiteral("Статистика БД"), central);
  statistics_->setObjectName(QStringLiteral("CheckBox1"));
  statistics_->setToolTip(QStringLiteral("Показывать наличие данных в БД"));
  options->addWidget(debug_);
  options->addWidget(statistics_);
  controls->addLayout(options);
  auto* tools = new QVBoxLayout;
  save_ = Button(QStringLiteral("Сохранить протокол"), "ButSave", QStringLiteral("Сохранение протокола опроса в файл"),
                 central);
  bt_quarvis_ = Button(QStringLiteral("Просмотр данных"), "BtQuarvis", QStringLiteral("Вызов утилиты просмотра данных"),
                       central);
  bt_reg_ = Button(QStringLiteral("Регистрация"), "BtReg", QStringLiteral("Регистрация в системе Вольмора"), central);
  tools->addWidget(save_);
  tools->addWidget(bt_quarvis_);
  tools->addWidget(bt_reg_);
  controls->addLayout(tools);
  controls->addStretch(1);
  top->addLayout(controls);

  auto* panels = new QSplitter(central);
  events_ = new QPlainTextEdit(panels);
  events_->setObjectName(QStringLiteral("Events"));
  events_->setReadOnly(true);
  report_ = new QPlainTextEdit(panels);
  report_->setObjectName(QStringLiteral("Report"));
  report_->setReadOnly(true);
  QFont mono(QStringLiteral("Courier New"));
  // Where Courier New is not installed, the hint makes Qt choose another fixed-pitch font, so
  // columns stay aligned.
  mono.setStyleHint(QFont::Monospace);
  report_->setFont(mono);
  top->addWidget(panels, 2);
  scroll_ = new QScrollArea(central);
  grid_ = new CoverageView(scroll_);
  scroll_->setWidget(grid_);
  // The grid keeps its own size and the area scrolls over it; FitGrid passes on the width it may
  // use.
  scroll_->setWidgetResizable(false);
  top->addWidget(scroll_, 1);
  setCentralWidget(central);
  // The first call creates the status bar, so it takes its place now and not when the first
  // message comes.
  statusBar();

  // Rebuilding a list also emits this signal, with -1 when the box is cleared. Without the check,
  // Refresh would choose a server again while showing the one already chosen.
  connect(cb1_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!syncing_) reader_.ChooseServer(i);
  });
  connect(cb_connections_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!syncing_) reader_.ChooseConnection(i);
  });
  connect(devices_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!syncing_) reader_.ChooseDevice(i);
  });
  connect(bt_connection_, &QPushButton::clicked, this, &PravikWindow::BtConnectionClick);
  connect(open_, &QPushButton::clicked, &reader_, &MeterReader::Open);
  connect(close_, &QPushButton::clicked, &reader_, &MeterReader::Close);
  connect(button1_, &QPushButton::clicked, &reader_, &MeterReader::Run);
  // idClicked comes only from a click, not from setChecked, so this handler needs no syncing_
  // check.
  connect(kinds_, &QButtonGroup::idClicked, this, &PravikWindow::QTypeClick);
  connect(kind, &QWidget::customContextMenuRequested, this, [this, kind](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Регистрация"), &reader_, &MeterReader::LogOn);
    // The position comes in the group box's coordinates, while exec wants screen coordinates.
    menu.exec(kind->mapToGlobal(at));
  });
  connect(spin_, &QSpinBox::valueChanged, this, [this](int v) {
    if (syncing_) return;
    reader_.SetDays(v);
    FitGrid();
  });
  connect(smart_, &QCheckBox::toggled, this, [this](bool on) {
    if (!syncing_) reader_.SetSmart(on);
  });
  connect(debug_, &QCheckBox::toggled, this, [this](bool on) {
    if (!syncing_) reader_.SetDebug(on);
  });
  connect(statistics_, &QCheckBox::toggled, this, [this](bool on) {
    if (!syncing_) reader_.SetStatistics(on);
  });
  connect(save_, &QPushButton::clicked, this, &PravikWindow::ButSaveClick);
  connect(bt_quarvis_, &QPushButton::clicked, &reader_, &MeterReader::StartQuarvis);
  connect(bt_reg_, &QPushButton::clicked, &reader_, &MeterReader::LogOn);
  connect(&reader_, &MeterReader::Changed, this, &PravikWindow::Refresh);
  connect(&reader_, &MeterReader::EventsChanged, this, &PravikWindow::ShowEvents);
  connect(&reader_, &MeterReader::ReportChanged, this, &PravikWindow::ShowReport);
  connect(&reader_, &MeterReader::GridChanged, this, &PravikWindow::ShowGrid);
  connect(&reader_, &MeterReader::StatusMessage, this, [this](const QString& text) {
    // An empty text is the sign that the status has ended, not a message to show.
    if (text.isEmpty()) {
      statusBar()->clearMessage();
    } else {
      statusBar()->showMessage(text);
    }
  });
  // Signals sent before the connections above were missed, so the lists, choices and options are
  // fetched once here. The panels and the grid fill on their own signals.
  Refresh();
}

// Shows the reader's whole state, whichever part of it changed. syncing_ must be set before the
// first widget is touched and cleared after the last one.
void PravikWindow::Refresh() {
  syncing_ = true;
  setWindowTitle(reader_.Caption());
  // The list is rebuilt only when its texts differ, which spares an unchanged box. The index is
  // set in either case: addItems on an empty box selects the first entry, and -1 means no choice.
  // Choices travel by index, so two entries of the same name stay distinct.
  auto fill = [](QComboBox* box, const QStringList& items, int index) {
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    if (shown != items) {
      box->clear();
      box->addItems(items);
    }
    box->setCurrentIndex(index);
  };
  fill(cb1_, reader_.Servers(), reader_.ServerIndex());
  QStringList names;
  for (const ConnectionEntry& c : reader_.Connections()) names << c.name;
  fill(cb_connections_, names, reader_.ConnectionIndex());
  names.clear();
  for (const DeviceEntry& d : reader_.Devices()) names << d.name;
  fill(devices_, names, reader_.DeviceIndex());
  label6_->setText(reader_.DeviceIndex() >= 0 ? reader_.DeviceInfo() : QStringLiteral("Device info"));
  const int state = reader_.State();
  // In state 1 only Close is open to the operator; a request needs state 2 and no other request
  // running.
  open_->setEnabled(state == 0);
  close_->setEnabled(state != 0);
  button1_->setEnabled(state == 2 && !reader_.RequestRunning());
  // Server and connection are fixed while a link is open. The device box is left out, so another
  // device can be picked on the open link.
  for (QWidget* w : std::initializer_list<QWidget*>{cb_connections_, bt_connection_, cb1_}) w->setEnabled(state == 0);
  bt_quarvis_->setEnabled(reader_.DeviceIndex() >= 0);
  // The group is exclusive, so checking one button unchecks the others.
  kinds_->button(static_cast<int>(reader_.Kind()))->setChecked(true);
  const bool stored = reader_.Kind() == RequestKind::kStored;
  spin_->setEnabled(stored);
  smart_->setEnabled(stored);
  spin_->setValue(reader_.Days());
  smart_->setChecked(reader_.Smart());
  debug_->setChecked(reader_.Debug());
  statistics_->setChecked(reader_.Statistics());
  syncing_ = false;
}

// The kind is handed over before the warning appears. The box only informs and cannot take the
// choice back; the request itself waits for button1_.
void PravikWindow::QTypeClick(int kind) {
  reader_.SetKind(static_cast<RequestKind>(kind));
  if (kind == static_cast<int>(RequestKind::kSync)) {
    vgui::CurrentPrompter().Message(
        windowTitle(),
        QStringLiteral("ВНИМАНИЕ!\r\nВыбранная вами команда предназначена для установки временив счетчике равным "
                       "времени компьютера.\r\nПрежде чем выполнять команду (кнопка GO) убедитесь в том,\r\nчто время в "
                       "компьютере является эталонным"),
        vgui::Prompter::Icon::kWarning);
  }
}

void PravikWindow::BtConnectionClick() {
  const int current = reader_.CurrentConnId();
  if (current < 0 || reader_.Connections().empty()) return;
  const int rights = GetRights("Зарегистрируйтесь в системе Volmora:", 0, 0);
  // A dialog left without a choice gives an empty optional, and the connection stays as it was.
  if (std::optional<int> chosen = vgui::ChooseConnection(reader_.ServerName(), rights, current, this)) {
    reader_.ChooseConnectionId(*chosen);
  }
}

void PravikWindow::ButSaveClick() {
  // The time is taken once, before the dialog, so the proposed file name and the protocol agree
  // however long the dialog stays open.
  const QDateTime now = QDateTime::currentDateTime();
  QFileDialog dialog(this, QStringLiteral("Сохранение протокола работы Pravik"),
                     vgui::Application::DataPath() + QStringLiteral("/Logs"),
                     QStringLiteral("Файлы протоколов Pravik (Pravik_*.txt)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets .txt.
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.selectFile(MeterReader::ProtocolFileName(now));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    reader_.SaveProtocol(dialog.selectedFiles().front(), now);
  }
}

void PravikWindow::ShowEvents() {
  events_->setPlainText(reader_.Events().join(QLatin1Char('\n')));
  // setPlainText puts the view back at the top; scrolling to the end keeps the newest lines in
  // sight.
  events_->verticalScrollBar()->setValue(events_->verticalScrollBar()->maximum());
}

void PravikWindow::ShowReport() {
  report_->setPlainText(reader_.Report().join(QLatin1Char('\n')));
  report_->verticalScrollBar()->setValue(report_->verticalScrollBar()->maximum());
}

void PravikWindow::ShowGrid() {
  // The view is given a pointer to the reader's own grid, and the statistics option along with it.
  grid_->Show(&reader_.Grid(), reader_.Statistics());
  FitGrid();
}

// The viewport's width is used, not the scroll area's, because it leaves out the frame and a
// visible vertical scroll bar.
void PravikWindow::FitGrid() { grid_->Fit(scroll_->viewport()->width()); }

void PravikWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitGrid();
}

}  // namespace pravik
