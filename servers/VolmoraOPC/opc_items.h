// VolmoraOPC's items: the item-server service with one item per configured parameter (its tree
// path as the item id; parameters whose paths are the same get their device's name, or their
// object id, after it), the units, the two control items, the values (the stored current values
// at the start, then kept current from the core's monitoring of current values, with one rule of
// quality for every client), and the driver's answers to subscriptions, writes, reads,
// properties, item checks and conversions.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/opc/opc_toolkit.h"
#include "platform/com/opc/unilog.h"
#include "platform/core/volmora.h"

namespace vopcserver {

using vauto::HRESULT;

// Bounds of what the configuration may hand in.
inline constexpr size_t kMaxServers = 20;
inline constexpr size_t kMaxServerName = 63;
inline constexpr size_t kMaxItemId = 1023;
inline constexpr size_t kMaxUnits = 200;
inline constexpr unsigned kTagLimit = 50000;
// Item flags.
enum : uint32_t { kMonitored = 2, kWrittenControl = 4 };
// The control items' types.
enum : int { kAccessTimeType = 1, kMarkerType = 100 };
// A value is good while its mark is less than this many seconds old; older it is the last known.
inline constexpr uint32_t kFreshSeconds = 120;

// The quality of a value with this mark at `now`: good, or bad as the last known value.
uint16_t QualityOf(uint32_t mark, uint32_t now);

// What makes an item id: the path by the tree of folders, and what tells apart parameters whose
// paths are the same.
struct ItemIdSource {
  std::string path;
  std::string device;  // the device's name ("" when the parameter has no known device)
  uint32_t objid = 0;
};
// The item ids of the parameters in their order: the path where it is the parameter's alone;
// where paths are the same, "<path> (<device>)" when the devices' names tell them apart, else
// "<path> #<ObjId>".
std::vector<std::string> UniqueItemIds(const std::vector<ItemIdSource>& sources);

struct Unit {
  uint32_t dimid = 0;
  std::string name;
};

struct OpcItem {
  uint32_t flags = 0;
  uint32_t objid = 0;
  int parent = -1;  // index of the parent record while the configuration is read, -1 for none
  uint32_t parent_objid = 0;
  uint32_t devid = 0;
  int type = 0;
  vopc::loTagValue value;  // what the service was last given (tvTi: the tag id)
  int unit = -1;           // index into the unit table
  std::string name;
  std::string item_id;  // as published (empty when the toolkit refused it)
  uint32_t dimid = 0;
  uint32_t period = 0;
  uint32_t mark = 0;
  double current = 0;  // the DateTime marker: an OLE date
  CashRecord* cache = nullptr;
};

struct ServerRecord {
  std::string name = "RemoteDB";
  std::vector<OpcItem> items;  // configuration items first, then the two control items
  size_t config_items = 0;
  size_t published = 0;        // configuration items the service took
  std::vector<Unit> units;
  MonList* monitor = nullptr;
};

// Where the driver's log lines (vopc::LogLevel), its status lines and its console texts go (set
// by the program; either may stay empty).
struct DriverLog {
  void (*line)(int level, const char* text) = nullptr;
  void (*console)(const char* text) = nullptr;
};

class OpcDriver {
 public:
  explicit OpcDriver(DriverLog log = {}) : log_(log) {}
  ~OpcDriver();
  OpcDriver(const OpcDriver&) = delete;
  OpcDriver& operator=(const OpcDriver&) = delete;

  // Creates the service, reads the configuration and publishes the items: 0, or -1 when the
  // databases are unusable or the service cannot be made.
  int Init(unsigned flags);
  // Ends the service and forgets the items.
  void Destroy();
  // One poll of the changed monitored values (every 50 ms from the program's loop).
  void Poll();

  vopc::loService Service() const { return service_; }
  // For the tests: the first server record as read (under no lock; after Init).
  const ServerRecord& Server() const { return servers_[0]; }

  // The update of one change record "OID=.. CUR=.. TM=..": 1 continue, 0 stop.
  int UpdateValue(const char* record, uint32_t now);
  // The stored current values of these configuration items into the cache, with their qualities
  // at `now`.
  void LoadCurrentValues(const std::vector<OpcItem*>& items, uint32_t now);
  // Good values whose mark has grown too old become the last known values, for every client.
  void AgeValues(uint32_t now);
  // The value record of an item from its value, mark and type.
  static void BuildCacheEntry(OpcItem* item, uint16_t quality);

 private:
  static HRESULT AskItemID(const vopc::loCaller*, const char* item_id, vauto::VarType requested);
  static int WriteTags(const vopc::loCaller*, unsigned count, const vopc::loTagPair* tags, const vauto::Variant* values,
                       HRESULT* errors, HRESULT* master, unsigned lcid);
  static int ReadTags(const vopc::loCaller*, unsigned count, const vopc::loTagPair* tags);
  static int ConvertTags(const vopc::loCaller*, unsigned count, const vopc::loTagPair* tags, vauto::Variant* targets,
                         uint16_t* qualities, HRESULT* errors, HRESULT* master_error, HRESULT* master_quality,
                         const vauto::Variant* sources, const vauto::VarType* types, unsigned lcid);
  static void OnSubscribe(const vopc::loCaller*, int count, const vopc::loTagPair* tags);
  static void GetProperty(const vopc::loCaller*, const vopc::loTagPair* tag, unsigned count, const uint32_t* ids,
                          vauto::Variant* values, HRESULT* errors);
  static void OneEntryList(const vopc::loCaller*, unsigned* count, uint32_t** ids);
  static int ZeroCallback(const vopc::loCaller*, HRESULT, std::string*);

  static int ServerName(const char* record, void* context);
  static int ChangedValue(const char* record, void* context);
  // Reads the configuration into the first server record and publishes it: 1, or 0 after an error.
  int RefreshOPC();
  // The path of a record while the configuration is read: its name below its ancestors' names.
  std::string ItemIdOf(size_t index) const;
  // A new value of an item (under the item lock): published when its mark, value or quality
  // changed.
  void Take(OpcItem* item, uint32_t mark, double value, uint16_t quality);
  void Publish(size_t index, const std::string& item_id, vauto::VarType type, unsigned rights,
               const vauto::Variant& initial);
  void Log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void Console(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  DriverLog log_;
  vopc::loService service_ = nullptr;
  std::vector<ServerRecord> servers_;
  // The item lock over item values and flags; the monitoring lock over the monitoring list (one
  // thread at a time), always taken before the item lock.
  std::mutex item_mu_;
  std::mutex monitor_mu_;
  uint32_t aged_ = 0;  // when the values were last aged (poll thread)
};

// FILETIME of a time mark (1970-01-01 when it cannot be converted).
uint64_t MarkToFileTime(uint32_t mark);

}  // namespace vopcserver
