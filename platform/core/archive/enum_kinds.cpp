// The enumerations of servers, of the sources of computed parameters, of parameter checks and of
// the devices behind a parameter (see EnumArchiveKinds in volmora.h). Records are gathered first
// and handed to the callback afterwards, so that a callback may call the core again.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/archive/archive.h"
#include "platform/core/archive/calc_engine.h"
#include "platform/core/archive/config_source.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

using vcore::odbc::CellValue;
using vcore::odbc::Connection;
using vcore::odbc::Param;
using vcore::odbc::Statement;

using vcore::archive::kRowIdMask;
// Upper bound of a source that is never superseded, the largest 32-bit mark. It is held in 64
// bits, like the source bounds, so that subtracting one or comparing them cannot wrap.
constexpr int64_t kEndOfTime = 0xFFFFFFFFll;
constexpr int kMaxDepth = 64;  // of computed parameters built on computed parameters

std::string ThisServer() {
  // The zeroed buffer and the byte held back keep the name terminated even when it is cut to fit.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

// Servers named by connection settings "Connection.<server>.<source>", each once.
std::vector<std::string> NamedServers() {
  std::vector<std::string> out;
  const std::string self = ThisServer();
  for (const std::string& name : vos::InstallationKeyStore().ValueNames(vcore::kSettingsKey)) {
    if (!vos::StartsWithNoCase(name, "Connection.")) continue;
    // Skips the 11 characters of "Connection."; the last dot then splits server from source, so a
    // server name may itself hold dots: "Connection.srv.local.Data" gives "srv.local". Names
    // without a second dot or with an empty server are passed over.
    std::string rest = name.substr(11);
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string server = rest.substr(0, dot);
    // This server counts as known and is left out, because the callers put it at the head of their
    // lists themselves.
    bool known = vos::EqualNoCase(server, self);
    for (const auto& s : out) known = known || vos::EqualNoCase(s, server);
    if (!known) out.push_back(server);
  }
  return out;
}

// A source of a computed parameter and the marks it serves.
struct Source {
  uint32_t id;
  // Both bounds are inclusive.
  int64_t from;
  int64_t to;
};

// The defaults describe a parameter that was not found; ReadParameter resets to them before it
// reads.
struct Parameter {
  bool exists = false;
  int type = 0;
  int calc = 0;
  int64_t dev_id = 0;
  // Kept apart from dev_id, which may name a device that has no row.
  bool device_exists = false;
  std::string serial;
  std::vector<Source> sources;
  bool selector_ordered = true;
};

// Reads a parameter with its device and its sources; false on a database failure.
bool ReadParameter(Connection& conn, uint32_t id, Parameter* p) {
  *p = Parameter{};
  Statement st(conn);
  Param key[] = {Param::Int(static_cast<int32_t>(id & kRowIdMask))};
  if (!st.Execute("SELECT o.Type, o.Calc, o.DevId, o.CalcId, d.DevId, d.SerialNumb FROM TB_Objects o "
                  "LEFT JOIN TB_Devices d ON d.DevId=o.DevId WHERE o.ObjId=?", key)) {
    return false;
  }
  int r = st.Fetch();
  // 0 is a row, 100 the end of the rows, anything else a failure. A missing parameter is therefore
  // a successful read with exists left false, which the callers must test.
  if (r != 0) return r == 100;
  CellValue type, calc, dev, calc_id, device, serial;
  if (!st.Value(1, &type) || !st.Value(2, &calc) || !st.Value(3, &dev) || !st.Value(4, &calc_id) ||
      !st.Value(5, &device) || !st.Value(6, &serial)) {
    return false;
  }
  p->exists = true;
  p->type = static_cast<int>(type.integer);
  p->calc = static_cast<int>(calc.integer);
  p->dev_id = dev.integer;
  // The LEFT JOIN keeps the parameter's row when its device is missing, and then the device's own
  // id comes back null.
  p->device_exists = !device.null;
  p->serial = std::string(serial.bytes);
  if (!st.Execute("SELECT BaseId, DT FROM TB_Depend WHERE ObjId=? ORDER BY VarNumb", key)) return false;
  while ((r = st.Fetch()) == 0) {
    CellValue base, dt;
    if (!st.Value(1, &base) || !st.Value(2, &dt)) return false;
    // Sources serve all time unless the parameter is a selector (calc 4), whose DT is the start of
    // the element.
    p->sources.push_back({static_cast<uint32_t>(base.integer), 0, kEndOfTime});
    if (p->calc == 4) p->sources.back().from = static_cast<uint32_t>(dt.integer);
  }
  if (r != 100) return false;
  if (p->calc == 4) {  // a selector's element serves from its start until the next one starts
    for (size_t i = 0; i < p->sources.size(); ++i) {
      if (i + 1 < p->sources.size()) {
        if (p->sources[i + 1].from <= p->sources[i].from) p->selector_ordered = false;
        // Starts 100, 200, 300 give 100-199, 200-299 and 300 to the end of time. With equal or
        // falling starts the maximum keeps the end from lying before the start, and
        // selector_ordered records the disorder for CheckParameter.
        p->sources[i].to = std::max<int64_t>(p->sources[i + 1].from - 1, p->sources[i].from);
      }
    }
  }
  bool based = p->calc == 2 || p->calc == 6;
  // Kinds 2 and 6 may name a further base in CalcId. It joins the list only if set and not already
  // there, so no base is reported twice on its account.
  if (based && !calc_id.null && calc_id.integer != 0 &&
      std::none_of(p->sources.begin(), p->sources.end(),
                   [&](const Source& s) { return s.id == static_cast<uint32_t>(calc_id.integer); })) {
    p->sources.push_back({static_cast<uint32_t>(calc_id.integer), 0, kEndOfTime});
  }
  return true;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // An inner quote becomes an apostrophe, since a quote ends the value in the record: a"b is given
  // as "a'b".
  for (char c : text) out += c == '"' ? '\'' : c;
  return out + "\"";
}

// What is wrong with a parameter, empty when nothing.
bool CheckParameter(Connection& conn, uint32_t id, std::string* verdict) {
  // Faults of the definition go into the verdict; false is kept for failed reads. One pass gathers
  // all the faults it finds, except that a missing parameter ends the check at once.
  Parameter p;
  if (!ReadParameter(conn, id, &p)) return false;
  std::vector<std::string> faults;
  char line[160];
  if (!p.exists) {
    std::snprintf(line, sizeof line, "Параметр %u отсутствует", id & kRowIdMask);
    *verdict = line;
    return true;
  }
  if (p.calc < 0 || p.calc > 6) {
    std::snprintf(line, sizeof line, "Неизвестный вид значения %d", p.calc);
    faults.push_back(line);
  }
  // The device matters only to a parameter that is not computed (calc 0); a zero dev_id means none
  // is assigned.
  if (p.type > 0 && p.calc == 0 && p.dev_id != 0 && !p.device_exists) {
    std::snprintf(line, sizeof line, "Устройство %lld отсутствует", static_cast<long long>(p.dev_id));
    faults.push_back(line);
  }
  bool computed = (p.calc >= 1 && p.calc <= 4) || p.calc == 6;
  if (computed && p.sources.empty()) faults.push_back("Не заданы базовые параметры");
  if (!p.selector_ordered) faults.push_back("Времена начала элементов селектора не возрастают");
  // Every source must exist, and no chain of sources may lead back to the parameter.
  std::set<uint32_t> seen;
  // Depth-first over the sources. With 5 built on 7 and 7 on 5, the walk from 5 reaches 7, sees
  // base 5 and names 7 as the link that closes the cycle.
  std::function<bool(uint32_t, int)> walk = [&](uint32_t at, int depth) {
    Parameter q;
    if (!ReadParameter(conn, at, &q)) return false;
    for (const Source& s : q.sources) {
      uint32_t base = s.id & kRowIdMask;
      if (base == (id & kRowIdMask)) {
        std::snprintf(line, sizeof line, "Циклическая зависимость через параметр %u", at & kRowIdMask);
        faults.push_back(line);
        continue;
      }
      // Each base is entered once, which spares repeated reads of shared bases and also ends loops
      // that do not pass through the checked parameter. The cycle test stands before it so that
      // every link back is reported.
      if (!seen.insert(base).second) continue;
      Parameter b;
      if (!ReadParameter(conn, base, &b)) return false;
      if (!b.exists) {
        std::snprintf(line, sizeof line, "Базовый параметр %u отсутствует", base);
        faults.push_back(line);
      } else if (depth < kMaxDepth && !walk(base, depth + 1)) {
        return false;
      }
    }
    return true;
  };
  if (!walk(id, 0)) return false;
  // ---- The definition as the recalculation reads it: formula, function, elements, period.
  vcore::rules::Parameter definition;
  bool found = false;
  // The rules' reader loads the definition separately, and its faults join the same list, so both
  // checks end in one verdict.
  if (!vcore::rules::ReadParameter(conn, id, &definition, &found) ||
      (found && !vcore::calc::DefinitionFaults(conn, definition, &faults))) {
    return false;
  }
  // ----
  verdict->clear();
  for (const auto& f : faults) *verdict += (verdict->empty() ? "" : "; ") + f;
  return true;
}

// The serials of the devices behind a parameter in [from, to], its sources' included.
bool DeviceSerials(Connection& conn, const vcore::EnumDeviceQuery& q, std::vector<std::string>* serials) {
  std::set<uint32_t> seen;
  std::function<bool(uint32_t, int)> walk = [&](uint32_t id, int depth) {
    // An id already visited or too deep counts as success with nothing to add; false would abort
    // the whole enumeration.
    if (!seen.insert(id & kRowIdMask).second || depth > kMaxDepth) return true;
    Parameter p;
    if (!ReadParameter(conn, id, &p)) return false;
    // Several parameters may share a device, so a serial is added only once, in the order of
    // discovery.
    if (p.device_exists && !p.serial.empty() &&
        std::find(serials->begin(), serials->end(), p.serial) == serials->end()) {
      serials->push_back(p.serial);
    }
    for (const Source& s : p.sources) {
      // Skips sources whose service does not touch the window: an element serving 100-199 is left
      // out for a window from 200.
      if (s.to < int64_t{q.from} || s.from > int64_t{q.to}) continue;
      if (!walk(s.id, depth + 1)) return false;
    }
    return true;
  };
  return walk(q.objid, 0);
}

// The pointer carries the id itself as a number and is never dereferenced.
uint32_t IdOf(void* argument) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument)); }

}  // namespace

namespace vcore {

int archive::GiveRecords(const std::vector<std::string>& records, int (*callback)(const char*, void*), void* context) {
  int given = 0;
  for (const auto& r : records) {
    // Counted before the call, so the record at which the callback stops is included: stopping at
    // the second of three gives 2.
    ++given;
    if (callback(r.c_str(), context) == 0) break;
  }
  return given;
}

// Database kinds fill the records inside WithConfig and the callback runs after it returns.
// WithConfig holds a non-recursive mutex, so a callback run inside it that asked for another such
// kind would deadlock.
int EnumArchiveKinds(EnumRecordProc callback, int kind, void* argument, void* context) {
  if (callback == nullptr) return -1;
  std::vector<std::string> records;
  bool ok = true;
  switch (kind) {
    case 0:
      records.push_back("NAME=" + Quoted(ThisServer()) + " FLAG=8 LINK=");
      for (const auto& s : NamedServers()) records.push_back("NAME=" + Quoted(s) + " FLAG=0 LINK=");
      break;
    case 1:
      records.push_back(ThisServer());
      for (const auto& s : NamedServers()) records.push_back(s);
      break;
    case 3:
      records.push_back(ThisServer());
      break;
    case 8:
      ok = config::WithConfig([&](odbc::Connection& conn) {
        Parameter p;
        if (!ReadParameter(conn, IdOf(argument), &p)) return false;
        for (const Source& s : p.sources) {
          records.push_back("PARENTID=" + std::to_string(s.id) + " FROM=" + std::to_string(s.from) +
                            " TO=" + std::to_string(s.to));
        }
        return true;
      });
      break;
    case 9:
      ok = config::WithConfig([&](odbc::Connection& conn) {
        std::string verdict;
        if (!CheckParameter(conn, IdOf(argument), &verdict)) return false;
        // A faulty definition still returns true: false would make WithConfig log a database
        // failure and drop the connection.
        records.push_back(verdict.empty() ? "RZ=1 TEXT=OK" : "RZ=0 TEXT=" + Quoted(verdict));
        return true;
      });
      break;
    case 6:
      // Calls the callback itself and returns its own count, bypassing the gathered records.
      return EnumChangedValues(callback, static_cast<MonList*>(argument), context);
    case 11: {
      if (argument == nullptr) return -1;
      const auto& q = *static_cast<const EnumDeviceQuery*>(argument);
      std::vector<std::string> serials;
      ok = config::WithConfig([&](odbc::Connection& conn) { return DeviceSerials(conn, q, &serials); });
      for (const auto& s : serials) records.push_back("SERIAL=" + Quoted(s));
      break;
    }
    default:
      return -1;
  }
  // Records gathered before a failure are discarded, so the callback never sees a partial list.
  if (!ok) return -1;
  return archive::GiveRecords(records, callback, context);
}

}  // namespace vcore

// The public enumerations: the core's own records (the status store) and those of the archive.
int VolmoraEnum(VolmoraEnumProc callback, int kind, void* context) {
  if (callback == nullptr) return -1;
  int count = vcore::EnumStatusKinds(callback, kind, context);
  // -1 from the status store passes the kind on to the archive. This form has no argument, so
  // context doubles as one: for kinds 8 and 9 it is the parameter's id.
  return count != -1 ? count : vcore::EnumArchiveKinds(callback, kind, context, context);
}

int VolmoraEnum2(VolmoraEnumProc callback, int kind, void* argument, void* context) {
  // Must match the cases of EnumArchiveKinds. A kind left out goes through VolmoraEnum, which
  // loses the argument and puts context in its place.
  bool ours = kind == 0 || kind == 1 || kind == 3 || kind == 6 || kind == 8 || kind == 9 || kind == 11;
  return ours ? vcore::EnumArchiveKinds(callback, kind, argument, context) : VolmoraEnum(callback, kind, context);
}
