// A device session on one connection: the configuration of the connection and its devices, the
// line when a driver needs one, the runs of the drivers, and what a session leaves behind in the
// data database:
//   - the values read, in the archive through the parameters' storage rules (attribute 'O');
//   - per device run the service parameters: MemInd 500 the clock difference (device minus
//     server, whole seconds, at the moment it was read), 501 the session (a row at its start
//     with 1 and one at its end with the result), 502 the result at the start (1 OK, else the
//     negative result of driver.h);
//   - a line in DevLogs per device run (Lev 1 read, 2 failed; Code 1 read, 2 failed, 3 clock set);
//   - at the end the session's protocol in Logs (LogType 0, DT the session's start, ExCode the
//     result): under the DevId when the session ran one device, else under 0x20000000 + ConnId.
// The direct links (DLL_*) and the XML poll job both run their devices through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/drivers/device_config.h"
#include "platform/core/drivers/driver.h"
#include "platform/core/drivers/driver_line.h"

namespace vcore::drv {

// Options of a session (the bits of DLL_Control commands 5 and 10).
inline constexpr int kOptionReport = 0x02;  // a kMsgReport line per value read
inline constexpr int kOptionDebug = 0x40;   // kMsgDebug messages (line traffic)

// Object id kind of connections: the owner of a session's protocol in Logs.
inline constexpr uint32_t kConnectionKind = 0x20000000;

// What a session tells its owner.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  virtual void Message(int type, const std::string& text) = 0;
  // A value kept and stored for the device.
  virtual void Value(const Device& device, const Parameter& p, uint32_t t, double v) = 0;
  // Asked while a driver works: 0 to go on, or a negative result that stops the session.
  virtual int Check() { return 0; }
};

// How one parameter is read.
struct ParamPlan {
  std::optional<uint32_t> from, to;  // its own interval of stored values
  std::set<uint32_t> starts;         // only the intervals that begin at these marks
  // Several intervals [from, to) of stored values (a query that names the parameter more than
  // once): only the parameter's intervals that begin in one of them are read.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// What a run reads from one device.
struct PollPlan {
  bool current = false;  // the non-periodic parameters, now
  bool stored = false;   // the periodic parameters, intervals that begin in [from, to)
  uint32_t from = 0;
  uint32_t to = 0;
  // `from` is relative to today (the poll's default "DAY2"): a parameter's range then reaches back
  // to the start of its own period there (a monthly billing value: the month's first day).
  bool relative_from = false;
  bool sync = false;        // then set the device's clock
  bool smart = false;       // only intervals the archive lacks
  bool all_params = true;   // false: only the parameters of `params`
  std::map<int, ParamPlan> params;  // by MemInd
};

class DeviceSession {
 public:
  explicit DeviceSession(SessionListener& listener);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Reads the connection and its devices from the configuration of `server` ("" or this
  // machine's name: sessions run where the lines are) and opens its data source. kOk, or a
  // negative result after a kMsgError message.
  int Open(int conn_id, const std::string& server);
  // Opens the line for the first device that needs one (nothing when none does). kOk or the
  // failure.
  int Connect();
  // Runs the plan for one device of the connection and stores what it gives. `options` are
  // driver settings that override the configuration. kOk or the device's failure.
  int Poll(int dev_id, const PollPlan& plan, const std::string& options = "");
  // Hangs up and writes the protocol into Logs. Open must have succeeded; once only.
  void Finish();

  // From any thread: the running and later driver runs end with `result` (kErrAborted).
  void Stop(int result = kErrAborted) { stop_.store(result); }
  void SetOptions(int bits) { options_.store(bits); }
  int Options() const { return options_.load(); }

  const ConnectionRow& Connection() const { return connection_; }
  const std::vector<DeviceRow>& Devices() const { return devices_; }
  // The time limit of the session in seconds (the modem's longest connection time), 0 none.
  int TimeLimit() const { return limit_s_; }
  // The configuration connection (for the unit names of the poll job).
  odbc::Connection& Config() { return config_; }
  // Appends a message to the protocol and hands it to the listener.
  void Message(int type, const std::string& text);

 private:
  class RunContext;
  friend class RunContext;

  int EnsureLine(const Device& device);
  int Stopping();
  bool BuildRequest(const Device& device, const PollPlan& plan, Request* request,
                    std::map<uint32_t, ParamPlan>* kept);
  std::set<uint32_t> Missing(const Parameter& p, uint32_t from, uint32_t to);
  // The starts of the parameter's intervals that begin in one of the ranges [from, to).
  static std::set<uint32_t> IntervalStarts(const Parameter& p, const std::vector<std::pair<uint32_t, uint32_t>>& ranges);
  struct Run;
  void Store(const Device& device, const Run& run);
  void StoreProtocol();

  SessionListener& listener_;
  odbc::Connection config_;
  int data_ = 0;           // ODBC handles of the data source
  int config_handle_ = 0;  // and of the configuration (the storage rules' reactions)
  ConnectionRow connection_;
  std::vector<DeviceRow> devices_;
  std::unique_ptr<DriverLine> line_;
  std::atomic<int> stop_{0};
  std::atomic<int> options_{0};
  int limit_s_ = 0;
  int64_t start_ = 0;     // the session's start (mark)
  int64_t deadline_ = 0;  // 0: none
  int result_ = kOk;
  int runs_ = 0;
  std::set<int> devices_run_;
  std::string protocol_;
  bool finished_ = false;
};

}  // namespace vcore::drv
