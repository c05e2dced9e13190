// Monitoring lists of current values (VolmoraEnum kind 6) and the cache records of parameters
// they are made of; CurCashGet hands out both kinds of cache record.
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/archive/archive.h"
#include "platform/core/archive/current_notice.h"
#include "platform/core/ports/cash_record.h"
#include "platform/core/volmora.h"

// Keeps lists of watched parameters and reports the values that are new or changed since the last
// report. CurCashGet turns an id into a shared record, MonAdd and MonDel count the uses of that id
// in a list, and EnumChangedValues reads the current values, compares them with the entries and
// hands out the differences as text records. The list's mutex guards its fields; the parameter
// records live in one process-wide map with a mutex of its own.
struct MonList {
  struct Entry {
    int uses = 0;
    bool reported = false;
    uint32_t mark = 0;
    double value = 0;
  };
  std::mutex mu;
  std::map<uint32_t, Entry> entries;
  uint64_t seen = 0;  // the change counter at the last read
  std::chrono::steady_clock::time_point last_read{};
  bool fresh = true;  // a parameter was added since the last read
};

namespace {

constexpr int kBatch = 1000;
// Without a notice (writes of another machine) the values are read again this often.
constexpr auto kReread = std::chrono::seconds(1);

struct Parameters {
  std::mutex mu;
  std::map<uint32_t, std::unique_ptr<CashRecord>> records;
};

Parameters& TheParameters() {
  static auto* p = new Parameters;  // records handed out stay valid through exit
  return *p;
}

CashRecord* ParameterCashGet(int id) {
  char passport[64];
  // The passport's text is not used: a positive length shows that the parameter exists, so no
  // record is made for an unknown id.
  if (id <= 0 || GetSPS(static_cast<uint32_t>(id), -1, passport, sizeof passport) <= 0) return nullptr;
  Parameters& p = TheParameters();
  std::lock_guard lock(p.mu);
  auto& record = p.records[static_cast<uint32_t>(id)];
  if (!record) {
    record = std::make_unique<CashRecord>();
    record->kind = 0;
    record->id = id;
    record->present = true;
  }
  return record.get();
}

std::string Number(double v) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

}  // namespace

CashRecord* CurCashGet(uint32_t kind, int id, int) {
  if (kind == kCashModem) return vcore::ModemCashGet(id);
  if (kind == 0) return ParameterCashGet(id);
  return nullptr;
}

MonList* MonCreate() { return new MonList; }

// Takes no lock, so no other call may be using the list. A null list is allowed, as delete ignores
// it.
void MonDestroy(MonList* list) { delete list; }

int MonAdd(MonList* list, CashRecord* record, int) {
  if (list == nullptr || record == nullptr || record->kind != 0) return 0;
  std::lock_guard lock(list->mu);
  ++list->entries[static_cast<uint32_t>(record->id)].uses;
  // Makes the next read skip the wait; a parameter that was in the list already is still repeated
  // only if its mark or value changed.
  list->fresh = true;
  return 1;
}

int MonDel(MonList* list, CashRecord* record) {
  if (list == nullptr || record == nullptr || record->kind != 0) return 0;
  std::lock_guard lock(list->mu);
  auto it = list->entries.find(static_cast<uint32_t>(record->id));
  if (it == list->entries.end()) return 0;
  if (--it->second.uses == 0) list->entries.erase(it);
  return 1;
}

namespace vcore {

int EnumChangedValues(EnumRecordProc callback, MonList* list, void* context) {
  if (list == nullptr) return -1;
  std::vector<std::string> records;
  {
    std::lock_guard lock(list->mu);
    // Taken before the values are read: a change during the read leaves seen behind the counter,
    // and the next call reads again.
    const uint64_t seq = archive::CurrentSequence();
    const auto now = std::chrono::steady_clock::now();
    if (!list->fresh && seq == list->seen && now - list->last_read < kReread) return 0;
    list->fresh = false;
    list->seen = seq;
    list->last_read = now;
    std::vector<qdata> batch;
    auto read = [&] {
      int n = static_cast<int>(batch.size());
      if (n == 0 || ODBC_OrderData(0, &n, n, batch.data()) == 0) return;
      for (int i = 0; i < n; ++i) {
        const qdata& q = batch[static_cast<size_t>(i)];
        auto it = list->entries.find(q.ObjId);
        if (it == list->entries.end()) continue;
        MonList::Entry& e = it->second;
        // Bytes are compared, not numbers, so an unchanged NaN is not reported at each read. The
        // same value with a new mark is reported.
        if (e.reported && e.mark == q.Mark && std::memcmp(&e.value, &q.Value, sizeof q.Value) == 0) continue;
        e.reported = true;
        e.mark = q.Mark;
        e.value = q.Value;
        records.push_back("OID=" + std::to_string(q.ObjId) + " CUR=" + Number(q.Value) + " TM=" + std::to_string(q.Mark));
      }
      batch.clear();
    };
    for (const auto& [oid, entry] : list->entries) {
      batch.push_back(qdata{oid, 0, 0, 0.0});
      if (batch.size() == kBatch) read();
    }
    read();
  }
  // Runs after the lock is released, so that a callback may use MonAdd or MonDel on this list; the
  // mutex is not recursive.
  return archive::GiveRecords(records, callback, context);
}

}  // namespace vcore
