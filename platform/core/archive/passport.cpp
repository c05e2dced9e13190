// Passports (GetSPS): the KEY=VALUE records of configuration objects, built from their rows and
// their TB_Prop properties and kept in a cache until RefreshCash names the object.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/archive/archive.h"
#include "platform/core/archive/config_source.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

using vcore::odbc::CellValue;
using vcore::odbc::Param;
using vcore::odbc::Statement;

using vcore::archive::kRowIdMask;
constexpr uint32_t kDeviceKind = 0x10000000;

// What a record of one kind holds: the keys in order with the column of the query's row they
// come from (1-based), and whether the object's TB_Prop properties follow them.
struct KindInfo {
  int kind;
  const char* sql;  // one '?': the row id
  std::vector<const char*> keys;
  uint32_t properties_of;  // kind bits of TB_Prop.Id, or 1 for none
};

const std::vector<KindInfo>& Kinds() {
  static const std::vector<KindInfo> kinds = {
      {-1,
       "SELECT d.SerialNumb, o.MemInd, o.Period, o.Name, o.Calc, o.DevId, o.Type, o.DimId, o.Parent, o.ShortName, "
       "o.ObjId FROM TB_Objects o LEFT JOIN TB_Devices d ON d.DevId=o.DevId WHERE o.ObjId=?",
       {"SERIAL", "MEMIND", "PERIOD", "NAME", "CALC", "DEVID", "TYPE", "DIMID", "PARENT", "SHORTNAME", "OBJID"}, 0},
      {-2, "SELECT SerialNumb, Name, DevId, Type, ConnId, ConnId2, IsActive, DevNum FROM TB_Devices WHERE DevId=?",
       {"SERIAL", "NAME", "DEVID", "TYPE", "CONNID", "CONNID2", "ACTIVE", "DEVNUM"}, kDeviceKind},
      {-3, "SELECT Name, ConnId, DLL, ModId, IniStr FROM TB_Connections WHERE ConnId=?",
       {"NAME", "CONNID", "DLL", "MODID", "INI"}, 1},
      {-4, "SELECT Name, ModId, UsageType, Port, Speed, Mode, Frame, Flow, InitStr FROM TB_Modems WHERE ModId=?",
       {"NAME", "MODID", "USAGE", "PORT", "SPEED", "MODE", "FRAME", "FLOW", "INIT"}, 1},
      {-5, "SELECT Name, ShName, UserId, Rights, Exist FROM TB_User WHERE UserId=?",
       {"NAME", "SHNAME", "USERID", "RIGHTS", "EXIST"}, 1},
      {-6, "SELECT Name, Code, DimId FROM TB_Dim WHERE DimId=?", {"NAME", "CODE", "DIMID"}, 1},
      {-9, "SELECT Name, ReactId, RFlags, AlrId, EvType FROM TB_Reactions WHERE ReactId=?",
       {"NAME", "REACTID", "RFLAGS", "ALRID", "EVTYPE"}, 1},
  };
  return kinds;
}

const KindInfo* InfoOf(int kind) {
  if (kind == -14) kind = -4;  // the modem's record for its users, with USE added while it is lent
  for (const auto& s : Kinds()) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

// A key that the parameter-string parser reads back as it is.
bool UsableKey(const std::string& key) {
  if (key.empty() || key.size() > 63) return false;
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || c == '=' || c == '&' || c == ',' || c == ';' || c == '"' || b == 0x94) return false;
  }
  return true;
}

// "KEY=value", quoted when the value has separators or is empty; a double quote inside a value
// becomes ' (the parser could not tell it from the closing one).
std::string Item(const std::string& key, std::string value) {
  bool quote = value.empty();
  for (char& c : value) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"') c = '\'';
    if (b <= 0x20 || c == '&' || c == ',' || b == 0x94) quote = true;
  }
  return key + "=" + (quote ? "\"" + value + "\"" : value);
}

std::string Text(const CellValue& v) {
  switch (v.storage) {
    case vcore::odbc::Storage::kInteger: return vcore::odbc::IntegerText(v.integer);
    case vcore::odbc::Storage::kDouble: return vcore::odbc::DoubleText(v.real);
    default: return std::string(v.bytes);
  }
}

// The items of an object's record; empty when there is no such object. false on a database
// failure.
bool BuildItems(vcore::odbc::Connection& conn, const KindInfo& info, uint32_t row_id, std::vector<std::string>* out) {
  out->clear();
  Statement st(conn);
  Param id[] = {Param::Int(row_id)};
  if (!st.Execute(info.sql, id)) return false;
  int r = st.Fetch();
  if (r == 100) return true;
  if (r < 0) return false;
  for (size_t k = 0; k < info.keys.size(); ++k) {
    CellValue v;
    if (!st.Value(static_cast<int>(k) + 1, &v)) return false;
    if (!v.null) out->push_back(Item(info.keys[k], Text(v)));
  }
  if (info.properties_of == 1) return true;
  Param owner[] = {Param::Int(static_cast<int32_t>(info.properties_of | row_id))};
  if (!st.Execute("SELECT PrpKey, PrpVal FROM TB_Prop WHERE Id=? ORDER BY PrpKey", owner)) return false;
  while ((r = st.Fetch()) == 0) {
    CellValue k, v;
    if (!st.Value(1, &k) || !st.Value(2, &v)) return false;
    std::string key = vos::UpperAscii(k.bytes);
    bool taken = false;
    for (const char* own : info.keys) taken = taken || key == own;
    if (!taken && UsableKey(key)) out->push_back(Item(key, std::string(v.bytes)));
  }
  return r == 100;
}

struct Cache {
  std::mutex mu;
  std::map<std::pair<int, uint32_t>, std::vector<std::string>> records;
};

Cache& TheCache() {
  static auto* c = new Cache;
  return *c;
}

}  // namespace

int GetSPS(uint32_t oid, int kind, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const KindInfo* info = InfoOf(kind);
  if (info == nullptr) return 0;
  const uint32_t row_id = oid & kRowIdMask;
  const auto key = std::make_pair(info->kind, row_id);
  std::vector<std::string> items;
  bool cached = false;
  if (info->kind != -5) {  // users change without a refresh of the cache
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mu);
    auto it = cache.records.find(key);
    if (it != cache.records.end()) {
      items = it->second;
      cached = true;
    }
  }
  if (!cached) {
    if (!vcore::config::WithConfig([&](vcore::odbc::Connection& conn) { return BuildItems(conn, *info, row_id, &items); })) {
      return 0;
    }
    if (info->kind != -5) {
      Cache& cache = TheCache();
      std::lock_guard lock(cache.mu);
      cache.records[key] = items;
    }
  }
  // A modem lent to another system (the remote access manager's) says so to its users; the mark
  // changes without a refresh of the cache, so it is read each time.
  if (kind == -14 && !items.empty() && CashModemInUse(CurCashGet(kCashModem, static_cast<int>(row_id))) == 1) {
    items.push_back("USE=1");
  }
  size_t length = 0;
  for (const std::string& item : items) {
    size_t need = (length ? 1 : 0) + item.size();
    if (length + need + 1 > static_cast<size_t>(size)) break;  // whole items only
    if (length) buffer[length++] = ' ';
    std::memcpy(buffer + length, item.data(), item.size());
    length += item.size();
  }
  buffer[length] = '\0';
  return static_cast<int>(length);
}

namespace vcore {

void RefreshPassports(int code) {
  Cache& cache = TheCache();
  {
    std::lock_guard lock(cache.mu);
    auto id = static_cast<uint32_t>(code);
    // Forgets the records of a kind: all of them, or the one of the code's row.
    auto forget = [&](int kind, bool all) {
      for (auto it = cache.records.begin(); it != cache.records.end();) {
        bool match = it->first.first == kind && (all || it->first.second == (id & kRowIdMask));
        it = match ? cache.records.erase(it) : std::next(it);
      }
    };
    switch (id >> 28) {
      case 0: forget(-1, false); break;
      case 1: forget(-2, false); forget(-1, true); break;  // its parameters carry its serial
      case 2: forget(-3, false); break;
      case 3: forget(-4, false); break;
      case 4: forget(-9, false); break;
      case 7: forget(-6, false); break;
      default: id = 0; break;
    }
    if (id == 0) cache.records.clear();
  }
  if (code == 0) vcore::config::ResetConfig();
}

}  // namespace vcore
