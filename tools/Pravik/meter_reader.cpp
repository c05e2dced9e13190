// The meter reader's logic (see meter_reader.h).
#include "tools/Pravik/meter_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "components/app/application.h"
#include "components/app/prompter.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace pravik {
namespace {

// Lists servers, connections and devices from the configuration, holds one driver link and turns
// its messages into two text panels, a state and an exit code. A choice cascades from server to
// connection to device and on to the coverage grid. Open makes the link, Run sends a request, and
// answers arrive through a socket notifier in TakeMessages and Handle, while an idle timer closes
// a silent link. State 0 means closed, 1 opened but not yet connected, 2 connected. End reports
// the result once.
constexpr int kMsgError = 0, kMsgWarning = 1, kMsgInfo = 2, kMsgDevice = 3, kMsgDebug = 4, kMsgStatus = 5,
              kMsgPort = 6, kMsgDone = 100, kMsgFailed = 101, kMsgReport = 102;
// Option bits sent with DLL_Control: SetDebug uses command 5 to switch one on and 10 to switch it
// off.
constexpr int kOptionReport = 0x02, kOptionDebug = 0x40;
// Arguments of command 1 in Run: the first for current values and for setting the clock, the
// second for stored data.
constexpr int kRunCurrent = 8, kRunStored = 16;
const char* const kLogonPrompt = "Зарегистрируйтесь в системе Volmora:";

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

QString Title() { return QStringLiteral("Pravik"); }

// The cast is unchecked: the context must be a QStringList, as it must be a QString for First.
int Collect(const char* record, void* context) {
  static_cast<QStringList*>(context)->append(QString::fromUtf8(record));
  return 1;
}

int First(const char* record, void* context) {
  *static_cast<QString*>(context) = QString::fromUtf8(record);
  return 0;
}

}  // namespace

MeterReader::MeterReader(Keys keys, QObject* parent) : QObject(parent), keys_(std::move(keys)), idle_(new QTimer(this)) {
  idle_->setSingleShot(true);
  connect(idle_, &QTimer::timeout, this, &MeterReader::IdleTimeout);
  pending_dev_ = keys_.dev;
  if (keys_.lp) {
    // Giving LP at all selects a stored read. The depth is clamped: LP=500 becomes 100 and LP=-3
    // becomes 0.
    kind_ = RequestKind::kStored;
    days_ = std::clamp(*keys_.lp, 0, 100);
  }
}

// The link must be closed here, as link_ is a plain handle that nothing else releases.
MeterReader::~MeterReader() { CloseLink(); }

// Returns false once End has run. The caller then returns ExitCode() without entering the event
// loop, where the queued Finished would have been handled.
bool MeterReader::Start() {
  QString info;
  VolmoraEnum(First, 2, &info);
  const QString name = vgui::GetKeyValue(info, QStringLiteral("NAME"));
  if (!name.isEmpty()) caption_ = QStringLiteral("%1 Опрос устройств").arg(name);
  if (keys_.handle) {
    Log(5, QStringLiteral("Pravik: HANDLE=%1: a window of another program cannot be followed here; the reader keeps "
                          "its own window")
               .arg(*keys_.handle)
               .toUtf8()
               .constData());
  }
  if (VerifyDB() != 1) {
    if (keys_.autorun) LogDevMessage(2, QStringLiteral("Start fail (VerifyDB false)"));
    End(kExitFailed);
    return false;
  }
  QString current;
  VolmoraEnum(First, 3, &current);
  servers_.clear();
  VolmoraEnum(Collect, 1, &servers_);
  // Keeps at least one entry, since ChooseServer does nothing for an index outside the list.
  if (servers_.isEmpty()) servers_ << current;
  // indexOf gives -1 for a name that is not listed; the first server is taken then.
  int index = std::max<int>(0, static_cast<int>(servers_.indexOf(current)));
  ChooseServer(index);
  if (ended_) return false;
  if (keys_.autorun) {
    Open();
    // An empty device list ends the reader inside Open. A link that fails to open does not: Run
    // then finds link_ at 0 and reports the stored open_error_.
    if (!ended_) Run();
  }
  return !ended_;
}

// ---- Server, connection, device ----

void MeterReader::ChooseServer(int index) {
  if (index < 0 || index >= servers_.size()) return;
  // The link belongs to the old choice, so it goes first, before the lists and indexes it was
  // opened from.
  CloseLink();
  devices_.clear();
  connections_.clear();
  device_index_ = connection_index_ = -1;
  SetState(0);
  grid_.Forget();
  server_index_ = index;
  server_ = index == 0 ? QString() : servers_[index];
  emit StatusMessage(QStringLiteral("Подключаемся к ") + servers_[index]);
  int preselect = 0;
  std::optional<int> missing;  // DEV= names no device of a connection
  // Errors are only noted in the try block and told after it, when cnf is already destroyed, so no
  // dialog is up while the database object lives.
  QString failure;
  try {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    if (pending_dev_) {
      cnf.ExecuteBound(QStringLiteral("SELECT TB_Connections.ConnId FROM TB_Connections,TB_Devices "
                                      "WHERE TB_Devices.DevId=? AND TB_Devices.ConnId=TB_Connections.ConnId"),
                       {*pending_dev_});
      if (cnf.Fetch() == 0) preselect = cnf.GetInt(1);
      // ConnId 0 counts as no connection, in line with the ConnId>0 of the list below.
      if (preselect == 0) missing = *pending_dev_;
    }
    cnf.Execute(QStringLiteral("SELECT ConnId,Name FROM TB_Connections WHERE ConnId>0"));
    while (cnf.Fetch() == 0) connections_.push_back({cnf.GetInt(1), cnf.GetString(2)});
  } catch (const vgui::DbError& e) {
    failure = QString::fromUtf8(e.what());
  }
  emit StatusMessage(QString());
  if (!failure.isEmpty()) {
    // Rows read before the failure are dropped, so no partial list is offered.
    connections_.clear();
    ConfigurationFailed(failure);
    return;
  }
  if (missing) {
    // Another device in its place would be read as if it were the one asked for.
    const QString text = QStringLiteral("Устройство DevId=%1 не найдено среди устройств соединений").arg(*missing);
    if (keys_.autorun) {
      LogDevMessage(2, QStringLiteral("Start fail (%1)").arg(text));
    } else {
      vgui::CurrentPrompter().Message(Title(), text + QStringLiteral(".\nПриложение Pravik не будет запущено"),
                                      vgui::Prompter::Icon::kCritical);
    }
    End(kExitFailed);
    return;
  }
  if (connections_.empty()) {
    if (keys_.autorun) {
      LogDevMessage(2, QStringLiteral("Start fail (Connections list empty)"));
    } else {
      vgui::CurrentPrompter().Message(QStringLiteral("Приложение Pravik не будет запущено"),
                                      QStringLiteral("Список Соединений пуст.\n\rВыполните конфигурирование системы Вольмора"),
                                      vgui::Prompter::Icon::kCritical);
    }
    End(kExitFailed);
    return;
  }
  // Without a preselected connection the first one is chosen.
  int chosen = 0;
  for (size_t i = 0; i < connections_.size(); ++i)
    if (preselect != 0 && connections_[i].conn_id == preselect) chosen = static_cast<int>(i);
  emit Changed();
  ChooseConnection(chosen);
}

void MeterReader::ChooseConnection(int index) {
  if (index < 0 || index >= static_cast<int>(connections_.size())) return;
  connection_index_ = index;
  devices_.clear();
  device_index_ = -1;
  emit StatusMessage(QStringLiteral("Чтение конфигурации.."));
  const int conn = connections_[static_cast<size_t>(index)].conn_id;
  int current = 0;
  QString failure;
  try {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    cnf.ExecuteBound(QStringLiteral("SELECT DevId,Name,Type,ConnId FROM TB_Devices WHERE (ConnId=?) OR (ConnId2=?)"),
                     {conn, conn});
    while (cnf.Fetch() == 0) {
      DeviceEntry d{cnf.GetInt(1), cnf.GetInt(3), cnf.GetInt(4), cnf.GetString(2), QString()};
      // The size before the push is the index this device will get: with three devices already
      // stored it is 3.
      if (pending_dev_ && d.dev_id == *pending_dev_) current = static_cast<int>(devices_.size());
      devices_.push_back(std::move(d));
    }
    // The command line's device counts once; later changes of connection or server start at the
    // first device. After a database error it stays pending.
    pending_dev_.reset();
    // A second pass, because cnf holds one result at a time: a query inside the loop above would
    // replace the device list being fetched.
    for (DeviceEntry& d : devices_) {
      cnf.ExecuteBound(QStringLiteral("SELECT Name FROM TB_Strings WHERE Part=2 AND TextId=?"), {d.type});
      // A type without a string is shown by its number, such as "Type=12".
      d.type_name = cnf.Fetch() == 0 ? cnf.GetString(1) : QStringLiteral("Type=%1").arg(d.type);
    }
  } catch (const vgui::DbError& e) {
    failure = QString::fromUtf8(e.what());
  }
  emit StatusMessage(QString());
  if (!failure.isEmpty()) {
    devices_.clear();
    ConfigurationFailed(failure);
    return;
  }
  emit Changed();
  // Without devices the index stays -1 and CurrentDevId gives 0; Open refuses such a connection.
  if (!devices_.empty()) ChooseDevice(current);
}

// The result tells only whether the id is listed. A failed read of its devices still returns true
// and shows through End.
bool MeterReader::ChooseConnectionId(int conn_id) {
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].conn_id != conn_id) continue;
    ChooseConnection(static_cast<int>(i));
    return true;
  }
  return false;
}

int MeterReader::CurrentConnId() const {
  return connection_index_ >= 0 ? connections_[static_cast<size_t>(connection_index_)].conn_id : 0;
}

void MeterReader::ChooseDevice(int index) {
  if (index < 0 || index >= static_cast<int>(devices_.size())) return;
  device_index_ = index;
  // Sent before FillGrid, so listeners already see the new device while the archive is scanned.
  emit Changed();
  FillGrid();
}

// 0 means that no device is chosen; LogDevMessage relies on this to fall back to the command
// line's device.
int MeterReader::CurrentDevId() const {
  return device_index_ >= 0 ? devices_[static_cast<size_t>(device_index_)].dev_id : 0;
}

QString MeterReader::DeviceInfo() const {
  if (device_index_ < 0) return {};
  const DeviceEntry& d = devices_[static_cast<size_t>(device_index_)];
  return QStringLiteral("DevId=%1  (%2)").arg(d.dev_id).arg(d.type_name);
}

void MeterReader::FillGrid() {
  if (device_index_ < 0) return;
  const DeviceEntry& d = devices_[static_cast<size_t>(device_index_)];
  try {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    // Stays null without statistics, and Fill then leaves all cells at 0.
    std::unique_ptr<vgui::TVolmora> data;
    if (statistics_) {
      data = std::make_unique<vgui::TVolmora>();
      data->Server = server_;
      data->Open(QStringLiteral("Volmora"));
      emit StatusMessage(QStringLiteral("Сканирование ") + d.name);
    }
    grid_.Fill(cnf, data.get(), d.dev_id, days_, Now());
  } catch (const vgui::DbError& e) {
    // Fill notes the device before it reads the rows. Without Forget the next Fill would take a
    // half-read device for loaded and skip reading it.
    grid_.Forget();
    // The grid only shows what is stored: an unattended run goes on without it.
    if (keys_.autorun) {
      LogDevMessage(2, QString::fromUtf8(e.what()));
    } else {
      vgui::ShowError(QString::fromUtf8(e.what()));
    }
  }
  emit StatusMessage(QString());
  emit GridChanged();
}

// ---- The link ----

void MeterReader::SetState(int state) {
  state_ = state;
  // Stops the watch and the timer but leaves the link open; callers pair state 0 with CloseLink.
  if (state == 0) SetPolling(false);
  // A new session starts with empty panels, while those of a closed one stay readable and can
  // still be saved.
  if (state == 1) {
    events_.clear();
    report_.clear();
    emit EventsChanged();
    emit ReportChanged();
  }
  // Entered when the port connects and again after a request ends, so the grid is refilled with
  // what was just stored.
  if (state == 2) {
    FillGrid();
    // Setting the clock is a one-time request: falling back to kCurrent keeps the next Run from
    // repeating it.
    if (kind_ == RequestKind::kSync) kind_ = RequestKind::kCurrent;
  }
  emit Changed();
}

void MeterReader::SetPolling(bool on) {
  // Switching on without a link counts as switching off.
  polling_ = on && link_ != 0;
  if (!polling_) {
    idle_->stop();
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    return;
  }
  if (notifier_ == nullptr) {
    const int fd = DLL_MessageFd(link_);
    // Without a descriptor no messages are taken, yet polling_ is set and the idle timer runs, so
    // the link is closed after the timeout.
    if (fd >= 0) {
      notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, &MeterReader::TakeMessages);
    }
  }
  // The descriptor stays readable while messages wait: those that came before the watch began
  // are taken at the next turn of the event loop.
  if (notifier_ != nullptr) notifier_->setEnabled(true);
  Activity();
}

void MeterReader::Activity() {
  // Starting a running timer restarts it, so the timeout counts from the latest message or
  // request.
  if (polling_) idle_->start(idle_timeout_ms);
}

void MeterReader::CloseLink() {
  delete notifier_;  // before the link closes its descriptor
  notifier_ = nullptr;
  polling_ = false;
  idle_->stop();
  // May be repeated: a link of 0 is skipped, and deleting a null notifier does nothing.
  if (link_ != 0) DLL_Close(link_);
  link_ = 0;
  running_ = false;
}

void MeterReader::Open() {
  if (devices_.empty()) {
    Tell(Title(), QStringLiteral("ERROR: Device list empty"), true);
    return;
  }
  SetState(1);
  int error = 0;
  link_ = DLL_Open(CurrentConnId(), &error, server_.toUtf8().constData());
  // Kept for Run, which may be called after a failed open and then tells this reason.
  open_error_ = link_ == 0 ? error : 0;
  if (link_ == 0) {
    SetState(0);
    // Set after SetState(1) has emptied the panel, so the error is its only line.
    events_ = QStringList{QString::fromUtf8(DLL_GetError(error))};
    emit EventsChanged();
    return;
  }
  DLL_Control(link_, -2, 5, debug_ ? kOptionReport | kOptionDebug : kOptionReport);
  // Needed already in state 1, because the news that the port is connected comes as a message.
  SetPolling(true);
}

void MeterReader::Close() {
  // Read before CloseLink, which clears running_.
  const bool stopped = running_;
  SetState(0);
  CloseLink();
  if (stopped) Add2Memo(QStringLiteral("!: опрос прерван, соединение закрыто"));
  emit Changed();
}

// Returns true when the request must not go on. The rights are fetched anew at each call, so a
// change of logon takes effect at once. An unattended run is ended here as well.
bool MeterReader::Refuse(int right, const QString& text) {
  rights_ = GetRights(kLogonPrompt, 0, 0);
  if ((rights_ & right) != 0) return false;
  if (keys_.autorun) {
    Fail(text);
  } else {
    vgui::CurrentPrompter().Message(QStringLiteral("Pravik.exe"), text, vgui::Prompter::Icon::kWarning);
  }
  return true;
}

void MeterReader::Run() {
  Activity();
  if (kind_ == RequestKind::kSync) {
    // Setting the clock asks for the write right alone; the other kinds ask for the polling right.
    if (Refuse(vgui::rtDeviceWrite, QStringLiteral("Зарегистрируйтесь с правом записи параметров в устройство"))) return;
    if (!keys_.autorun &&
        vgui::CurrentPrompter().Ask(QStringLiteral("Pravik.exe"),
                                    QStringLiteral("Вы действительно хотите установить время\r\nв счетчике?"),
                                    QMessageBox::Yes | QMessageBox::No,
                                    vgui::Prompter::Icon::kQuestion) != QMessageBox::Yes) {
      return;
    }
  } else if (Refuse(vgui::rtPolling, QStringLiteral("Зарегистрируйтесь с правом опроса устройств"))) {
    return;
  }
  // Tested after the dialogs, since the idle timer may close the link while a box is open.
  if (link_ == 0) {
    // No link: why it did not open, else the core's code of a link that is not open.
    RequestFailed(open_error_ < 0 ? open_error_ : -1);
    return;
  }
  const int dev = CurrentDevId();
  const uint32_t now = Now();
  int result = 0;
  // The first negative result blocks the calls after it and is the one reported: if command 4
  // fails, neither the start time nor the run command is sent.
  auto call = [&](int command, intptr_t argument) {
    if (result >= 0) result = DLL_Control(link_, dev, command, argument);
  };
  switch (kind_) {
    case RequestKind::kCurrent: call(1, kRunCurrent); break;
    case RequestKind::kStored: {
      // The same reduction as the grid's start, so a stored read covers the days the grid shows.
      const uint32_t start = ReduceSecond(now, 1, -days_);
      if (smart_) {
        // The items come from the cells of the last Fill; an interval stored since then may be
        // asked for again.
        for (const QString& item : grid_.SmartItems(now)) {
          // A named variable, because the call gets a bare pointer that must stay valid until it
          // returns.
          const QByteArray text = item.toLatin1();
          call(4, reinterpret_cast<intptr_t>(text.constData()));
        }
      }
      call(2, static_cast<intptr_t>(start));
      // Command 1 starts the run, so it comes last, after the items and the start time.
      call(1, kRunStored);
      break;
    }
    case RequestKind::kSync:
      call(4, reinterpret_cast<intptr_t>("SYNCH=1"));
      call(1, kRunCurrent);
      break;
  }
  if (result < 0) {
    RequestFailed(result);
    return;
  }
  // Set only once all commands were accepted; from here a close or a timeout reports an
  // interrupted request.
  running_ = true;
  SetPolling(true);
  emit Changed();
}

void MeterReader::RequestFailed(int code) {
  const QString text = QString::fromUtf8(DLL_GetError(code));
  // The reason goes to the left panel in both modes, so a saved protocol holds it too.
  Add2Memo(QStringLiteral("!: ") + text);
  if (keys_.autorun) {
    Fail(text);
  } else {
    vgui::CurrentPrompter().Message(Title(), text, vgui::Prompter::Icon::kWarning);
  }
}

void MeterReader::TakeMessages() {
  if (!polling_ || link_ == 0) return;
  char buffer[4096];
  int type = 0;
  // Polling and link are tested again each time, because handling a message may close the link.
  while (polling_ && link_ != 0 && DLL_CheckMsg(link_, &type, buffer, sizeof buffer) > 0) {
    // Texts shorter than two bytes are dropped before Activity, so they do not keep an idle link
    // open.
    if (std::strlen(buffer) < 2) continue;
    Activity();
    // On false the turn ends. If the link is still open, the remaining messages make the notifier
    // fire again.
    if (!Handle(type, QString::fromUtf8(buffer))) break;
  }
}

// Returns false after a lost port or the end of a request, when the caller must stop reading; true
// means the next message may be taken.
bool MeterReader::Handle(int type, const QString& text) {
  switch (type) {
    case kMsgError: Add2Memo(QStringLiteral("!: ") + text); break;
    case kMsgWarning: Add2Memo(QStringLiteral("?: ") + text); break;
    case kMsgInfo:
    case kMsgDevice:
    case kMsgStatus: Add2Memo(text); break;
    case kMsgDebug:
      if (debug_) Add2Memo(text);
      break;
    case kMsgPort: {
      if (!text.contains(QLatin1String("PORTCONNECTED="))) break;
      // "PORTCONNECTED=" has 14 characters, so in a text that begins with it the digit stands at
      // index 14.
      const QChar c = text.size() > 14 ? text.at(14) : QChar();
      if (c == QLatin1Char('0')) {
        CloseLink();
        SetState(0);
        // An unattended run whose line does not come up ends instead of waiting for ever.
        if (keys_.autorun) Fail(QStringLiteral("PORTCONNECTED=0: the line is not connected"));
        return false;
      }
      if (c == QLatin1Char('1')) SetState(2);
      break;
    }
    case kMsgDone:
      Add2Memo(QStringLiteral("!: ") + text);
      // Cleared before SetState, so its Changed signal already shows the request as ended.
      running_ = false;
      SetState(2);
      if (keys_.autorun) {
        SetState(0);
        CloseLink();
        // The end comes after a delay. With this as context the timer does nothing once the reader
        // is destroyed.
        QTimer::singleShot(autorun_end_ms, this, [this] { End(kExitDone); });
      }
      return false;
    case kMsgFailed:
      Add2Memo(QStringLiteral("!: ") + text);
      running_ = false;
      SetState(2);
      if (keys_.autorun) {
        // Fail writes the log line itself, so the other branch logs on its own and each failure is
        // logged once.
        Fail(text);
      } else {
        LogDevMessage(2, text);
      }
      return false;
    case kMsgReport:
      report_ << text;
      emit ReportChanged();
      break;
    default: break;
  }
  return true;
}

void MeterReader::IdleTimeout() {
  // Ignores a timeout that arrives after polling has stopped.
  if (!polling_) return;
  events_ << QStringLiteral("*** ЗАКРЫТИЕ СОЕДИНЕНИЯ ПО ТАЙМ_АУТУ ***");
  emit EventsChanged();
  // Must be read before CloseLink resets it; the text of an unattended failure depends on it.
  const bool stopped = running_;
  SetState(0);
  CloseLink();
  // An unattended run that waited in vain ends.
  if (keys_.autorun) {
    // Whole seconds: 90500 ms would be told as 90 s.
    const QString quiet = QStringLiteral("no message from the link for %1 s").arg(idle_timeout_ms / 1000);
    Fail(stopped ? quiet + QStringLiteral(": the request was stopped") : quiet);
  }
}

void MeterReader::ConfigurationFailed(const QString& text) {
  if (keys_.autorun) {
    LogDevMessage(2, QStringLiteral("Start fail (%1)").arg(text));
  } else {
    vgui::CurrentPrompter().Message(Title(), text, vgui::Prompter::Icon::kCritical);
  }
  // An interactive reader ends too: without its configuration there is nothing to choose from.
  End(kExitFailed);
}

// Used for unattended runs only. The text is logged first, and End comes last, when the link is
// already closed.
void MeterReader::Fail(const QString& text) {
  LogDevMessage(2, text);
  SetState(0);
  CloseLink();
  End(kExitFailed);
}

void MeterReader::End(int exit_code) {
  // The first result wins: a later call neither changes the exit code nor emits Finished again.
  if (ended_) return;
  ended_ = true;
  exit_code_ = exit_code;
  emit Finished(exit_code);
}

void MeterReader::LogDevMessage(int level, const QString& text) const {
  // Before the devices are read, the device the command line named.
  const int dev = CurrentDevId() != 0 ? CurrentDevId() : keys_.dev.value_or(0);
  // The text is inserted last, so a %1 inside it stays as it is.
  const QByteArray line = QStringLiteral("Kivarp(%1): %2").arg(dev).arg(text).toUtf8();
  // The level is put in front of the line: level 2 gives "@2" and then the text. Standard error
  // gets the line without this mark.
  Log(5, (QByteArray("@") + QByteArray::number(level) + line).constData());
  // An unattended run has no window to tell its errors in: its caller reads them on stderr.
  if (keys_.autorun && level >= 2) std::fprintf(stderr, "Pravik: %s\n", line.constData());
}

void MeterReader::Tell(const QString& title, const QString& text, bool critical) {
  if (keys_.autorun) {
    Fail(text);
    return;
  }
  vgui::CurrentPrompter().Message(title, text, critical ? vgui::Prompter::Icon::kCritical : vgui::Prompter::Icon::kWarning);
}

// ---- Options ----

void MeterReader::SetKind(RequestKind kind) {
  kind_ = kind;
  emit Changed();
}

void MeterReader::SetDays(int days) {
  days_ = std::clamp(days, 0, 100);
  // The depth sets the grid's range, so the columns must be laid out and read again.
  FillGrid();
  emit Changed();
}

void MeterReader::SetSmart(bool on) {
  smart_ = on;
  // Smart items are the empty cells. Without statistics all cells are empty and every past
  // interval would be requested, so statistics are switched on; SetStatistics also emits Changed.
  if (on && !statistics_) {
    SetStatistics(true);
    return;
  }
  emit Changed();
}

void MeterReader::SetDebug(bool on) {
  debug_ = on;
  // Reaches only an open link; otherwise Open passes the flag on when it makes one.
  if (link_ != 0) DLL_Control(link_, -2, on ? 5 : 10, kOptionDebug);
  emit Changed();
}

void MeterReader::SetStatistics(bool on) {
  statistics_ = on;
  FillGrid();
  emit Changed();
}

void MeterReader::LogOn() {
  rights_ = GetRights(kLogonPrompt, 1, 0);
  emit Changed();
}

void MeterReader::StartQuarvis() {
  // The first row stands for the device; with no rows the program is started with OID=0.
  const uint32_t oid = grid_.Rows().empty() ? 0 : grid_.Rows().front().objid;
  const QString program = vgui::ProgramFile(QStringLiteral("Quarvis"), vgui::Application::DataPath());
  QString message;
  if (!vgui::RunProgram(QStringList{program, QStringLiteral("OID=%1").arg(oid)}, message)) {
    vgui::CurrentPrompter().Message(Title(), QStringLiteral("Программа Quarvis не запущена: %1").arg(message),
                                    vgui::Prompter::Icon::kWarning);
  }
}

// ---- Panels and protocol ----

void MeterReader::Add2Memo(const QString& text) {
  QString rest;
  for (QChar c : text) {
    // Both characters end a line, so "a\r\nb" gives "a", an empty line and "b", while "a\n" gives
    // just "a".
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      events_ << rest;
      rest.clear();
    } else {
      rest += c;
    }
  }
  if (!rest.isEmpty()) events_ << rest;
  emit EventsChanged();
}

QString MeterReader::ProtocolFileName(const QDateTime& now) {
  // Blanks part hours and minutes, as a colon is not allowed in Windows file names. Names differ
  // by the minute, so two saves within one share a name.
  return QStringLiteral("Pravik_") + now.toString(QStringLiteral("yyyy_MM_dd hh mm")) + QStringLiteral(".txt");
}

QStringList MeterReader::ProtocolLines(const QDateTime& now) const {
  QStringList lines{QStringLiteral("======= Протокол работы Pravik ") + now.toString(QStringLiteral("yyyy/MM/dd hh:mm")),
                    QStringLiteral("**** Левая панель:")};
  lines << events_ << QString() << QStringLiteral("**** Правая панель:") << report_ << QString();
  return lines;
}

bool MeterReader::SaveProtocol(const QString& file, const QDateTime& now) {
  // QSaveFile writes to a temporary file and replaces the target only in commit, so after a
  // failure an existing protocol is left as it was.
  QSaveFile out(file);
  bool written = out.open(QIODevice::WriteOnly | QIODevice::Text);
  if (written) {
    // After the first failed write the rest are skipped, and commit is not reached.
    for (const QString& line : ProtocolLines(now)) written = written && out.write((line + QLatin1Char('\n')).toUtf8()) >= 0;
    written = written && out.commit();
  }
  if (!written) {
    vgui::CurrentPrompter().Message(QStringLiteral("Запись файла \"%1\"").arg(file), QStringLiteral("Файл не записан!"),
                                    vgui::Prompter::Icon::kCritical);
  }
  return written;
}

}  // namespace pravik
