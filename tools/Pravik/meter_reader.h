// The meter reader without its window: the choice of server, connection and device from the
// configuration, the driver link through the core's direct device-driver interface (DLL_*), the
// requests (current data, stored data of the last days, only the missing intervals with a smart
// read, clock synchronisation), the link's messages in two panels, the coverage grid, the
// protocol file, the rights checked before a request, and AUTORUN (open, read, close and end
// without dialogs; its outcome goes to the operator log and the exit status).
//
// States: 0 idle, 1 opening (a link is open, its line not up yet), 2 connected. The link's
// messages are taken as they come: a socket notifier watches the link's message descriptor
// while messages are expected; a link without a message for three minutes is closed.
//
// Message boxes and questions go through the prompter; the window follows the signals.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "tools/Pravik/coverage_grid.h"
#include "tools/Pravik/keys.h"

class QSocketNotifier;
class QTimer;

namespace pravik {

enum class RequestKind { kCurrent = 0, kStored = 1, kSync = 2 };

struct ConnectionEntry {
  int conn_id = 0;
  QString name;
};

struct DeviceEntry {
  int dev_id = 0;
  int type = 0;
  int conn_id = 0;
  QString name;
  QString type_name;  // TB_Strings part 2, or "Type=<n>"
};

// Exit status of the program, as the command-line job runner's: 0 done (the request of an
// unattended run, or an interactive session), 1 any failure.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;

class MeterReader : public QObject {
  Q_OBJECT

 public:
  explicit MeterReader(Keys keys, QObject* parent = nullptr);
  // Closes the link.
  ~MeterReader() override;

  // The start: the caption, the databases, the servers and the first server's connections and
  // devices, the days of LP=, and with AUTORUN the open and the request. False when the program
  // ends at once (Ended has been emitted).
  bool Start();
  const QString& Caption() const { return caption_; }

  // ---- Server, connection, device ----
  const QStringList& Servers() const { return servers_; }
  int ServerIndex() const { return server_index_; }
  // The server's connections are read (CB1Change); a failure ends the program.
  void ChooseServer(int index);
  // "" for the local server.
  const QString& ServerName() const { return server_; }
  const std::vector<ConnectionEntry>& Connections() const { return connections_; }
  int ConnectionIndex() const { return connection_index_; }
  // The connection's devices are read (ChangConn); a failure ends the program.
  void ChooseConnection(int index);
  // The connection dialog's choice: the listed connection of that ConnId; false when none is.
  bool ChooseConnectionId(int conn_id);
  // The ConnId of the current connection, 0 without one.
  int CurrentConnId() const;
  const std::vector<DeviceEntry>& Devices() const { return devices_; }
  int DeviceIndex() const { return device_index_; }
  void ChooseDevice(int index);
  // "DevId=<id>  (<type name>)", "" without a device.
  QString DeviceInfo() const;
  int CurrentDevId() const;

  // ---- The link ----
  int State() const { return state_; }
  int Link() const { return link_; }
  bool PollingActive() const { return polling_; }
  // A request runs (its "done" or "failed" has not come).
  bool RequestRunning() const { return running_; }
  void Open();
  void Close();
  // The chosen request for the current device (Button1Click).
  void Run();
  // One message of the link; false when no further message is taken in this pass (the end of a
  // request).
  bool Handle(int type, const QString& text);
  // Takes the messages that wait.
  void TakeMessages();

  // ---- The request's options ----
  RequestKind Kind() const { return kind_; }
  void SetKind(RequestKind kind);
  int Days() const { return days_; }
  void SetDays(int days);
  bool Smart() const { return smart_; }
  void SetSmart(bool on);  // ticking it ticks the statistics too
  bool Debug() const { return debug_; }
  void SetDebug(bool on);
  bool Statistics() const { return statistics_; }
  void SetStatistics(bool on);

  // ---- User, other programs ----
  int Rights() const { return rights_; }
  // "Регистрация": the logon dialog.
  void LogOn();
  // "Просмотр данных": the trend viewer for the grid's first parameter.
  void StartQuarvis();

  // ---- Panels and protocol ----
  const QStringList& Events() const { return events_; }
  const QStringList& Report() const { return report_; }
  // Adds a text to the left panel, a line per piece between CR and LF characters.
  void Add2Memo(const QString& text);
  static QString ProtocolFileName(const QDateTime& now);
  QStringList ProtocolLines(const QDateTime& now) const;
  // Writes the protocol (UTF-8); a failure is shown ("Файл не записан!"). True when written.
  bool SaveProtocol(const QString& file, const QDateTime& now);

  const CoverageGrid& Grid() const { return grid_; }
  // FillGrid: the grid for the current device, days and statistics; failures are shown.
  void FillGrid();

  bool Autorun() const { return keys_.autorun; }
  bool Ended() const { return ended_; }
  int ExitCode() const { return exit_code_; }

  // A link quiet for this long is closed; an unattended run ends this long after its request
  // was done.
  int idle_timeout_ms = 3 * 60 * 1000;
  int autorun_end_ms = 2000;

 signals:
  // Lists, choice, state or options changed.
  void Changed();
  void EventsChanged();
  void ReportChanged();
  void GridChanged();
  // The core's small status window: a text, or "" when it closes.
  void StatusMessage(const QString& text);
  // The program ends with this exit status.
  void Finished(int exit_code);

 private:
  void SetState(int state);
  void SetPolling(bool on);
  void Activity();
  void IdleTimeout();
  void CloseLink();
  // A failure of an unattended run or at the start: logged, the link closed, the program ends.
  void Fail(const QString& text);
  void End(int exit_code);
  // The configuration could not be read: the database's text shown (or logged), the program ends.
  void ConfigurationFailed(const QString& text);
  void LogDevMessage(int level, const QString& text) const;
  // A message box, or in an unattended run the operator log; the same text.
  void Tell(const QString& title, const QString& text, bool critical);
  // The failure path of a request: the code's text in the panel, then a box or the end.
  void RequestFailed(int code);
  bool Refuse(int right, const QString& text);

  Keys keys_;
  QString caption_ = QStringLiteral("Meter Reader");
  QStringList servers_;
  int server_index_ = -1;
  QString server_;
  std::vector<ConnectionEntry> connections_;
  int connection_index_ = -1;
  std::vector<DeviceEntry> devices_;
  int device_index_ = -1;
  std::optional<int> pending_dev_;

  int state_ = 0;
  int link_ = 0;
  int open_error_ = 0;  // the code of the last open that failed
  bool polling_ = false;
  bool running_ = false;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* idle_;

  RequestKind kind_ = RequestKind::kCurrent;
  int days_ = 1;
  bool smart_ = false;
  bool debug_ = false;
  bool statistics_ = false;
  int rights_ = 0;

  QStringList events_, report_;
  CoverageGrid grid_;
  bool ended_ = false;
  int exit_code_ = kExitFailed;
};

}  // namespace pravik
