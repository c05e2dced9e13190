// A device session on one connection (see device_session.h).
#include "platform/core/drivers/device_session.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/base/thread_log.h"
#include "platform/core/archive/storage_rules.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vcore::drv {
namespace {

constexpr int32_t kAttrOriginal = 1;                // 'O': read from the device
// Message checks this before it appends, so the last line kept can carry the protocol a little
// past the limit.
constexpr size_t kProtocolMax = 1u << 20;           // longest protocol kept in Logs
constexpr int kLineWaitMs = 90000;                  // a dial or a TCP connect may take a minute
// The cap keeps a short period over a long range from building an endless set of starts.
constexpr int kMaxIntervals = 100000;               // intervals one parameter may ask for
constexpr int kDevLogRead = 1, kDevLogFailed = 2, kDevLogClockSet = 3;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Parameters that hold what Store writes about a run. BuildRequest leaves them out, so a driver is
// not asked to read them.
bool IsServiceParameter(int memind) {
  return memind == kMemIndClock || memind == kMemIndSession || memind == kMemIndResult;
}

// The pointer leads into device.params and is good only as long as that Device. Null means the
// device has no such parameter, and Store then skips its rows.
const Parameter* ServiceParameter(const Device& device, int memind) {
  for (const Parameter& p : device.params)
    if (p.MemInd == memind) return &p;
  return nullptr;
}

int EnumThisServer(const char* record, void* context) {
  *static_cast<std::string*>(context) = record;
  return 0;
}

// Sessions run where the lines are: on this machine's configuration.
bool IsThisServer(const std::string& server) {
  if (server.empty()) return true;
  std::string name;
  VolmoraEnum2(&EnumThisServer, 3, &name, &name);
  return vos::EqualNoCase(server, name);
}

std::string TimeOfDay(int64_t t) {
  char text[16];
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm;
  // localtime_r fills a local tm, because sessions can run on several threads at once and
  // localtime shares one buffer.
  localtime_r(&tt, &tm);
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

}  // namespace

// One driver run of a device: the values it gave that the plan keeps, and the clock.
struct DeviceSession::Run {
  uint32_t start = 0;
  int result = kOk;
  struct Reading {
    // Points into the params of the Device that Poll builds, so a Run's readings are usable only
    // while that Device lives.
    const Parameter* p;
    uint32_t t;
    double v;
  };
  std::vector<Reading> values;
  std::optional<std::pair<int64_t, int64_t>> clock;  // difference, mark read
  bool synced = false;                               // the clock was set
  std::map<uint32_t, rules::Parameter> rules;        // the parameters' storage columns, by ObjId
};

// What a driver sees of the session during one run. Values that pass Wanted and the clock
// difference are collected in Run, and nothing is written to the archive until Poll hands that Run
// to Store. It holds references to Poll's locals and must not outlive the driver's call.
class DeviceSession::RunContext final : public Context {
 public:
  RunContext(DeviceSession& s, const Request& request, const std::map<uint32_t, ParamPlan>& kept, Run& run)
      : s_(s), request_(request), kept_(kept), run_(run) {}

  Channel* Line() override { return s_.line_ && s_.line_->IsOpen() ? s_.line_.get() : nullptr; }
  bool Stopped() override { return s_.Stopping() < 0; }
  int StopResult() override {
    int r = s_.Stopping();
    // Stopping can report 0 again by the time a driver asks for the reason, since the listener is
    // asked anew; the run must still end with a negative result.
    return r < 0 ? r : kErrAborted;
  }
  void Value(const Parameter& p, uint32_t t, double v) override {
    if (Wanted(p, t)) run_.values.push_back({&p, t, v});
  }
  // The difference is positive when the device is ahead: a device at 1005 read at 1000 gives 5. A
  // later call replaces an earlier one.
  void Clock(int64_t device_mark, int64_t at) override { run_.clock = std::make_pair(device_mark - at, at); }
  void Message(int type, const std::string& text) override {
    // The option is looked up for each message, so a change made during a run takes effect at
    // once.
    if (type != kMsgDebug || Debugging()) s_.Message(type, text);
  }
  bool Debugging() override { return (s_.Options() & kOptionDebug) != 0; }
  int64_t Now() override { return drv::Now(); }

 private:
  // A current value of a parameter asked for now; a stored value of an interval the plan keeps.
  bool Wanted(const Parameter& p, uint32_t t) const {
    // Parameters are matched by address, so a driver has to pass the same objects that the request
    // points to, not copies.
    if (std::find(request_.current.begin(), request_.current.end(), &p) != request_.current.end()) return true;
    if (std::find(request_.stored.begin(), request_.stored.end(), &p) == request_.stored.end()) return false;
    auto it = kept_.find(p.ObjId);
    // The range is half open. Both ends can be dereferenced because BuildRequest fills them in for
    // each entry it puts into the map.
    if (it == kept_.end() || t < *it->second.from || t >= *it->second.to) return false;
    // With chosen starts, the mark is first reduced to the start of its interval: for an hourly
    // parameter with the start 10:00, a value marked 10:30 is kept and one marked 11:00 is not.
    return it->second.starts.empty() || it->second.starts.count(ReduceSecond(t, p.Period, 0)) != 0;
  }

  DeviceSession& s_;
  const Request& request_;
  const std::map<uint32_t, ParamPlan>& kept_;
  Run& run_;
};

DeviceSession::DeviceSession(SessionListener& listener) : listener_(listener) {}

// Finish writes the protocol through data_, so it has to come before the handles are closed. It is
// skipped when the data source was not opened.
DeviceSession::~DeviceSession() {
  if (!finished_ && data_ > 0) Finish();
  if (data_ > 0) ODBC_Close(data_);
  if (config_handle_ > 0) ODBC_Close(config_handle_);
}

void DeviceSession::Message(int type, const std::string& text) {
  if (protocol_.size() < kProtocolMax) {
    protocol_ += TimeOfDay(Now()) + " " + (type == kMsgError ? "!: " : type == kMsgWarning ? "?: " : "") + text + "\n";
  }
  listener_.Message(type, text);
}

// Returns 0 to go on or the negative reason to stop. An explicit Stop wins over the time limit,
// and the listener is asked last. The drivers' context and the line both use this test.
int DeviceSession::Stopping() {
  int s = stop_.load();
  if (s < 0) return s;
  if (deadline_ != 0 && Now() >= deadline_) return kErrTimeLimit;
  int c = listener_.Check();
  return c < 0 ? c : 0;
}

int DeviceSession::Open(int conn_id, const std::string& server) {
  // Taken before any work, so the time spent on loading the configuration counts towards the time
  // limit.
  start_ = Now();
  if (!IsThisServer(server)) {
    Message(kMsgError, "server '" + server + "': " + ResultText(kErrServer));
    return kErrServer;
  }
  std::string error;
  if (!OpenConfig(config_, &error)) {
    Message(kMsgError, error);  // names the data source already
    return kErrDatabase;
  }
  int r = LoadConnection(config_, conn_id, &connection_);
  if (r <= 0) {
    Message(kMsgError, r == 0 ? "connection " + std::to_string(conn_id) + ": " + ResultText(kErrNoConnection)
                              : "TB_Connections: " + config_.Error());
    return r == 0 ? kErrNoConnection : kErrDatabase;
  }
  if (!LoadDevicesOfConnection(config_, conn_id, &devices_)) {
    Message(kMsgError, "TB_Devices: " + config_.Error());
    return kErrDatabase;
  }
  int code = 0;
  config_handle_ = ODBC_Open("VolmoraCNF", &code);
  data_ = config_handle_ > 0 ? ODBC_Open("Volmora", &code) : 0;
  if (data_ <= 0) {
    char text[512];
    ODBC_GetError(code, sizeof text, text);
    Message(kMsgError, text);  // names the data source already
    // A failed open may have left a negative code here; 0 is the plain "no data source" state. A
    // configuration handle that did open is closed by the destructor.
    data_ = 0;
    return kErrDatabase;
  }
  if (std::optional<ModemRecord> modem = SeekModem(connection_.ModId); modem && modem->Lim2 > 0) {
    limit_s_ = modem->Lim2;
    // Counted from the start of the session: a start of 1000 and a limit of 600 s stop the runs
    // from 1600 on.
    deadline_ = start_ + limit_s_;
  }
  Message(kMsgStatus, "session on connection " + std::to_string(conn_id) + " '" + connection_.Name + "', " +
                          std::to_string(devices_.size()) + " devices");
  return kOk;
}

// Makes sure the line leads to this device. An open line with the same phone number is reused, so
// devices behind one modem share a call; a different number opens the line again. Connect calls
// this early, and Poll repeats it before each run that needs a line.
int DeviceSession::EnsureLine(const Device& device) {
  std::optional<ModemRecord> modem = SeekModem(connection_.ModId);
  if (!modem) {
    Message(kMsgError, "connection " + std::to_string(connection_.ConnId) + " has no modem (ModId " +
                           std::to_string(connection_.ModId) + ")");
    return kErrLineOpen;
  }
  std::string phone = device.settings.Text("PHB");
  if (line_ && line_->IsOpen() && line_->Phone() == phone) return kOk;
  if (!line_) {
    line_ = std::make_unique<DriverLine>();
    // The callback captures this, which holds because the session owns the line. It is set once,
    // as the line object is kept for later openings.
    line_->SetStop([this] { return Stopping(); });
  }
  std::string why;
  int r = line_->Open(*modem, phone, kLineWaitMs, &why);
  if (r != kOk) {
    // Which line: the connection, its modem (usage type, port, address) and the link; then why.
    Message(kMsgError, "connection " + std::to_string(connection_.ConnId) + " '" + connection_.Name +
                           "': the line of modem " + std::to_string(modem->ModId) + " (" +
                           std::string(1, modem->UsageType) + " port " + std::to_string(modem->Port) +
                           (modem->InitStr.empty() || modem->UsageType != 'L' ? "" : " at " + modem->InitStr) +
                           ") cannot be opened: " + why);
    return r;
  }
  Message(kMsgInfo, "line open: " + line_->LinkText());
  return kOk;
}

int DeviceSession::Connect() {
  for (const DeviceRow& row : devices_) {
    const Driver* driver = DriverForType(row.Type);
    // No parameters or options are needed here, since only the device's line settings matter. Poll
    // builds the full Device later.
    if (driver != nullptr && driver->NeedsLine()) return EnsureLine(MakeDevice(row, connection_, {}, ""));
  }
  return kOk;
}

std::set<uint32_t> DeviceSession::IntervalStarts(const Parameter& p,
                                                 const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::set<uint32_t> starts;
  for (const auto& [from, to] : ranges) {
    uint32_t t = ReduceSecond(from, p.Period, 0);
    // An interval that began before the range does not belong to it, so the first start moves on
    // by one. Hourly with a range from 01:30 to 04:00 gives 02:00 and 03:00.
    if (t < from) t = ReduceSecond(t, p.Period, 1);
    for (int n = 0; t < to && n < kMaxIntervals && starts.size() < static_cast<size_t>(kMaxIntervals); ++n) {
      starts.insert(t);
      uint32_t next = ReduceSecond(t, p.Period, 1);
      // A step that does not move forward, such as a mark that wraps at the end of its 32 bits,
      // would repeat the same starts.
      if (next <= t) break;
      t = next;
    }
  }
  return starts;
}

// Starts with every interval that begins in [from, to) and strikes out those the archive has a
// value for. BuildRequest uses it for smart plans.
std::set<uint32_t> DeviceSession::Missing(const Parameter& p, uint32_t from, uint32_t to) {
  std::set<uint32_t> starts;
  // Stops at the start of the interval now running, which is not complete yet: at 10:25 the last
  // hourly start considered is 09:00.
  const uint32_t limit = std::min(to, ReduceSecond(static_cast<uint32_t>(Now()), p.Period, 0));
  uint32_t t = ReduceSecond(from, p.Period, 0);
  if (t < from) t = ReduceSecond(t, p.Period, 1);
  for (int n = 0; t < limit && n < kMaxIntervals; ++n) {
    starts.insert(t);
    uint32_t next = ReduceSecond(t, p.Period, 1);
    if (next <= t) break;
    t = next;
  }
  if (starts.empty()) return starts;
  if (ODBC_TrendPrepare(data_, p.ObjId, *starts.begin(), limit, 0) != 1) return starts;  // read them all
  while (ODBC_Fetch(data_) == 0) {
    int32_t mark = 0;
    int cell = 4;
    // Starts not struck out by then stay in the set and are read again.
    if (ODBC_GetData(data_, 1, &cell, &mark) != 0) break;
    // A stored mark may lie inside its interval, so it is reduced to the start before the lookup.
    starts.erase(ReduceSecond(static_cast<uint32_t>(mark), p.Period, 0));
  }
  return starts;
}

// Turns the plan into a driver request and, per parameter, the limits that RunContext::Wanted
// applies. The request keeps pointers into device.params, so the device must outlive it. Returns
// false when there is nothing to ask the device for.
bool DeviceSession::BuildRequest(const Device& device, const PollPlan& plan, Request* request,
                                 std::map<uint32_t, ParamPlan>* kept) {
  // An inverted range, so that the first stored parameter sets both ends through min and max.
  request->from = UINT32_MAX;
  request->to = 0;
  for (const Parameter& p : device.params) {
    if (IsServiceParameter(p.MemInd)) continue;
    auto it = plan.params.find(p.MemInd);
    if (!plan.all_params && it == plan.params.end()) continue;
    // Period 0 marks a parameter without intervals: it is read only as a current value, and the
    // range logic below does not apply.
    if (p.Period == 0) {
      if (plan.current) request->current.push_back(&p);
      continue;
    }
    if (!plan.stored) continue;
    ParamPlan pp = it != plan.params.end() ? it->second : ParamPlan{};
    // The parameter's own limits go first; the plan's fill in whichever is absent.
    uint32_t from = pp.from.value_or(plan.from), to = pp.to.value_or(plan.to);
    // For a monthly parameter, a start on 15 March becomes 1 March; otherwise the month's value,
    // marked at its beginning, would fall before the range. A limit set for the parameter itself
    // is left as given.
    if (!pp.from && plan.relative_from) from = ReduceSecond(from, p.Period, 0);
    // Starts listed in the plan take precedence over ranges and are read as given, without a look
    // into the archive.
    if (pp.starts.empty() && !pp.ranges.empty()) {
      pp.starts = IntervalStarts(p, pp.ranges);
      if (pp.starts.empty()) continue;
      if (plan.smart) {
        std::set<uint32_t> missing = Missing(p, *pp.starts.begin(), ReduceSecond(*pp.starts.rbegin(), p.Period, 1));
        // Missing looks at the whole span from the first start to the end of the last, gaps
        // between the ranges included, so only the starts present in both sets remain.
        std::erase_if(pp.starts, [&](uint32_t t) { return missing.count(t) == 0; });
        if (pp.starts.empty()) continue;
      }
    }
    if (pp.starts.empty() && plan.smart) {
      pp.starts = Missing(p, from, to);
      if (pp.starts.empty()) continue;
    }
    if (!pp.starts.empty()) {
      // The range shrinks to the chosen starts: hourly starts 02:00 and 05:00 give 02:00 to 06:00.
      from = *pp.starts.begin();
      to = ReduceSecond(*pp.starts.rbegin(), p.Period, 1);
    }
    if (from >= to) continue;
    pp.from = from;
    pp.to = to;
    // The driver gets one span that covers all stored parameters, which can be wider than what a
    // single one needs. Wanted drops the surplus by the limits in kept.
    request->from = std::min(request->from, from);
    request->to = std::max(request->to, to);
    (*kept)[p.ObjId] = std::move(pp);
    request->stored.push_back(&p);
  }
  // Undoes the inverted starting range when no stored parameter was added.
  if (request->stored.empty()) request->from = request->to = 0;
  request->sync = plan.sync;
  // Current data always brings the device's clock, even without a parameter to read now.
  return plan.current || !request->stored.empty() || request->sync;
}

int DeviceSession::Poll(int dev_id, const PollPlan& plan, const std::string& options) {
  const DeviceRow* row = nullptr;
  for (const DeviceRow& d : devices_)
    if (d.DevId == dev_id) row = &d;
  if (row == nullptr) {
    Message(kMsgError, "device " + std::to_string(dev_id) + ": " + ResultText(kErrNoDevice));
    return kErrNoDevice;
  }
  Run run;
  // The first run takes the session's start, so its rows carry the same mark as the protocol in
  // Logs.
  run.start = static_cast<uint32_t>(runs_++ == 0 ? start_ : Now());
  std::vector<rules::Parameter> columns;
  if (!rules::DeviceParameters(config_, dev_id, &columns)) {
    Message(kMsgError, "TB_Objects: " + config_.Error());
    return kErrDatabase;
  }
  std::vector<Parameter> params;
  for (rules::Parameter& c : columns) {
    params.push_back(Parameter{c.id, static_cast<int>(c.mem_ind), c.period, c.dim_id, c.name});
    // Copied first, because the key and the moved column are arguments of the same call.
    uint32_t id = c.id;
    run.rules.emplace(id, std::move(c));
  }
  Device device = MakeDevice(*row, connection_, std::move(params), options);
  devices_run_.insert(dev_id);
  const Driver* driver = DriverForType(device.Type);
  Message(kMsgStatus, "device " + std::to_string(dev_id) + " '" + device.Name + "' (" + device.SerialNumb + ")" +
                          (driver != nullptr ? std::string(", ") + driver->Name() : ""));
  Request request;
  std::map<uint32_t, ParamPlan> kept;
  // The failures from here on do not return early: they set the result and go on to Store, which
  // records them for the device.
  if (driver == nullptr) {
    Message(kMsgError, "type " + std::to_string(device.Type) + ": " + ResultText(kErrNoDriver));
    run.result = kErrNoDriver;
  } else if (!BuildRequest(device, plan, &request, &kept)) {
    Message(kMsgInfo, "nothing to read");
  } else if ((run.result = Stopping()) == 0 && (!driver->NeedsLine() || (run.result = EnsureLine(device)) == kOk)) {
    RunContext ctx(*this, request, kept, run);
    run.result = driver->Run(ctx, device, request);
    run.synced = request.sync && run.result == kOk;
  }
  // The context's "go on" value 0 is not a result; a driver that returns it counts as successful.
  if (run.result == 0) run.result = kOk;
  if (run.result != kOk) Message(kMsgError, "device " + std::to_string(dev_id) + ": " + ResultText(run.result));
  // Called after a failure too, so values read before a line broke are kept.
  Store(device, run);
  if (run.result != kOk) {
    // Keeps the latest failure. A later device that succeeds does not clear it, and Finish reports
    // it for the session.
    result_ = run.result;
    // A line that failed, or a session that must stop, is not used again as it is.
    if (line_ && run.result != kErrNoAnswer && run.result != kErrChecksum && run.result != kErrAnswer) line_->Close();
  }
  return run.result;
}

void DeviceSession::Store(const Device& device, const Run& run) {
  // The session parameter gets one row at the start and one at the end. A run that ends within its
  // first second, say at 1000, has its end set to 1001 so that the two marks differ.
  int64_t end = std::max<int64_t>(Now(), run.start + 1);
  // Readings go into the archive through the parameters' storage rules; the document and the
  // report lines get them as stored.
  rules::Store store(data_, config_handle_);
  std::vector<Run::Reading> stored;
  int refused = 0;
  for (const Run::Reading& r : run.values) {
    auto it = run.rules.find(r.p->ObjId);
    // Add may change the mark and the value to what the storage rules make of them; s takes those,
    // and r keeps what was read.
    Run::Reading s{r.p, r.t, r.v};
    if (it == run.rules.end() ||
        !store.Add(it->second, r.t, r.v, kAttrOriginal, rules::Origin::kReading, run.start, &s.t, &s.v)) {
      ++refused;
      continue;
    }
    stored.push_back(s);
  }
  if (!store.Flush() || !store.error().empty()) Message(kMsgError, "values not stored: " + store.error());
  if (refused != 0) Message(kMsgWarning, std::to_string(refused) + " values could not be stored");
  const int64_t kept = store.written();
  for (const Run::Reading& r : stored) {
    listener_.Value(device, *r.p, r.t, r.v);
    if (options_.load() & kOptionReport) {
      char text[256];
      // The name is cut to 100 characters so that the numbers after it still fit into the buffer.
      std::snprintf(text, sizeof text, "%s MemInd=%d ObjId=%u t=%u v=%.10g", r.p->Name.substr(0, 100).c_str(),
                    r.p->MemInd, r.p->ObjId, r.t, r.v);
      Message(kMsgReport, text);
    }
  }
  // Set only when the driver reported a clock. The archive row is marked with the moment of
  // reading, not with the start of the run.
  if (run.clock) {
    Message(kMsgDevice, "clock difference " + std::to_string(run.clock->first) + " s");
    if (const Parameter* p = ServiceParameter(device, kMemIndClock))
      ODBC_Add2Trend2(data_, p->ObjId, static_cast<uint32_t>(run.clock->second), static_cast<double>(run.clock->first),
                      kAttrOriginal);
  }
  if (const Parameter* p = ServiceParameter(device, kMemIndSession)) {
    ODBC_Add2Trend2(data_, p->ObjId, run.start, 1, kAttrOriginal);
    ODBC_Add2Trend2(data_, p->ObjId, static_cast<uint32_t>(end), run.result, kAttrOriginal);
  }
  if (const Parameter* p = ServiceParameter(device, kMemIndResult))
    ODBC_Add2Trend2(data_, p->ObjId, run.start, run.result, kAttrOriginal);
  if (ODBC_FlushTrend(data_) < 0) {
    char text[512];
    ODBC_GetError(data_, sizeof text, text);
    Message(kMsgError, std::string("service values not stored: ") + text);
  }
  // A failed run that stored nothing stays silent here, as Poll has already reported the failure.
  if (kept != 0 || run.result == kOk) Message(kMsgInfo, std::to_string(kept) + " values stored");

  // Taken after the last ODBC_ call on this handle in Store, and held until it returns.
  auto c = odbc::LockConnection(data_);
  if (!c) return;
  auto devlog = [&](int lev, int code, const std::string& text) {
    using odbc::Param;
    Param row[] = {Param::Int(device.DevId), Param::Int(run.start), Param::Int(lev), Param::Int(code),
                   Param::Text(std::string_view(text).substr(0, 1000))};
    // A failed insert goes to the thread log only, and the run's result stays as it was.
    if (!c->conn.Run("INSERT INTO DevLogs (DevId, DT, Lev, Code, Text) VALUES (?, ?, ?, ?, ?)", row))
      ThreadLog("DevLogs of device %d: %s", device.DevId, c->conn.Error().c_str());
  };
  if (run.result == kOk) devlog(1, kDevLogRead, std::to_string(kept) + " values read");
  else devlog(2, kDevLogFailed, ResultText(run.result));
  // This row comes in addition to the one for the read, and only when the driver finished with
  // kOk.
  if (run.synced) {
    devlog(1, kDevLogClockSet,
           "clock set" + (run.clock ? ", the difference was " + std::to_string(run.clock->first) + " s" : std::string()));
  }
}

// The closing message has to come before StoreProtocol, or it would be absent from the stored
// protocol. The flag makes a second call, such as the destructor's, do nothing.
void DeviceSession::Finish() {
  if (finished_) return;
  finished_ = true;
  if (line_) line_->Close();
  Message(kMsgStatus, std::string("session ended: ") + (result_ == kOk ? "OK" : ResultText(result_)));
  StoreProtocol();
}

void DeviceSession::StoreProtocol() {
  if (data_ <= 0) return;
  auto c = odbc::LockConnection(data_);
  if (!c) return;
  using odbc::Param;
  // The set holds distinct devices, so polling one device twice still files the protocol under it.
  // With none or several, connection 5 gives 0x20000005.
  int64_t owner = devices_run_.size() == 1 ? *devices_run_.begin()
                                           : static_cast<int32_t>(kConnectionKind | static_cast<uint32_t>(connection_.ConnId));
  Param row[] = {Param::Int(owner), Param::Int(start_), Param::Int(0), Param::Int(result_), Param::Binary(protocol_)};
  // A protocol with the same owner and start replaces the earlier one.
  if (!c->conn.Run("INSERT INTO Logs (DevId, DT, LogType, ExCode, LogData) VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT (DevId, DT, LogType) DO UPDATE SET ExCode=excluded.ExCode, LogData=excluded.LogData",
                   row))
    ThreadLog("session protocol of connection %d: %s", connection_.ConnId, c->conn.Error().c_str());
}

}  // namespace vcore::drv
