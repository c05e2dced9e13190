// The item-server toolkit: what a data-access server program builds on. The program creates a
// service with its driver (callbacks for item checks, writes, reads, conversions, subscriptions
// and properties), adds its tags (items with an item id in a '/'-separated tree, access rights
// and a value type), keeps their values current in the service's cache, and makes one client
// object per client of its class factory. The client objects are automation objects of the
// layer (platform/com), reached by a client program in-process or through a local server:
//
//   server object  ServerState, VendorInfo, MajorVersion, MinorVersion, BuildNumber, CurrentTime
//                  (get); Browse(path) -> the children of a branch (branches end with the
//                  separator); AddGroup(name, active, update_rate_ms) -> group;
//                  GetItemProperties(item_id, ids, values&, errors&); QueryAvailableProperties
//                  (item_id) -> ids; QueryAvailableLocaleIDs -> ids; GetErrorString(code);
//                  AdviseShutdown(callback: ShutdownRequest(reason))
//   group          Name, UpdateRate (get), Active (get/put);
//                  AddItems(item_ids, requested_types or missing, handles&, errors&);
//                  RemoveItems(handles, errors&); Read(source 1 cache / 2 device, handles,
//                  values&, qualities&, timestamps&, errors&); Write(handles, values, errors&);
//                  Advise(callback: OnDataChange(group, handles, values, qualities, timestamps))
//
// Arrays are one-dimensional; handles are the items' tag ids; timestamps are FILETIME (100-ns
// ticks since 1601-01-01 UTC, VT_UI8); qualities VT_I4. An item counts as subscribed while it
// is in an active group; the driver hears when an item's first subscription begins and its last
// one ends. A group with a callback is told the values of its items that changed, at most once
// per update rate (its first notice gives them all). The service calls the driver on its own
// threads and on the callers' threads; the driver guards its data.
//
// Also here: the registration of a local server's class (loServerRegister) and the toolkit's
// logs (unilog.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/dispatch.h"

namespace vopc {

using vauto::HRESULT;
using vauto::Variant;
using loTagId = uint32_t;

struct loServiceImpl;
using loService = loServiceImpl*;

// The toolkit's value record of a tag.
struct loTagValue {
  Variant tvValue;
  uint64_t tvTimestamp = 0;  // FILETIME
  HRESULT tvErrorCode = 0;
  uint16_t tvQuality = 0;
  loTagId tvTi = 0;
};

// A tag named to the driver: its id and the driver's own handle of it.
struct loTagPair {
  loTagId tpTi = 0;
  void* tpRt = nullptr;
};

// Who calls the driver: the service and the driver's argument.
struct loCaller {
  loService ca_se = nullptr;
  void* ca_se_arg = nullptr;
};

enum : unsigned { loOPC_RIGHTS_READ = 1, loOPC_RIGHTS_WRITE = 2 };

// Qualities and results of the data-access world.
constexpr uint16_t OPC_QUALITY_BAD = 0x00;
constexpr uint16_t OPC_QUALITY_LAST_KNOWN = 0x14;
constexpr uint16_t OPC_QUALITY_GOOD = 0xC0;
constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001);
constexpr HRESULT OPC_E_BADTYPE = static_cast<HRESULT>(0xC0040004);
constexpr HRESULT OPC_E_BADRIGHTS = static_cast<HRESULT>(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID = static_cast<HRESULT>(0xC0040008);
constexpr HRESULT OPC_E_INVALID_PID = static_cast<HRESULT>(0xC0040203);
constexpr HRESULT OPC_E_DUPLICATENAME = static_cast<HRESULT>(0xC004000C);
// The text of a result: the data-access world's own codes above, else the layer's texts
// (vauto::DescribeResult). What GetErrorString answers when the driver has no text of its own.
std::string OpcResultText(HRESULT code);
// Server states.
enum : int { OPC_STATUS_RUNNING = 1, OPC_STATUS_FAILED = 2, OPC_STATUS_NOCONFIG = 3, OPC_STATUS_SUSPENDED = 4,
             OPC_STATUS_TEST = 5 };
// Properties the toolkit answers itself: the item's type, value, quality, time and rights.
enum : uint32_t { kPropType = 1, kPropValue = 2, kPropQuality = 3, kPropTimestamp = 4, kPropRights = 5 };

// The driver. Every callback may be null; `ldDriverArg` comes back in the caller.
struct loDriver {
  unsigned ldRefreshRate = 0;      // the fastest update rate groups get, ms
  unsigned ldRefreshRate_min = 0;  // the fastest rate the driver can keep, ms
  unsigned ldFlags = 0;
  char ldBranchSep = '/';
  void* ldDriverArg = nullptr;
  // Whether an item may be asked for with this type (0: its own): S_OK or a failure.
  HRESULT (*ldAskItemID)(const loCaller*, const char* item_id, vauto::VarType requested) = nullptr;
  // Writes; errors[i] the result per item (preset S_OK). 0 all taken, else some failed.
  int (*ldWriteTags)(const loCaller*, unsigned count, const loTagPair* tags, const Variant* values, HRESULT* errors,
                     HRESULT* master, unsigned lcid) = nullptr;
  // Reads from the device into the cache; nonzero when the cache is to be served.
  int (*ldReadTags)(const loCaller*, unsigned count, const loTagPair* tags) = nullptr;
  // Converts sources into targets of the requested types (0: as they are).
  int (*ldConvertTags)(const loCaller*, unsigned count, const loTagPair* tags, Variant* targets, uint16_t* qualities,
                       HRESULT* errors, HRESULT* master_error, HRESULT* master_quality, const Variant* sources,
                       const vauto::VarType* types, unsigned lcid) = nullptr;
  // count > 0: the subscriptions of these tags begin; count < 0: -count of them end.
  void (*ldSubscribe)(const loCaller*, int count, const loTagPair* tags) = nullptr;
  // Properties of an item with a property list (ids beyond the toolkit's own).
  void (*ldGetProperty)(const loCaller*, const loTagPair* tag, unsigned count, const uint32_t* ids, Variant* values,
                        HRESULT* errors) = nullptr;
  // The locales the server speaks: *count and a block of that many ids (malloc'ed; freed here).
  void (*ldQueryLocales)(const loCaller*, unsigned* count, uint32_t** ids) = nullptr;
  // A text of a result code, or 0 for the toolkit's own.
  int (*ldGetErrorString)(const loCaller*, HRESULT code, std::string* text) = nullptr;
};

struct loVendorInfo {
  uint16_t lviMajor = 0, lviMinor = 0, lviBuild = 0, lviReserved = 0;
  const char* lviInfo = "";
};

// The service: 0, or an errno value (EINVAL for no driver or tag limit).
int loServiceCreate(loService* out, const loDriver* driver, unsigned tag_limit);
// Ends the service: its clients are disconnected, its tags forgotten. 0, or EINVAL.
int loServiceDestroy(loService service);

// A tag with its item id (unique, not empty, without control characters), the driver's handle,
// `flags` (not read), access rights and initial value (its type is the item's own). 0 and *ti;
// EINVAL for a bad id, EEXIST for one taken, ENOSPC beyond the tag limit.
int loAddRealTag(loService service, loTagId* ti, void* driver_handle, const char* item_id, int flags,
                 unsigned rights, const Variant& initial, int reserved1, void* reserved2);
// Takes new values (count records, each naming its tag in tvTi) into the cache: 0.
int loCacheUpdate(loService service, unsigned count, const loTagValue* values, int flags);

// A client object (its one reference in *client). `release` runs when its last reference goes.
using loReleaseProc = void (*)(void* arg, loService service, vauto::IUnknown* client);
int loClientCreate(loService service, vauto::IUnknown** client, int flags, const loVendorInfo* vendor,
                   loReleaseProc release, void* arg);
// Operations on one client or all (client null): 1 sets the server state; 4 sets it and asks
// the client to shut down (its ShutdownRequest callback gets the reason); 10 sets it and
// disconnects the client (its calls fail with RPC_E_DISCONNECTED, its groups stop). 0 or EINVAL.
int loSetState(loService service, vauto::IUnknown* client, int operation, int state, const char* reason);

// A property list: the toolkit's properties and the driver's (100 unit, 101 description, 5000).
using loPropList = int;
loPropList loPropListCreate(loService service);
int loPropListAssign(loService service, loPropList list, loTagId ti, int flags);

// The registration of a local server's class in the installation: "CLSID\{...}" with the
// description, its LocalServer32 (the command), ProgID and the ProgID's key with its CLSID.
// 0, or -1 when the key store cannot be written. Unregistering removes them: 0, or -1 when one
// was missing.
int loServerRegister(const vauto::CLSID& clsid, const char* prog_id, const char* description, const char* command,
                     int flags);
int loServerUnregister(const vauto::CLSID& clsid, const char* prog_id);

// FILETIME of a time mark (seconds since 1970 UTC), and the current time.
uint64_t FileTimeOfMark(int64_t mark);
uint64_t FileTimeNow();

}  // namespace vopc
