// VolmoraOPC's items: the service, the configuration read, the value poll and the driver's
// callbacks.
#include "servers/VolmoraOPC/opc_items.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>

#include "appbase/configuration/config_objects.h"
#include "appbase/db/volmora_db.h"
#include "common/base/files.h"
#include "common/base/keyval.h"

namespace vopcserver {

using vauto::Variant;
using vopc::loCaller;
using vopc::loTagPair;

namespace {

// Turns the rows of the configuration database into tags of an item-server service and keeps their
// values current. Init makes the service and the monitoring list, then RefreshOPC reads, orders
// and publishes the records and has LoadCurrentValues fill in their first values. Afterwards Poll
// brings in changed values and ages old ones, while the toolkit calls the static callbacks, which
// get the driver back from the caller record. The service holds the addresses of the OpcItem
// records as handles, so the vector must not move once Publish has run. New values reach
// loCacheUpdate under the item lock, and whoever needs both locks takes the monitoring lock first.
constexpr char kSeparator = '/';
// Current values are read this many at a time.
constexpr size_t kValueBatch = 1000;
constexpr const char kControls[] = "VolmoraOPC controls";
constexpr const char kAccessTime[] = "Average VolmoraHost access time, ms";
constexpr const char kMarker[] = "DateTime marker";

// The pointer is the one Init stores in ldDriverArg; the callbacks are static and have no other
// way to their driver.
OpcDriver* DriverOf(const loCaller* caller) { return static_cast<OpcDriver*>(caller->ca_se_arg); }

// A line of at most 2047 bytes.
std::string Formatted(const char* format, va_list args) {
  char text[2048];
  // vsnprintf cuts longer text and still ends it with a zero byte, so a long item id cannot
  // overrun the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

// A name as a part of an item id: the separator becomes '_', a double quote a single one.
std::string IdPart(std::string name) {
  // The separator is also the service's ldBranchSep, so a name such as "In/Out" left as it is
  // would read as two levels; it becomes "In_Out".
  std::replace(name.begin(), name.end(), kSeparator, '_');
  std::replace(name.begin(), name.end(), '"', '\'');
  return name;
}

}  // namespace

uint64_t MarkToFileTime(uint32_t mark) { return vopc::FileTimeOfMark(mark); }

uint16_t QualityOf(uint32_t mark, uint32_t now) {
  // With now = 1000 the limit is 880: a mark of 881 is good, a mark of 880 is only the last known
  // value. A mark ahead of the clock counts as good.
  return mark > now - kFreshSeconds ? vopc::OPC_QUALITY_GOOD : vopc::OPC_QUALITY_LAST_KNOWN;
}

// Groups the sources by path, lengthens the ids within each group of several, then checks the
// results against each other. Two parameters "A/T" on devices P1 and P2 become "A/T (P1)" and "A/T
// (P2)"; if both are on P1 they become "A/T #17" and "A/T #18" by their object ids. The result
// keeps the order of the sources, since RefreshOPC uses the same index for records and ids.
std::vector<std::string> UniqueItemIds(const std::vector<ItemIdSource>& sources) {
  std::map<std::string, std::vector<size_t>> by_path;
  for (size_t i = 0; i < sources.size(); ++i) by_path[sources[i].path].push_back(i);
  const auto by_objid = [&](size_t i) { return sources[i].path + " #" + std::to_string(sources[i].objid); };
  std::vector<std::string> ids(sources.size());
  for (const auto& [path, members] : by_path) {
    if (members.size() == 1) {
      ids[members[0]] = path;
      continue;
    }
    std::map<std::string, int> devices;
    for (size_t m : members) ++devices[sources[m].device];
    for (size_t m : members) {
      const std::string& device = sources[m].device;
      // The device decides only where it is known and occurs once in the group, so one group can
      // mix both forms: devices P1, P1 and P2 give two ids with object numbers and one with
      // "(P2)".
      ids[m] = !device.empty() && devices[device] == 1 ? path + " (" + device + ")" : by_objid(m);
    }
  }
  // A lengthened id that some other parameter has already (its own path, say) takes the object
  // id instead.
  std::map<std::string, int> uses;
  for (const std::string& id : ids) ++uses[id];
  for (size_t i = 0; i < ids.size(); ++i) {
    // An id equal to its own path stays, so the parameter that really has the path "A/T (P1)"
    // keeps it and the lengthened one gives way.
    if (uses[ids[i]] > 1 && ids[i] != sources[i].path) ids[i] = by_objid(i);
  }
  return ids;
}

OpcDriver::~OpcDriver() { Destroy(); }

void OpcDriver::Log(int level, const char* format, ...) const {
  // The test comes before the formatting, so a driver without a log target spends nothing on the
  // text.
  if (log_.line == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string text = Formatted(format, args);
  va_end(args);
  log_.line(level, text.c_str());
}

void OpcDriver::Console(const char* format, ...) const {
  if (log_.console == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string text = Formatted(format, args);
  va_end(args);
  log_.console(text.c_str());
}

// Called by VolmoraEnum for each record, with the driver as context. It returns 1 even for a
// record it skips (no NAME, table full, name too long), so one bad record does not end the
// enumeration.
int OpcDriver::ServerName(const char* record, void* context) {
  auto* self = static_cast<OpcDriver*>(context);
  std::string copy = record ? record : "";
  // Syntax is given writable text, so it works on a copy; the copy has to outlive the use of name
  // below.
  vcommon::keyval items[16];
  vcommon::Syntax(copy.data(), items);
  const char* name = vcommon::GetPar(items, "NAME");
  if (name == nullptr || self->servers_.size() >= kMaxServers) return 1;
  if (std::strlen(name) > kMaxServerName) {
    self->Log(vopc::ll_WARNING, "server name longer than %zu characters skipped: %.63s...", kMaxServerName, name);
    return 1;
  }
  ServerRecord server;
  server.name = name;
  self->servers_.push_back(std::move(server));
  return 1;
}

// The order matters: the databases are checked first, the server records exist before RefreshOPC
// fills the first of them, and the service exists before a tag is added to it. A second call while
// the service lives does nothing and returns 0.
int OpcDriver::Init(unsigned flags) {
  if (service_ != nullptr) return 0;
  Log(vopc::ll_MESSAGE, "VolmoraOPC: start..");
  if (VerifyDB() == 0) return -1;
  char data[256] = "C:/Volmora";
  RgGet("DataPath", data, sizeof data);
  std::string opc = std::string(data) + "/OPC";
  vcommon::CreatePath(opc.data());

  servers_.clear();
  VolmoraEnum(&OpcDriver::ServerName, 0, this);
  // servers_[0] is used without a check throughout the driver, so the list must never be empty
  // here; the default record brings the name "RemoteDB".
  if (servers_.empty()) servers_.emplace_back();

  vopc::loDriver driver;
  driver.ldRefreshRate = 10;
  driver.ldRefreshRate_min = 10;
  driver.ldFlags = 0x280 | flags;
  driver.ldBranchSep = kSeparator;
  driver.ldDriverArg = this;
  driver.ldAskItemID = &OpcDriver::AskItemID;
  driver.ldWriteTags = &OpcDriver::WriteTags;
  driver.ldReadTags = &OpcDriver::ReadTags;
  driver.ldConvertTags = &OpcDriver::ConvertTags;
  driver.ldSubscribe = &OpcDriver::OnSubscribe;
  driver.ldGetProperty = &OpcDriver::GetProperty;
  driver.ldQueryLocales = &OpcDriver::OneEntryList;
  driver.ldGetErrorString = &OpcDriver::ZeroCallback;
  const int created = vopc::loServiceCreate(&service_, &driver, kTagLimit);
  Log(vopc::ll_DEBUG, "loCreate()=%d", created);
  if (created != 0) {
    // Destroy and Poll take a null service as "not started", so a failed creation must leave null
    // behind.
    service_ = nullptr;
    return -1;
  }
  // Made before the items are published, because OnSubscribe enters their cache records into this
  // list.
  servers_[0].monitor = MonCreate();
  // The result is not used: when the configuration cannot be read, RefreshOPC logs it and the
  // server still starts with its two control items.
  RefreshOPC();
  return 0;
}

// Ends the service before the records go, because its tags hold their addresses as handles. The
// null test makes a second call harmless, which is the usual case: the program calls Destroy
// itself and the destructor calls it again.
void OpcDriver::Destroy() {
  if (service_ == nullptr) return;
  const int r = vopc::loServiceDestroy(service_);
  Log(vopc::ll_TRACE, "loDelete(%p) = %d", static_cast<void*>(service_), r);
  service_ = nullptr;
  if (!servers_.empty()) {
    ServerRecord& s = servers_[0];
    // Poll and OnSubscribe use the list under this same lock, so it is freed only when neither is
    // inside it.
    std::lock_guard monitor(monitor_mu_);
    if (s.monitor) MonDestroy(s.monitor);
    s.monitor = nullptr;
    s.items.clear();
    s.units.clear();
    s.config_items = 0;
  }
}

// Walks the parent indexes upwards and puts each ancestor's name in front: "T1" in "Boiler" in
// "Plant" gives "Plant/Boiler/T1". It needs the parent fields that RefreshOPC sets after sorting,
// and indexes that still fit the vector.
std::string OpcDriver::ItemIdOf(size_t index) const {
  const std::vector<OpcItem>& items = servers_[0].items;
  std::string id = items[index].name;
  // An ancestor line longer than the records (a loop in the configuration) ends there.
  size_t steps = 0;
  for (int p = items[index].parent; p >= 0 && steps < items.size(); p = items[static_cast<size_t>(p)].parent, ++steps) {
    id = items[static_cast<size_t>(p)].name + kSeparator + id;
    // Publish refuses an id of more than kMaxItemId bytes, so building it further would be wasted.
    if (id.size() > kMaxItemId) break;
  }
  return id;
}

// Adds one record as a tag, with the record's address as the handle that comes back as tpRt in the
// callbacks. After a refusal the tag id stays 0 and item_id stays empty; the other methods use
// these as the sign of an unpublished item.
void OpcDriver::Publish(size_t index, const std::string& item_id, vauto::VarType type, unsigned rights,
                        const Variant& initial) {
  OpcItem& item = servers_[0].items[index];
  vopc::loTagId ti = 0;
  // Stays in place when the id is too long and the service is not asked, so that case is reported
  // below like a refusal by the toolkit.
  int r = EINVAL;
  if (item_id.size() <= kMaxItemId) {
    Variant value;
    if (vauto::ChangeType(initial, type, &value) != vauto::S_OK) value = initial;
    r = vopc::loAddRealTag(service_, &ti, &item, item_id.c_str(), 512, rights, value, 0, nullptr);
  }
  if (r != 0) {
    Log(vopc::ll_ERROR, "[VolmoraOPC]: error %d while add '%.1023s'", r, item_id.c_str());
    return;
  }
  item.value.tvTi = ti;
  item.value.tvValue = initial;
  item.item_id = item_id;
}

// Reads everything into records first, then publishes. Only a complete list gives the parents, the
// unique ids and the final place of each record, and no record may move once its address is with
// the service.
int OpcDriver::RefreshOPC() {
  ServerRecord& server = servers_[0];
  Log(vopc::ll_MESSAGE, "VolmoraOPC: Read Volmora configuration");
  Console("Read Volmora configuration");
  server.items.clear();
  server.items.reserve(1024);
  server.units.clear();
  server.published = 0;
  int result = 1;
  size_t folders = std::string::npos;
  try {
    vapp::volmora db;
    db.SetServer(server.name.c_str());
    db.Open("VolmoraCNF");
    std::vector<vapp::config::Object> rows = vapp::config::Objects(db);
    // The parameters (by type, the highest first) before the folders (type 0).
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.type > b.type; });
    for (const vapp::config::Object& o : rows) {
      OpcItem item;
      item.objid = o.id;
      item.parent_objid = o.parent;
      item.type = o.type;
      item.name = IdPart(o.name);
      item.dimid = o.dim;
      item.period = static_cast<uint32_t>(o.period);
      item.devid = o.device;
      item.cache = CurCashGet(0, static_cast<int>(item.objid), 0);
      server.items.push_back(std::move(item));
    }
    // The devices' names tell apart parameters whose paths are the same.
    std::unordered_map<uint32_t, std::string> devices;
    db.Execute("SELECT devid,name FROM tb_devices");
    while (db.Fetch() == 0) devices[static_cast<uint32_t>(db.GetInt(1))] = IdPart(db.GetString(2));
    // Parents, then the published items (every record before the first folder).
    for (OpcItem& item : server.items) {
      // Indexes are taken only now, after the sort and the last row. A parent that is not among
      // the records gives -1, which makes the item a top-level one.
      auto it = std::find_if(server.items.begin(), server.items.end(),
                             [&](const OpcItem& p) { return p.objid == item.parent_objid; });
      item.parent = it == server.items.end() ? -1 : static_cast<int>(it - server.items.begin());
    }
    // The driver's handle of an item is its record's address: the two control items must fit
    // without moving the records.
    server.items.reserve(server.items.size() + 2);
    std::vector<ItemIdSource> sources;
    for (size_t i = 0; i < server.items.size(); ++i) {
      const OpcItem& item = server.items[i];
      if (item.type == 0) {
        folders = std::min(folders, i);
        continue;
      }
      auto device = devices.find(item.devid);
      // An unknown device gives an empty name, which makes UniqueItemIds fall back on the object
      // id where paths are the same.
      sources.push_back({ItemIdOf(i), device == devices.end() ? "" : device->second, item.objid});
    }
    // The records before the first folder all went into sources in order, so ids[i] belongs to
    // items[i] for every i below this count.
    server.config_items = folders == std::string::npos ? server.items.size() : folders;
    const std::vector<std::string> ids = UniqueItemIds(sources);
    for (size_t i = 0; i < server.config_items; ++i) {
      const OpcItem& item = server.items[i];
      // Types 2 and 4 are truth values; every other type is a real of full precision (8 bytes,
      // as the archive holds it). 3 and 4 may be written.
      const bool truth = item.type == 2 || item.type == 4;
      const unsigned rights = item.type == 3 || item.type == 4 ? 3u : 1u;
      Publish(i, ids[i], truth ? vauto::VT_BOOL : vauto::VT_R8, rights, truth ? Variant::Bool(false) : Variant::R8(0));
      // A refused item keeps its record and its place; only the count leaves it out.
      if (!server.items[i].item_id.empty()) ++server.published;
    }

    Console(".");
    db.Execute("SELECT dimid,name FROM tb_dim");
    while (db.Fetch() == 0) {
      Unit unit{static_cast<uint32_t>(db.GetInt(1)), db.GetString(2)};
      server.units.push_back(unit);
      // Items keep the unit's index, not a pointer, because the unit table may still move as it
      // grows.
      const int index = static_cast<int>(server.units.size() - 1);
      for (size_t i = 0; i < server.config_items; ++i) {
        if (server.items[i].dimid == unit.dimid) server.items[i].unit = index;
      }
      if (server.units.size() >= kMaxUnits) {
        Log(vopc::ll_WARNING, "Dimensions limit %zu overflow", kMaxUnits);
        break;
      }
    }
    db.Close();
    Console(" %zu items\n", server.published);
    Log(vopc::ll_MESSAGE, "VolmoraOPC: %zu items", server.published);
  } catch (const std::exception& e) {
    const bool ours = dynamic_cast<const vapp::Error*>(&e) != nullptr;
    // Only the program's own error type has its text passed on; any other exception gets a fixed
    // one.
    const std::string text = ours ? e.what() : "Exception while RefreshOPC()";
    Log(vopc::ll_ERROR, "%s", text.c_str());
    Console("%s\n", text.c_str());
    // What was published before the error stays. If the units fail, for example, config_items is
    // already set and the items are served without the missing units; if the objects fail, it is
    // still 0.
    result = 0;
  }
  // The folders' records (and, after a read cut short, records not published) are let go.
  server.items.resize(server.config_items);

  // The control items.
  const uint32_t mark = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1);
  OpcItem access;
  access.type = kAccessTimeType;
  access.name = kAccessTime;
  OpcItem marker;
  marker.type = kMarkerType;
  marker.name = kMarker;
  marker.flags = kWrittenControl;
  marker.mark = mark;
  marker.current = Second2OleDate(mark);
  server.items.push_back(std::move(access));
  server.items.push_back(std::move(marker));
  // The access time sits at config_items and the marker right after it; WriteTags finds the marker
  // by this same offset.
  const size_t at = server.config_items;
  Publish(at, std::string(kControls) + kSeparator + kAccessTime, vauto::VT_R8, 1, Variant::R8(0));
  Publish(at + 1, std::string(kControls) + kSeparator + kMarker, vauto::VT_DATE, 3,
          Variant::Date(server.items[at + 1].current));

  const vopc::loPropList list = vopc::loPropListCreate(service_);
  std::vector<OpcItem*> published;
  for (size_t i = 0; i < server.config_items; ++i) {
    // Refused items have no tag to carry properties or values, so they are left out of the
    // property list and the first load.
    if (server.items[i].value.tvTi == 0) continue;
    vopc::loPropListAssign(service_, list, server.items[i].value.tvTi, 1);
    published.push_back(&server.items[i]);
  }
  // Every client sees the stored values from the start, not zeros.
  LoadCurrentValues(published, static_cast<uint32_t>(std::time(nullptr)));
  return result;
}

// ---- Values ---------------------------------------------------------------------------------------

void OpcDriver::BuildCacheEntry(OpcItem* item, uint16_t quality) {
  // Fills the whole value record from mark, current and type, but does not send it; the caller
  // passes it to loCacheUpdate. Callers hold the item lock, since the service's threads and the
  // poll can reach the same item.
  item->value.tvErrorCode = vauto::S_OK;
  item->value.tvTimestamp = MarkToFileTime(item->mark);
  item->value.tvQuality = quality;
  switch (item->type) {
    case 2:
    // Any value other than zero is true, so a stored 0.5 shows as true as well.
    case 4: item->value.tvValue = Variant::BoolBits(item->current != 0 ? 1 : 0); break;
    case kMarkerType: item->value.tvValue = Variant::Date(item->current); break;
    default: item->value.tvValue = Variant::R8(item->current); break;
  }
}

void OpcDriver::Take(OpcItem* item, uint32_t mark, double value, uint16_t quality) {
  // The mark is compared too: an unchanged value with a newer mark is still sent, because clients
  // see the mark as its timestamp.
  if (item->mark == mark && item->current == value && item->value.tvQuality == quality) return;
  item->current = value;
  item->mark = mark;
  BuildCacheEntry(item, quality);
  vopc::loCacheUpdate(service_, 1, &item->value, 0);
}

// Asks for the stored values in batches, 2500 items as 1000, 1000 and 500, and passes each answer
// to Take. The item lock is taken only after each query, so a slow database does not hold up
// writes and subscriptions.
void OpcDriver::LoadCurrentValues(const std::vector<OpcItem*>& items, uint32_t now) {
  std::vector<qdata> batch;
  std::unordered_map<uint32_t, OpcItem*> asked;
  for (size_t at = 0; at < items.size(); at += kValueBatch) {
    batch.clear();
    asked.clear();
    for (size_t i = at; i < items.size() && i < at + kValueBatch; ++i) {
      batch.push_back(qdata{items[i]->objid, 0, 0, 0.0});
      asked[items[i]->objid] = items[i];
    }
    int n = static_cast<int>(batch.size());
    // n goes in as the number asked for and comes back as the number of answers to read. On
    // failure the remaining batches are not tried, and their items keep the values they have.
    if (ODBC_OrderData(0, &n, n, batch.data()) == 0) {
      char text[512] = "";
      ODBC_GetError(0, sizeof text, text);
      Log(vopc::ll_ERROR, "current values not read: %s", text);
      return;
    }
    std::lock_guard lock(item_mu_);
    for (int k = 0; k < n; ++k) {
      const qdata& q = batch[static_cast<size_t>(k)];
      // Answers are matched by object id, not by position, so their order does not matter and an
      // object without an answer simply keeps its value.
      auto it = asked.find(q.ObjId);
      if (it != asked.end()) Take(it->second, q.Mark, q.Value, QualityOf(q.Mark, now));
    }
  }
}

// A value that gets no update has nothing else to change its quality, so time alone must do it
// here. The aged records are collected and sent in one update; the control items are outside the
// range and do not age.
void OpcDriver::AgeValues(uint32_t now) {
  std::vector<vopc::loTagValue> aged;
  std::lock_guard lock(item_mu_);
  ServerRecord& server = servers_[0];
  for (size_t i = 0; i < server.config_items && i < server.items.size(); ++i) {
    OpcItem& item = server.items[i];
    // Only good values are looked at, so each is sent once on growing old and not again until Take
    // has made it good.
    if (item.value.tvTi == 0 || item.value.tvQuality != vopc::OPC_QUALITY_GOOD) continue;
    if (QualityOf(item.mark, now) == vopc::OPC_QUALITY_GOOD) continue;
    BuildCacheEntry(&item, vopc::OPC_QUALITY_LAST_KNOWN);
    aged.push_back(item.value);
  }
  if (!aged.empty()) vopc::loCacheUpdate(service_, static_cast<unsigned>(aged.size()), aged.data(), 0);
}

// Takes a record such as "OID=17 CUR=3.5 TM=1000": object 17 gets 3.5 with mark 1000, which is
// good at now = 1100 because 1000 > 980. A record lacking one of the three fields returns 0 and
// stops the enumeration; an object that is not served returns 1, so the rest still arrive.
int OpcDriver::UpdateValue(const char* record, uint32_t now) {
  std::string copy = record ? record : "";
  vcommon::keyval items[8];
  vcommon::Syntax(copy.data(), items);
  const char* oid = vcommon::GetPar(items, "OID");
  const char* cur = vcommon::GetPar(items, "CUR");
  const char* tm = vcommon::GetPar(items, "TM");
  if (oid == nullptr || cur == nullptr || tm == nullptr) return 0;
  ServerRecord& server = servers_[0];
  const auto objid = static_cast<uint32_t>(std::strtoul(oid, nullptr, 10));
  // The search stops before the control items, whose objid is 0, so a record with OID=0 cannot
  // reach them.
  auto end = server.items.begin() + static_cast<long>(server.config_items);
  auto it = std::find_if(server.items.begin(), end, [&](const OpcItem& i) { return i.objid == objid; });
  if (it == end) return 1;
  const double value = std::strtod(cur, nullptr);
  const auto mark = static_cast<uint32_t>(std::strtoul(tm, nullptr, 10));
  std::lock_guard lock(item_mu_);
  Take(&*it, mark, value, QualityOf(mark, now));
  return 1;
}

int OpcDriver::ChangedValue(const char* record, void* context) {
  auto* self = static_cast<OpcDriver*>(context);
  return self->UpdateValue(record, static_cast<uint32_t>(std::time(nullptr)));
}

// Runs on the program's loop. The monitoring lock is held over the whole enumeration, and
// UpdateValue takes the item lock inside it, the same order as in OnSubscribe; the reverse order
// could deadlock the two.
void OpcDriver::Poll() {
  if (service_ == nullptr) return;
  {
    std::lock_guard monitor(monitor_mu_);
    VolmoraEnum2(&OpcDriver::ChangedValue, 6, servers_[0].monitor, this);
  }
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  // The loop comes round many times a second, but marks count whole seconds, so one ageing pass
  // per second is enough.
  if (now != aged_) {
    aged_ = now;
    AgeValues(now);
  }
}

// ---- Driver callbacks -------------------------------------------------------------------------

HRESULT OpcDriver::AskItemID(const loCaller* caller, const char* item_id, vauto::VarType requested) {
  DriverOf(caller)->Log(vopc::ll_TRACE, "AskItemID %s %u (%x)", item_id, requested, requested);
  if (requested == vauto::VT_EMPTY) return vauto::S_OK;
  Variant out;
  return vauto::ChangeType(Variant::R8(0), requested, &out);
}

// Handles each tag on its own, so one refused write does not stop the others. The result sums them
// up: for three tags, no failure gives 0, one or two give 1 and three give -1.
int OpcDriver::WriteTags(const loCaller* caller, unsigned count, const loTagPair* tags, const Variant* values,
                         HRESULT* errors, HRESULT*, unsigned) {
  OpcDriver* self = DriverOf(caller);
  self->Log(vopc::ll_TRACE, "WriteTags(%x) invoked", count);
  ServerRecord& server = self->servers_[0];
  // Null as long as the two control items are not both in place; each write is then refused
  // instead of reaching past the end.
  OpcItem* marker = server.items.size() >= server.config_items + 2 ? &server.items[server.config_items + 1] : nullptr;
  unsigned failed = 0;
  std::lock_guard lock(self->item_mu_);
  for (unsigned i = 0; i < count; ++i) {
    Variant date;
    // Only the marker takes writes, and only a value that reads as a date.
    if (marker == nullptr || tags[i].tpRt != marker || vauto::ChangeType(values[i], vauto::VT_DATE, &date) != vauto::S_OK) {
      errors[i] = vauto::E_FAIL;
      ++failed;
      continue;
    }
    // The timestamp of the marker is the time of the write, not the date written into it.
    marker->mark = static_cast<uint32_t>(std::time(nullptr));
    marker->current = date.AsDouble();
    marker->flags |= kWrittenControl;
    BuildCacheEntry(marker, vopc::OPC_QUALITY_GOOD);
    vopc::loCacheUpdate(self->service_, 1, &marker->value, 0);
  }
  return failed == 0 ? 0 : failed == count ? -1 : 1;
}

// A read from the device: the configuration items' stored current values, then the cache.
int OpcDriver::ReadTags(const loCaller* caller, unsigned count, const loTagPair* tags) {
  OpcDriver* self = DriverOf(caller);
  self->Log(vopc::ll_TRACE, "ReadTags( ) invoked");
  ServerRecord& server = self->servers_[0];
  const OpcItem* first = server.items.data();
  std::vector<OpcItem*> items;
  for (unsigned i = 0; i < count; ++i) {
    auto* item = static_cast<OpcItem*>(tags[i].tpRt);
    // The address test picks out configuration items; control items have no stored value in the
    // database and are answered from the cache.
    if (item != nullptr && item >= first && item < first + server.config_items) items.push_back(item);
  }
  self->LoadCurrentValues(items, static_cast<uint32_t>(std::time(nullptr)));
  // Returned whether or not the load succeeded; after a failed query the values already in the
  // cache are the answer.
  return 1;
}

// Converts each value to the type its client asked for, and copies it where no conversion is
// needed. A failed conversion spoils only its own item: that one gets the error and bad quality,
// while the master codes tell the caller to look at the single results.
int OpcDriver::ConvertTags(const loCaller* caller, unsigned count, const loTagPair* tags, Variant* targets,
                           uint16_t* qualities, HRESULT* errors, HRESULT* master_error, HRESULT* master_quality,
                           const Variant* sources, const vauto::VarType* types, unsigned) {
  OpcDriver* self = DriverOf(caller);
  for (unsigned i = 0; i < count; ++i) {
    if (tags[i].tpTi == 0) continue;
    HRESULT hr = vauto::S_OK;
    if (types[i] != vauto::VT_EMPTY && types[i] != sources[i].Type()) {
      hr = vauto::ChangeType(sources[i], types[i], &targets[i]);
    } else if (targets != sources) {
      targets[i] = sources[i];
    }
    if (hr != vauto::S_OK) {
      errors[i] = hr;
      *master_error = vauto::S_FALSE;
      *master_quality = vauto::S_FALSE;
      qualities[i] = vopc::OPC_QUALITY_BAD;
    }
    self->Log(vopc::ll_ERROR, "ConvII NotRequested(%u)", tags[i].tpTi);
  }
  return 0;
}

// The sign of count carries the direction: 3 starts monitoring three tags, -3 stops it for three.
// Both locks are needed, one for the list and one for the flags, and in this order, as in Poll.
void OpcDriver::OnSubscribe(const loCaller* caller, int count, const loTagPair* tags) {
  OpcDriver* self = DriverOf(caller);
  const bool start = count > 0;
  std::lock_guard monitor(self->monitor_mu_);
  std::lock_guard lock(self->item_mu_);
  MonList* list = self->servers_[0].monitor;
  for (int i = std::abs(count) - 1; i >= 0; --i) {
    auto* item = static_cast<OpcItem*>(tags[i].tpRt);
    self->Log(vopc::ll_DEBUG, "MON: %u %s", tags[i].tpTi, start ? "On" : "Off");
    if (item == nullptr) continue;
    if (start) {
      item->flags |= kMonitored;
      // An object without a cache record cannot be monitored; it is flagged only, and its value
      // changes only through LoadCurrentValues.
      if (item->cache) MonAdd(list, item->cache, 1);
    } else {
      item->flags &= ~static_cast<uint32_t>(kMonitored);
      if (item->cache) MonDel(list, item->cache);
    }
  }
}

void OpcDriver::GetProperty(const loCaller* caller, const loTagPair* tag, unsigned count, const uint32_t* ids,
                            Variant* values, HRESULT* errors) {
  OpcDriver* self = DriverOf(caller);
  const auto* item = static_cast<const OpcItem*>(tag->tpRt);
  for (unsigned i = 0; i < count; ++i) {
    // A tag whose id is not the one stored in the record does not belong to it, so its properties
    // are refused one by one.
    if (item == nullptr || tag->tpTi != item->value.tvTi) {
      errors[i] = vauto::E_POINTER;
      continue;
    }
    switch (ids[i]) {
      case 100:
        values[i] = Variant::Str(item->unit >= 0 ? self->servers_[0].units[static_cast<size_t>(item->unit)].name : "???");
        break;
      case 101: values[i] = Variant::Str(item->name); break;
      case 5000:
        values[i] = Variant::I4(static_cast<int32_t>(item->period));
        errors[i] = vauto::S_OK;
        break;
      default: break;
    }
  }
}

// The list is allocated with calloc and handed to the caller; the driver keeps no pointer to it.
void OpcDriver::OneEntryList(const loCaller*, unsigned* count, uint32_t** ids) {
  *count = 1;
  *ids = static_cast<uint32_t*>(std::calloc(1, sizeof(uint32_t)));  // the system's default locale (0)
}

int OpcDriver::ZeroCallback(const loCaller*, HRESULT, std::string*) { return 0; }

}  // namespace vopcserver
