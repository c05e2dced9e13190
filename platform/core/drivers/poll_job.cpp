// The poll of the XML job entry (see poll_job.h).
#include "platform/core/drivers/poll_job.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "common/base/keyval.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmljob_texts.h"
#include "platform/core/drivers/device_session.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::drv {
namespace {

// Reads a query document into a PollQuery and polls the devices it names, writing their values
// into a data document. ReadPollQuery has to succeed first; RunPoll then creates the document and
// a report, and PollDevices groups the devices by connection and works through one DeviceSession
// per group. The session gets a PollListener, which stores values and passes messages on to the
// PollReport. The report also carries the wish to stop, which is looked at between devices and
// through the listener's Check.
constexpr auto kStateEvery = std::chrono::seconds(1);
constexpr int kSessionLimitMargin = 60;

// A date expression or time text of the document or the options: its mark.
bool Mark(const char* text, const char* what, uint32_t* out, std::string* error) {
  // ScanDate's 0 stands for a text that is no date, so 0 cannot come out of here as a valid mark.
  // *out changes on success only.
  uint32_t m = ScanDate(text);
  if (m == 0) {
    *error = std::string(what) + ": '" + std::string(text).substr(0, 63) + "' is no date";
    return false;
  }
  *out = m;
  return true;
}

// A missing attribute counts as off, and so does a word such as "true", which atoi reads as 0.
bool Flag(const char* text) { return text != nullptr && std::atoi(text) == 1; }

// OPT= of the options: driver settings in quotes.
std::string DriverOptions(const char* options) {
  if (options == nullptr) return {};
  // Syntax gets a writable copy. The result is returned as a string of its own, so it does not
  // depend on this buffer. Options that cannot be parsed give an empty text, not an error.
  std::string copy(options);
  keyval items[64];
  if (Syntax(copy.data(), items) < 0) return {};
  const char* opt = GetPar(items, "OPT");
  return opt != nullptr ? opt : "";
}

// The job's side of the sessions: messages become lines of the protocol, values go into the data
// document, and the report may stop everything.
class PollListener final : public SessionListener {
 public:
  // Keeps references to the document and the report, so both must outlive the listener.
  PollListener(zulxml& out, xmlNodePtr select, PollReport& report) : out_(out), select_(select), report_(report) {}

  void Message(int type, const std::string& text) override {
    // These kinds do not go into the protocol. Of the others, errors and warnings keep their level
    // and the rest become information lines.
    if (type == kMsgReport || type == kMsgPort || type == kMsgDone || type == kMsgFailed) return;
    report_.Say(type == kMsgError ? kJobErr : type == kMsgWarning ? kJobWarn : kJobInf, text);
  }

  void Value(const Device& device, const Parameter& p, uint32_t t, double v) override {
    // The map gives a null node for a new pair of device and parameter, and the reference lets the
    // code below fill that slot. The nodes are therefore set up with the first value, and later
    // values go straight to the stored one.
    xmlNodePtr& par = pars_[{device.DevId, p.ObjId}];
    if (par == nullptr) {
      xmlNodePtr dev = JobDevice(out_, select_, device.SerialNumb.c_str(), device.Name.c_str());
      par = JobPar(out_, dev, static_cast<uint32_t>(p.MemInd));
      out_.SetPropA(par, "name", p.Name.c_str());
      out_.SetPropA(par, "period", p.Period);
      // The unit function is unset between sessions; calling an empty std::function would throw.
      if (std::string unit = unit_ ? unit_(p.DimId) : ""; !unit.empty()) out_.SetPropA(par, "unit", unit.c_str());
    }
    AddJobValue(out_, par, t, v, "O", false);
  }

  int Check() override {
    // Sending the state can itself bring the request to stop, so Stopped is asked again
    // afterwards. The state goes out unforced here, and CallbackReport limits how often it is
    // sent.
    if (!report_.Stopped()) report_.Status(state_, false);
    return report_.Stopped() ? kErrAborted : 0;
  }

  void State(const std::string& text) {
    // Kept so that Check can repeat the same text while a long exchange runs.
    state_ = text;
    report_.Status(text, true);
  }
  PollReport& report() { return report_; }
  void SetUnits(std::function<std::string(int)> unit) { unit_ = std::move(unit); }

 private:
  zulxml& out_;
  xmlNodePtr select_;
  PollReport& report_;
  std::map<std::pair<int, uint32_t>, xmlNodePtr> pars_;
  std::function<std::string(int)> unit_;
  std::string state_;
};

// The report of RunPoll: progress texts to a callback, the protocol into the document's "log".
class CallbackReport final : public PollReport {
 public:
  CallbackReport(zulxml& out, xmlNodePtr log, const PollProgress& progress)
      : out_(out), log_(log), progress_(progress) {}

  void Say(const char* level, const std::string& text) override {
    // The line goes into the log before the callback sees it, so it is kept even when the callback
    // answers with a stop.
    out_.AddMessage(log_, level, "%s", text.c_str());
    Send(text);
  }
  void Status(const std::string& status, bool now) override {
    // Send notes the time of whatever it sends, so an unforced state goes out only after a second
    // without other reports.
    if (now || std::chrono::steady_clock::now() - last_sent_ >= kStateEvery) Send(JobStateText(status));
  }
  void DeviceDone(const std::string& serialnumb, int code) override { Send(JobDeviceText(serialnumb, code)); }
  void SessionLimit(long seconds) override { Send(JobSessionLimitText(seconds)); }
  bool Stopped() const override { return stopped_; }

 private:
  void Send(const std::string& text) {
    last_sent_ = std::chrono::steady_clock::now();
    // Once stopped, the callback is not called again. Without a callback the job cannot be stopped
    // from here.
    if (stopped_ || !progress_ || progress_(text.c_str()) != kXmlJobAbort) return;
    stopped_ = true;
    out_.AddMessage(log_, kJobErr, "%s", "the job was stopped");
  }

  zulxml& out_;
  xmlNodePtr log_;
  const PollProgress& progress_;
  std::chrono::steady_clock::time_point last_sent_;
  bool stopped_ = false;
};

// `query` points into the device list of the PollQuery, which must stay unchanged while targets
// exist.
struct Target {
  const PollQueryDevice* query;
  DeviceRow row;
};

// The devices of the query by connection, in the order the query names them first.
bool Resolve(const PollQuery& query, PollListener& listener, std::vector<std::pair<int, std::vector<Target>>>* groups,
             bool* failed) {
  // False ends the whole poll: no configuration, or a stop. Trouble with a single device sets
  // *failed and the others go on, so the caller has to look at both.
  odbc::Connection cnf;
  std::string error;
  if (!OpenConfig(cnf, &error)) {
    listener.report().Say(kJobErr, error);  // names the data source already
    return false;
  }
  std::set<std::string> seen;
  for (const PollQueryDevice& d : query.devices) {
    if (listener.report().Stopped()) return false;
    // A serial number named twice is polled once, with the parameters of its first entry.
    if (!seen.insert(d.serial).second) continue;
    if (std::find(query.exclude.begin(), query.exclude.end(), d.serial) != query.exclude.end()) {
      listener.report().Say(kJobInf, "device " + d.serial + " was read by an earlier try: skipped");
      continue;
    }
    Target t{&d, {}};
    // Negative is a database error, 0 an unknown device. The chain below turns both, and a missing
    // connection, into a text; an empty text means that the device can be polled.
    int r = LoadDeviceBySerial(cnf, d.serial, &t.row);
    std::string why = r < 0 ? "TB_Devices: " + cnf.Error()
                      : r == 0 ? "device " + d.serial + " is not in the configuration"
                      : t.row.ConnId == 0 ? "device " + d.serial + " has no connection"
                                          : "";
    if (!why.empty()) {
      listener.report().Say(kJobErr, why);
      listener.report().DeviceDone(d.serial, 0);
      *failed = true;
      continue;
    }
    // An inactive device is passed over without counting as a failure, like an excluded one.
    if (!t.row.IsActive) {
      listener.report().Say(kJobInf, "device " + d.serial + " is not active: skipped");
      continue;
    }
    // A linear search keeps the groups in the order of the query; a map would sort them by
    // connection number.
    auto g = std::find_if(groups->begin(), groups->end(), [&](const auto& e) { return e.first == t.row.ConnId; });
    if (g == groups->end()) g = groups->insert(groups->end(), {t.row.ConnId, {}});
    g->second.push_back(std::move(t));
  }
  return true;
}

PollPlan PlanOf(const PollQuery& query, const PollQueryDevice& device) {
  PollPlan plan;
  plan.current = plan.stored = true;
  plan.from = query.from;
  plan.to = query.to;
  plan.relative_from = query.relative_from;
  plan.smart = query.smart;
  // A device named without parameters asks for all of them.
  plan.all_params = device.params.empty();
  for (const PollQueryPar& p : device.params) {
    auto [it, first] = plan.params.try_emplace(p.memind);
    ParamPlan& pp = it->second;
    // A parameter named again, with another interval, is read in each of them.
    if (!first) {
      // On the second naming the first interval still sits in from and to, so it is moved into
      // `ranges` before the new one is added. With a query of 100 to 200, a parameter named
      // plainly and then from 150 gets the ranges 100-200 and 150-200. Named once, it leaves
      // `ranges` empty.
      if (pp.ranges.empty()) pp.ranges.emplace_back(pp.from.value_or(query.from), pp.to.value_or(query.to));
      pp.ranges.emplace_back(p.from.value_or(query.from), p.to.value_or(query.to));
    }
    pp.from = p.from;
    pp.to = p.to;
  }
  return plan;
}

// SESLIM: every connection's time limit added up, when each has one.
void ReportSessionLimit(const std::vector<std::pair<int, std::vector<Target>>>& groups, PollListener& listener) {
  odbc::Connection cnf;
  std::string error;
  if (groups.empty() || !OpenConfig(cnf, &error)) return;
  long total = kSessionLimitMargin;
  for (const auto& [conn_id, targets] : groups) {
    ConnectionRow row;
    std::optional<ModemRecord> modem;
    // One connection without a positive limit makes the sum meaningless, so nothing is reported
    // then. The modem is tested before it is dereferenced.
    if (LoadConnection(cnf, conn_id, &row) != 1 || !(modem = SeekModem(row.ModId)) || modem->Lim2 <= 0) return;
    // The sum starts at the margin: limits of 300 and 600 are reported as 960 seconds.
    total += modem->Lim2;
  }
  listener.report().SessionLimit(total);
}

}  // namespace

// Returns 1 on success, or 0 with the reason in *error. After 0 the query may be filled in part
// and must not be polled.
int ReadPollQuery(zulxml& doc, const char* options, PollQuery* query, std::string* error) {
  *query = PollQuery();
  if (JobKind(doc.Root()) != kJobKindQuery) {
    *error = "the job document is no query";
    return 0;
  }
  JobOptions opt;
  if (!ParseJobOptions(options, &opt, error)) return 0;
  xmlNodePtr head = xmlFirstElementChild(doc.Root());
  const char* from = doc.GetPropA(head, "from");
  const char* to = doc.GetPropA(head, "to");
  // An option goes before the document's attribute, and that before the default; an empty
  // attribute counts as missing.
  std::string from_text = opt.from.value_or(from != nullptr && *from != '\0' ? from : "DAY2");
  std::string to_text = opt.to.value_or(to != nullptr && *to != '\0' ? to : "CURRENT");
  if (!Mark(from_text.c_str(), "from", &query->from, error) || !Mark(to_text.c_str(), "to", &query->to, error))
    return 0;
  size_t first = from_text.find_first_not_of(" \t");
  // An expression that begins with a letter, such as "DAY2", is relative, one that begins with a
  // digit is not. The cast is needed because isalpha must not get a negative char.
  query->relative_from = first != std::string::npos && std::isalpha(static_cast<unsigned char>(from_text[first]));
  query->smart = opt.fsmart ? *opt.fsmart == 1 : Flag(doc.GetPropA(head, "fsmart"));
  query->debug = Flag(doc.GetPropA(head, "fdebug"));
  query->exclude = opt.exclude;
  query->server = opt.server.value_or("");
  query->driver_options = DriverOptions(options);
  for (xmlNodePtr d = FirstJobNode(JobSelect(doc), kJobDevice); d != nullptr; d = NextJobNode(d)) {
    const char* serial = doc.GetPropA(d, kJobSerial);
    if (serial == nullptr || *serial == '\0') {
      *error = "a device without serialnumb";
      return 0;
    }
    PollQueryDevice device{serial, {}};
    for (xmlNodePtr p = FirstJobNode(d, kJobPar); p != nullptr; p = NextJobNode(p)) {
      PollQueryPar par;
      const char* memind = doc.GetPropA(p, kJobMemInd);
      char* end = nullptr;
      long m = memind != nullptr ? std::strtol(memind, &end, 10) : -1;
      // The null test comes first because strtol has not set `end` without a text. "12a" stops at
      // 'a' and is refused.
      if (memind == nullptr || *end != '\0' || m < 0 || m > INT32_MAX) {
        *error = "device " + device.serial + ": a parameter without a memind number";
        return 0;
      }
      par.memind = static_cast<int>(m);
      const char* pf = doc.GetPropA(p, "from");
      const char* pt = doc.GetPropA(p, "to");
      uint32_t mark;
      // Without a mark of its own the parameter keeps an empty optional, and PlanOf falls back to
      // the query's interval where it builds ranges.
      if (pf != nullptr && *pf != '\0') {
        if (!Mark(pf, "par from", &mark, error)) return 0;
        par.from = mark;
      }
      if (pt != nullptr && *pt != '\0') {
        if (!Mark(pt, "par to", &mark, error)) return 0;
        par.to = mark;
      }
      device.params.push_back(par);
    }
    query->devices.push_back(std::move(device));
  }
  return 1;
}

// Returns 1 when the poll ran to its end without a failed device. A stop, an empty query or one
// failure gives 0, though values read until then stay in the document.
int PollDevices(const PollQuery& query, zulxml& out, xmlNodePtr select, PollReport& report) {
  PollListener listener(out, select, report);
  listener.State("polling");
  if (report.Stopped()) return 0;
  if (query.devices.empty()) {
    report.Say(kJobErr, "the query selects no device");
    return 0;
  }
  bool failed = false;
  std::vector<std::pair<int, std::vector<Target>>> groups;
  if (!Resolve(query, listener, &groups, &failed)) return 0;
  ReportSessionLimit(groups, listener);
  for (const auto& [conn_id, targets] : groups) {
    if (report.Stopped()) break;
    // A new session for each connection; it ends with this pass of the loop, before the next
    // connection is opened.
    DeviceSession session(listener);
    session.SetOptions(query.debug ? kOptionDebug : 0);
    std::map<int, std::string> units;
    // The function refers to `units` and `session`, which live only in this pass. Each dimension's
    // name is looked up once and then taken from the map.
    listener.SetUnits([&](int dim) {
      auto it = units.find(dim);
      return it != units.end() ? it->second : units[dim] = UnitName(session.Config(), dim);
    });
    int r = session.Open(conn_id, query.server);
    // A session that cannot be opened, ran out of time or lost its database reads no more devices.
    bool usable = r == kOk;
    // When the session is no longer usable, the loop goes on without polling. `r` keeps the code
    // that ended it, so the remaining devices are reported as failed.
    for (const Target& t : targets) {
      if (report.Stopped()) break;
      if (usable) {
        listener.State(t.row.SerialNumb + ": " + t.row.Name);
        r = session.Poll(t.row.DevId, PlanOf(query, *t.query), query.driver_options);
        // Other errors, such as a device that does not answer, concern one device and leave the
        // session usable for the next.
        usable = r != kErrTimeLimit && r != kErrAborted && r != kErrDatabase;
      }
      failed = failed || r != kOk;
      // After a stop the device is not reported, even if its poll had just finished.
      if (!report.Stopped()) report.DeviceDone(t.row.SerialNumb, r == kOk ? 1 : 0);
    }
    // Must come before the end of this pass, or the listener would keep a function that refers to
    // destroyed objects.
    listener.SetUnits(nullptr);
  }
  if (report.Stopped()) return 0;
  listener.State("done");
  return failed ? 0 : 1;
}

int RunPoll(const PollQuery& query, zulxml& out, const PollProgress& progress) {
  JobDataNodes nodes = BuildData(out, true);
  // The report keeps a reference to `progress` and writes into the log node just built, so the
  // document has to be set up first.
  CallbackReport report(out, nodes.log, progress);
  return PollDevices(query, out, nodes.select, report);
}

}  // namespace vcore::drv
