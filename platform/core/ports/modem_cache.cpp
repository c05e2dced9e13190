// The modems of the configuration cache: TB_Modems read once from "VolmoraCNF" and again after a
// refresh of everything or of a modem; the cache records of the modems, which live as long as
// the process, and the texts of the cache (the modems' names).
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/base/thread_log.h"
#include "platform/core/ports/cash_record.h"
#include "platform/core/ports/port_locks.h"
#include "platform/core/status/core_main.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

// Serves modem settings from memory, reading the table on first use and again after a refresh
// notice. Accessors that need current values go through Loaded, which takes the cache lock and
// calls Load if the data is stale; OnRefresh merely marks it stale. Load updates existing records
// in place and never erases one, so pointers from ModemCashGet stay valid and show the new values.
// The use count and limits are atomics, changed by callers without the cache lock.
constexpr size_t kTextMax = 255;  // longest text column kept

struct Cache {
  std::mutex lock;
  bool loaded = false;
  bool hooked = false;
  std::map<int, std::unique_ptr<CashRecord>> modems;
  std::deque<std::string> texts{""};  // index 0 is the empty text
  std::map<std::string, int> text_index;
};

Cache& State() {
  static auto* cache = new Cache;  // records handed out stay valid through exit
  return *cache;
}

// Equal texts share one index. Entries are not removed, so an index held by a caller still gives
// the same text after a reload. The caller holds the cache lock.
int TextIndex(Cache& c, const std::string& text) {
  auto it = c.text_index.find(text);
  if (it != c.text_index.end()) return it->second;
  c.texts.push_back(text);
  int index = static_cast<int>(c.texts.size() - 1);
  c.text_index.emplace(text, index);
  return index;
}

// Just the first character counts: "modem" gives 'M', while an empty or blank-led column gives the
// fallback.
char Letter(const std::string& text, char fallback) {
  if (text.empty() || text[0] == ' ') return fallback;
  return vos::UpperAscii(text[0]);
}

// Reads columns of the current row and remembers any failure, so Load can read a whole row and
// test Ok once. A failed read does not stop the later ones.
class Reader {
 public:
  explicit Reader(int handle) : h_(handle) {}
  int Int(int column) {
    int32_t v = 0;
    int cell = 4;
    if (ODBC_GetData(h_, column, &cell, &v) != 0) ok_ = false;
    return v;
  }
  std::string Text(int column) {
    char buffer[kTextMax + 1] = {};
    int cell = static_cast<int>(kTextMax);
    if (ODBC_GetData(h_, column, &cell, buffer) != 0) ok_ = false;
    return buffer;
  }
  bool Ok() const { return ok_; }

 private:
  int h_;
  bool ok_ = true;
};

// Reads the table into the cache; false (the cache stays as it was) when it cannot be read.
bool Load(Cache& c) {
  int code = 0;
  int h = ODBC_Open("VolmoraCNF", &code);
  if (h == 0) {
    char text[1024];
    ODBC_GetError(code, sizeof text, text);
    ThreadLog("modem cache: VolmoraCNF cannot be opened: %s", text);
    return false;
  }
  // Rows are collected here first, so a failure halfway through the table leaves the cache
  // untouched.
  std::map<int, ModemRecord> rows;
  bool ok = ODBC_Execute(h,
                         "SELECT ModId,UsageType,Port,Speed,Mode,Lim1,Lim2,Name,InitStr,Frame,IsBranch "
                         "FROM TB_Modems WHERE ModId>0") != 0;
  while (ok) {
    short r = ODBC_Fetch(h);
    // ODBC_Fetch returns 0 for a row and 100 after the last one; anything else is a failure.
    if (r == 100) break;
    if (r != 0) {
      ok = false;
      break;
    }
    Reader read(h);
    ModemRecord m;
    m.ModId = read.Int(1);
    m.UsageType = Letter(read.Text(2), 'N');
    m.Port = read.Int(3);
    m.Speed = read.Int(4);
    m.Mode = Letter(read.Text(5), 'T');
    m.Lim1 = read.Int(6);
    m.Lim2 = read.Int(7);
    m.Name = read.Text(8);
    m.InitStr = read.Text(9);
    m.Frame = read.Text(10);
    bool folder = read.Int(11) != 0;
    if (!read.Ok()) {
      ok = false;
      break;
    }
    // A folder row is left out, so a modem that has become a folder loses its present mark below,
    // just like a deleted one.
    if (!folder) rows[m.ModId] = std::move(m);
  }
  if (!ok) {
    char text[1024];
    // The text is fetched before ODBC_Close, after which the handle is no longer known.
    ODBC_GetError(h, sizeof text, text);
    ThreadLog("modem cache: TB_Modems cannot be read: %s", text);
  }
  ODBC_Close(h);
  if (!ok) return false;
  for (auto& [id, record] : c.modems) record->present = rows.count(id) != 0;
  for (auto& [id, row] : rows) {
    auto& record = c.modems[id];
    if (!record) {
      record = std::make_unique<CashRecord>();
      record->id = id;
    }
    record->present = true;
    record->name = TextIndex(c, row.Name);
    // A modem in use keeps its current limits, including those set through CashModemSetLimits.
    // Otherwise the table's values are cut to 16 bits: 70000 becomes 65535 and -5 becomes 0.
    if (record->in_use == 0) {
      record->idle = static_cast<uint16_t>(std::clamp(row.Lim1, 0, 65535));
      record->longest = static_cast<uint16_t>(std::clamp(row.Lim2, 0, 65535));
    }
    // Moving the row empties its strings, so this follows the last use of row.Name.
    record->row = std::move(row);
  }
  return true;
}

void OnRefresh(int code) {
  // Code 0 refreshes everything; otherwise the top four bits name the kind. The low 28 bits are
  // ignored, so a notice for one modem causes the whole table to be read again.
  if (code != 0 && (static_cast<uint32_t>(code) & 0xF0000000u) != kCashModem) return;
  Cache& c = State();
  std::lock_guard<std::mutex> guard(c.lock);
  c.loaded = false;  // read again at the next use
}

// The cache, read when it is not: the caller holds c.lock.
Cache& Loaded(std::unique_lock<std::mutex>* guard) {
  Cache& c = State();
  *guard = std::unique_lock<std::mutex>(c.lock);
  if (!c.hooked) {
    // Set before unlocking, so another thread arriving meanwhile does not register the hook twice.
    // The lock is released because OnRefresh takes it too, and a hook run during registration
    // would otherwise wait for this thread.
    c.hooked = true;
    guard->unlock();
    vcore::AddRefreshHook(OnRefresh);
    guard->lock();
  }
  // After a failed load the flag stays false: callers get the earlier data, and the next use tries
  // the table again.
  if (!c.loaded) c.loaded = Load(c);
  return c;
}

// Filters out null and records of other kinds; the functions below then return zero or empty
// values, or do nothing.
const CashRecord* Modem(const CashRecord* record) {
  return record != nullptr && record->kind == kCashModem ? record : nullptr;
}

}  // namespace

std::optional<ModemRecord> SeekModem(int modid) {
  std::unique_lock<std::mutex> guard;
  Cache& c = Loaded(&guard);
  auto it = c.modems.find(modid);
  // A record outlives its table row, so being in the map is not enough; present tells whether the
  // last successful load saw it.
  if (it == c.modems.end() || !it->second->present) return std::nullopt;
  return it->second->row;
}

namespace vcore {

CashRecord* ModemCashGet(int id) {
  std::unique_lock<std::mutex> guard;
  Cache& c = Loaded(&guard);
  auto it = c.modems.find(id);
  if (it == c.modems.end() || !it->second->present) return nullptr;
  return it->second.get();
}

}  // namespace vcore

// Needs no reload, because indexes handed out earlier keep their meaning. An index out of range
// gives an empty text.
const char* StrCash(int index) {
  Cache& c = State();
  std::lock_guard<std::mutex> guard(c.lock);
  if (index < 0 || static_cast<size_t>(index) >= c.texts.size()) return "";
  return c.texts[static_cast<size_t>(index)].c_str();  // a deque never moves its elements
}

// A record's values come from the cache as it is now: read again after a refresh.
int CashModemName(const CashRecord* record) {
  if (!Modem(record)) return 0;
  std::unique_lock<std::mutex> guard;
  Loaded(&guard);
  // The present mark is not tested, so a modem gone from the table still gives its last known
  // name.
  return record->name;
}

ModemRecord CashModemPort(const CashRecord* record) {
  if (!Modem(record)) return {};
  std::unique_lock<std::mutex> guard;
  Loaded(&guard);
  return record->row;
}

int CashModemInUse(const CashRecord* record) { return Modem(record) ? record->in_use.load() : 0; }

// Replaces the count rather than adding to it. While it is not 0, Load leaves the record's limits
// alone.
void CashModemSetInUse(CashRecord* record, int in_use) {
  if (Modem(record)) record->in_use = in_use;
}

// A modem may have several candidate ports, so the latest use among them counts: 0, 120 and 95
// give 120. Without a usable port the result is 0.
uint32_t CashModemLastUse(const CashRecord* record) {
  if (!Modem(record)) return 0;
  uint32_t last = 0;
  for (const ModemRecord& m : vcore::PortCandidates(CashModemPort(record))) {
    int port;
    std::string name;
    if (vcore::PortOf(m, &port, &name)) last = std::max(last, vcore::PortLastUse(name));
  }
  return last;
}

void CashModemLimits(const CashRecord* record, uint16_t* idle, uint16_t* longest) {
  bool modem = Modem(record) != nullptr;
  if (modem) {
    // Loading first applies a pending refresh, so the limits read below are not stale. The lock
    // can end with this block because the limits are atomics.
    std::unique_lock<std::mutex> guard;
    Loaded(&guard);
  }
  if (idle) *idle = modem ? record->idle.load() : 0;
  if (longest) *longest = modem ? record->longest.load() : 0;
}

// These values last until a load finds the modem not in use, so a caller that wants to keep them
// across a refresh sets the use count first.
void CashModemSetLimits(CashRecord* record, uint16_t idle, uint16_t longest) {
  if (!Modem(record)) return;
  record->idle = idle;
  record->longest = longest;
}
