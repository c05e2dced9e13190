// The selection of a query document (see job_selection.h).
#include "platform/core/xmljob/job_selection.h"

#include <algorithm>
#include <map>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

#include "common/xml/xmljob.h"
#include "common/xml/xmltime.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/xml_input.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

struct Device {
  // 0 stands for a device to be passed over; the queries below take DevId>0, so it cannot clash
  // with a real one.
  int32_t id = 0;
  std::string serial, name;
};

// The interval texts of one level of the document (or of the options).
struct Bounds {
  std::optional<std::string> from, to;
};

// An empty attribute counts as not given, so the next source in line is asked for that bound.
Bounds BoundsOf(zulxml& doc, xmlNodePtr node) {
  Bounds b;
  if (const char* f = doc.GetPropA(node, "from"); f != nullptr && *f != '\0') b.from = f;
  if (const char* t = doc.GetPropA(node, "to"); t != nullptr && *t != '\0') b.to = t;
  return b;
}

class Selector {
 public:
  Selector(Job& job, const SelectHow& how, odbc::Connection& cnf, std::vector<Selected>* out)
      : job_(job), how_(how), cnf_(cnf), out_(out) {
    const JobOptions& o = job.options();
    options_ = {o.from, o.to};
    excluded_.insert(o.exclude.begin(), o.exclude.end());
  }

  // kDone, or the code that ends the job.
  int Run(zulxml& doc) {
    xmlNodePtr query = xmlFirstElementChild(doc.Root());
    query_ = BoundsOf(doc, query);
    xmlNodePtr select = FirstJobNode(query, kJobSelect);
    const int mask = job_.options().fallpar.value_or(0);
    // Both the action and bit 1 of the mask must ask for it. The "par" elements of the document
    // are then ignored.
    if (how_.by_mask && (mask & 1) != 0) return ByMask(doc, select, mask);
    for (xmlNodePtr d = FirstJobNode(select, kJobDevice); d != nullptr; d = NextJobNode(d)) {
      Device device;
      int r = FindDevice(doc, d, &device);
      if (r != kDone) return r;
      if (device.id == 0) continue;
      xmlNodePtr par = FirstJobNode(d, kJobPar);
      if (par == nullptr) {
        // Without "par" there is no interval at this level, so the options or the query supply it.
        r = AddDevice(device, Bounds{});
        if (r != kDone) return r;
        continue;
      }
      for (; par != nullptr; par = NextJobNode(par)) {
        const char* memind = doc.GetPropA(par, kJobMemInd);
        uint32_t mi = 0;
        if (memind == nullptr || !ReadUnsigned(memind, &mi)) {
          job_.Warn("устройство " + device.serial + ": параметр без верного memind пропущен");
          continue;
        }
        rules::Parameter p;
        bool found = false;
        if (!rules::FindParameter(cnf_, device.id, mi, &p, &found)) return Fail();
        if (!found) {
          job_.Warn("устройство " + device.serial + ": параметр memind=" + memind + " отсутствует в конфигурации");
          continue;
        }
        r = Add(device, p, BoundsOf(doc, par));
        if (r != kDone) return r;
      }
    }
    return kDone;
  }

 private:
  int Fail() {
    job_.Error("база конфигурации: " + cnf_.Error());
    return kDbFailure;
  }

  static bool ReadUnsigned(const char* text, uint32_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    // A leading minus is refused because strtoul would accept it and wrap the number around. The
    // limit matters where unsigned long has 64 bits: 4294967296 would otherwise be cut to 0.
    if (*text == '\0' || *text == '-' || *end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  }

  // The device of a "device" element: kDone with device->id 0 when it is skipped.
  int FindDevice(zulxml& doc, xmlNodePtr node, Device* device) {
    const char* serial = doc.GetPropA(node, kJobSerial);
    if (serial == nullptr || *serial == '\0') {
      job_.Warn("устройство без serialnumb пропущено");
      return kDone;
    }
    device->serial = serial;
    // Left out on request, so it goes without a warning; the id stays 0 and the caller moves on.
    if (excluded_.count(device->serial)) return kDone;
    Statement st(cnf_);
    Param key[] = {Param::Text(device->serial)};
    // Should several rows carry the serial number, the one with the lowest DevId is taken.
    if (!st.Execute("SELECT DevId, Name FROM TB_Devices WHERE SerialNumb=? AND DevId>0 ORDER BY DevId", key)) {
      return Fail();
    }
    int r = st.Fetch();
    if (r < 0) return Fail();
    // 100 is ODBC's "no data" code: an unknown device is a warning and the job goes on, while a
    // negative result ends it.
    if (r == 100) {
      job_.Warn("устройство " + device->serial + " отсутствует в конфигурации");
      return kDone;
    }
    CellValue id, name;
    // The name is read last, so its bytes are still in place when they are copied below.
    if (!st.Value(1, &id) || !st.Value(2, &name)) return Fail();
    device->id = static_cast<int32_t>(id.integer);
    device->name = std::string(name.bytes);
    return kDone;
  }

  // kDone, or the code that ends the job (a date that does not read is no database failure).
  int AddDevice(const Device& device, const Bounds& par, bool mask_only = false, int mask = 0) {
    std::vector<rules::Parameter> params;
    if (!rules::DeviceParameters(cnf_, device.id, &params)) return Fail();
    for (const rules::Parameter& p : params) {
      if (mask_only && !Matches(p, mask)) continue;
      int r = Add(device, p, par);
      if (r != kDone) return r;
    }
    return kDone;
  }

  // Two independent choices, and both must hold. Mask 21 (1+4+16) takes a parameter with a period
  // and calc 0. Mask 5 (1+4) names neither primary nor computed ones, so it matches nothing.
  static bool Matches(const rules::Parameter& p, int mask) {
    bool period = p.period != 0 ? (mask & kFallParPeriodic) != 0 : (mask & kFallParNonPeriodic) != 0;
    bool kind = p.calc == 0 ? (mask & kFallParSource) != 0 : (mask & kFallParComputed) != 0;
    return period && kind;
  }

  int ByMask(zulxml& doc, xmlNodePtr select, int mask) {
    std::vector<Device> devices;
    // Bit 2 narrows the choice to the listed devices. FindDevice applies the exclusions there; the
    // branch over the whole table has to do it itself.
    if ((mask & 2) != 0) {
      for (xmlNodePtr d = FirstJobNode(select, kJobDevice); d != nullptr; d = NextJobNode(d)) {
        Device device;
        int r = FindDevice(doc, d, &device);
        if (r != kDone) return r;
        if (device.id != 0) devices.push_back(device);
      }
    } else {
      Statement st(cnf_);
      if (!st.Execute("SELECT DevId, SerialNumb, Name FROM TB_Devices WHERE DevId>0 ORDER BY DevId")) return Fail();
      int r;
      while ((r = st.Fetch()) == 0) {
        // Each text is copied before the next is read (the row's buffer moves).
        CellValue v;
        Device d;
        if (!st.Value(1, &v)) return Fail();
        d.id = static_cast<int32_t>(v.integer);
        if (!st.Value(2, &v)) return Fail();
        d.serial = std::string(v.bytes);
        if (!st.Value(3, &v)) return Fail();
        d.name = std::string(v.bytes);
        if (!d.serial.empty() && !excluded_.count(d.serial)) devices.push_back(d);
      }
      // The loop also stops on an error, and only 100 means that the rows ran out.
      if (r != 100) return Fail();
    }
    // The device list is complete and the statement above is gone before AddDevice queries the
    // same connection.
    for (const Device& d : devices) {
      int r = AddDevice(d, Bounds{}, true, mask);
      if (r != kDone) return r;
    }
    return kDone;
  }

  // The mark of the first of the texts that is given: 1, 0 when none is, -1 when it does not read.
  int Resolve(std::initializer_list<const std::optional<std::string>*> texts, uint32_t* mark) {
    for (const auto* t : texts) {
      // The first text given decides. One that does not read ends the search with -1 instead of
      // falling back to the next, so a mistyped FROM= cannot quietly widen the interval.
      if (!*t) continue;
      if (ReadDate(**t, mark)) return 1;
      job_.Error("неверная дата '" + (*t)->substr(0, 60) + "'");
      return -1;
    }
    return 0;
  }

  int Add(const Device& device, const rules::Parameter& p, const Bounds& par) {
    // Starts as the widest default, 0 to the present moment; Resolve replaces the bounds that are
    // given.
    Selected s{p, device.serial, device.name, 0, static_cast<uint32_t>(std::time(nullptr))};
    // Options come first, then "par", then "query", separately for each bound: FROM= can go
    // together with a "to" from the query. Both are resolved before the check, so two bad dates
    // give two errors.
    int f = Resolve({&options_.from, &par.from, &query_.from}, &s.from);
    int t = Resolve({&options_.to, &par.to, &query_.to}, &s.to);
    if (f < 0 || t < 0) return kBadCall;
    // One bound is enough: with just an end given, the interval runs from 0 to it.
    if (how_.need_interval && f == 0 && t == 0) {
      job_.Warn("параметр " + std::to_string(p.id) + " [" + p.name + "]: не задан интервал, пропущен");
      return kDone;
    }
    // Equal bounds pass, as both ends are included. A lone start in the future is caught here,
    // because the end is then the present moment.
    if (s.from > s.to) {
      job_.Warn("параметр " + std::to_string(p.id) + " [" + p.name + "]: начало интервала позже конца, пропущен");
      return kDone;
    }
    // The map holds a place in the vector and not a pointer, since push_back may move the
    // elements.
    auto [at, added] = index_.emplace(p.id, out_->size());
    if (!added) {  // named twice: one interval holding both
      // The result spans any gap: 10 to 20 and 50 to 60 become 10 to 60. The parameter keeps its
      // first place in the list.
      Selected& have = (*out_)[at->second];
      have.from = std::min(have.from, s.from);
      have.to = std::max(have.to, s.to);
      return kDone;
    }
    out_->push_back(std::move(s));
    // Reached for a newly added parameter, not for a merged one; a false result ends the job with
    // what was selected so far still in *out_.
    if (!job_.Tick()) return kAborted;
    return kDone;
  }

  Job& job_;
  SelectHow how_;
  // Held by reference, so the locked connection must outlive the selector.
  odbc::Connection& cnf_;
  std::vector<Selected>* out_;
  Bounds options_, query_;
  std::set<std::string> excluded_;
  std::map<uint32_t, size_t> index_;  // parameter id -> its place in *out_
};

}  // namespace

// The time text is tried first, then the date expression. A mark of 0 from ScanDate means failure,
// so an expression cannot yield mark 0.
bool ReadDate(const std::string& text, uint32_t* mark) {
  if (ScanXmlTime(text.c_str(), mark)) return true;
  uint32_t m = ScanDate(text.c_str());
  if (m == 0) return false;
  *mark = m;
  return true;
}

int SelectParameters(Job& job, const SelectHow& how, Selection* out) {
  *out = Selection{};
  std::string error;
  int code = kBadCall;
  xmlDocPtr raw = ReadWhole(job.input(), &error, &code);
  if (raw == nullptr) {
    job.Error(error);
    return code;
  }
  if (JobKind(xmlDocGetRootElement(raw)) != kJobKindQuery) {
    job.Error("документ не является запросом (volmoraxml/query): " + KindText(xmlDocGetRootElement(raw)));
    // Freed by hand because `doc` does not exist yet, and after the message, which still reads the
    // root.
    xmlFreeDoc(raw);
    return kRefused;
  }
  zulxml doc(raw, nullptr);
  const char* finfo = doc.GetPropA(xmlFirstElementChild(doc.Root()), "finfo");
  // The option overrides the document both ways: FINFO=0 switches it off even when the query has
  // finfo="1". In the document, values other than "1" count as off.
  out->finfo = job.options().finfo ? *job.options().finfo == 1 : finfo != nullptr && std::string(finfo) == "1";
  int handle = job.ConfigHandle();
  // The lock is a local declared before the selector, so it is held through the whole of Run.
  auto c = odbc::LockConnection(handle);
  if (!c) return kDbFailure;
  Selector selector(job, how, c->conn, &out->params);
  return selector.Run(doc);
}

}  // namespace vcore::xmljob
