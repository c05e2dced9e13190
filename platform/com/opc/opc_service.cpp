// The service: tags and their cache, subscriptions, the notifier thread, client objects and
// their states, property lists, and the registration of a local server's class.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/base/thread_log.h"
#include "platform/com/opc/opc_objects.h"
#include "platform/com/opc/unilog.h"
#include "platform/com/registry.h"

namespace vopc {
namespace {

// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochTicks = 116444736000000000ull;

// Runs on the service's notifier thread until loServiceDestroy sets stop. Each pass collects the
// due groups under mu, then fetches values and delivers with mu released, because Values locks mu
// itself and Deliver expects no lock held.
void NotifierLoop(loService s) {
  std::unique_lock lock(s->mu);
  auto next = std::chrono::steady_clock::time_point::max();
  for (;;) {
    const auto woken = [s] { return s->stop || s->pending; };
    // max() stands for no group waiting on its rate, so the wait has no deadline; otherwise the
    // thread also wakes by itself when the earliest group falls due.
    if (next == std::chrono::steady_clock::time_point::max()) {
      s->wake.wait(lock, woken);
    } else {
      s->wake.wait_until(lock, next, woken);
    }
    if (s->stop) return;
    // Cleared before the groups are scanned: an update arriving during delivery sets it again, and
    // the next wait then returns at once instead of missing it.
    s->pending = false;
    const auto now = std::chrono::steady_clock::now();
    next = std::chrono::steady_clock::time_point::max();
    struct Due {
      GroupObject* group;
      std::vector<loTagId> tis;
      std::vector<vauto::VarType> types;
      std::shared_ptr<vauto::IDispatch> callback;
    };
    std::vector<Due> due;
    for (GroupObject* g : s->groups) {
      Due d{g, {}, {}, nullptr};
      // TakeDue comes first because it also lowers next for groups that are not due yet. A due
      // group whose last reference is already gone fails AddRefIfAlive and is dropped.
      if (g->TakeDue(now, &d.tis, &d.types, &d.callback, &next) && g->AddRefIfAlive()) {
        due.push_back(std::move(d));  // alive while it is told, outside the lock
      }
    }
    lock.unlock();
    for (auto& d : due) {
      std::vector<loTagValue> values;
      s->Values(d.tis, d.types, &values);
      d.group->Deliver(d.tis, values, d.callback);
      d.group->Release();
    }
    lock.lock();
  }
}

}  // namespace

// The caller holds mu. The result has the same order and length as tis, so it can run parallel to
// other per-tag arrays; an unknown id keeps its place with a null driver handle.
std::vector<loTagPair> PairsOf(loService s, const std::vector<loTagId>& tis) {
  std::vector<loTagPair> pairs;
  for (loTagId ti : tis) {
    const Tag* t = s->Find(ti);
    pairs.push_back(loTagPair{ti, t ? t->driver_handle : nullptr});
  }
  return pairs;
}

// Mark 1 gives kEpochTicks + 10000000. A mark before 1970 works too: the unsigned arithmetic
// wraps, so -1 gives kEpochTicks - 10000000.
uint64_t FileTimeOfMark(int64_t mark) { return kEpochTicks + static_cast<uint64_t>(mark) * 10000000ull; }

uint64_t FileTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds are cut down to whole ticks: 1234 ns counts as 12.
  return kEpochTicks + static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

int loServiceCreate(loService* out, const loDriver* driver, unsigned tag_limit) {
  if (out == nullptr || driver == nullptr || tag_limit == 0) return EINVAL;
  auto* s = new loServiceImpl;
  // The driver table is copied, so the caller's struct need not outlive this call; what
  // ldDriverArg points to must.
  s->driver = *driver;
  if (s->driver.ldBranchSep == 0) s->driver.ldBranchSep = '/';
  s->caller = loCaller{s, driver->ldDriverArg};
  s->tag_limit = tag_limit;
  // Started last, since the thread works on s from its first instruction and reaches the driver
  // and caller through it.
  s->notifier = std::thread(NotifierLoop, s);
  *out = s;
  UL_NAMED(kToolkitLog, ll_INFO, "service created (%u tags at most)", tag_limit);
  return 0;
}

// The notifier is joined before clients are cut off and s is deleted, as its loop uses s
// throughout. Calling this from a driver callback on the notifier thread, such as ldConvertTags,
// would make the thread join itself.
int loServiceDestroy(loService s) {
  if (s == nullptr) return EINVAL;
  {
    std::lock_guard lock(s->mu);
    s->stop = true;
  }
  s->wake.notify_all();
  s->notifier.join();
  // Clients still held by their callers are cut off; they no longer name the service.
  std::vector<ClientObject*> clients;
  {
    std::lock_guard lock(s->mu);
    for (ClientObject* c : s->clients) {
      // The reference keeps the client alive after mu is released, so that Forget and Release run
      // without the lock.
      if (c->AddRefIfAlive()) clients.push_back(c);
    }
  }
  for (ClientObject* c : clients) {
    c->Forget();
    c->Release();
  }
  UL_NAMED(kToolkitLog, ll_INFO, "service ended (%zu tags)", s->tags.size());
  delete s;
  return 0;
}

int loAddRealTag(loService s, loTagId* ti, void* driver_handle, const char* item_id, int, unsigned rights,
                 const Variant& initial, int, void*) {
  if (s == nullptr || ti == nullptr || item_id == nullptr || item_id[0] == '\0') return EINVAL;
  for (const char* p = item_id; *p; ++p) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and being
    // refused.
    if (static_cast<unsigned char>(*p) < 0x20) return EINVAL;
  }
  std::lock_guard lock(s->mu);
  // Tested before the duplicate check, so a full service answers ENOSPC even for an id already
  // taken.
  if (s->tags.size() >= s->tag_limit) return ENOSPC;
  if (s->by_id.count(item_id) != 0) return EEXIST;
  Tag t;
  t.item_id = item_id;
  t.driver_handle = driver_handle;
  t.rights = rights;
  t.type = initial.Type();
  t.cache.tvValue = initial;
  t.cache.tvTimestamp = FileTimeNow();
  // The initial value mainly fixes the type; the tag stays at bad quality until loCacheUpdate
  // replaces the record.
  t.cache.tvQuality = OPC_QUALITY_BAD;
  // Ids follow the order of adding, starting at 1: the third tag gets 3, and 0 is not given out.
  t.cache.tvTi = static_cast<loTagId>(s->tags.size() + 1);
  *ti = t.cache.tvTi;
  s->by_id[t.item_id] = *ti;
  s->tags.push_back(std::move(t));
  return 0;
}

int loCacheUpdate(loService s, unsigned count, const loTagValue* values, int) {
  if (s == nullptr || (count > 0 && values == nullptr)) return EINVAL;
  {
    std::lock_guard lock(s->mu);
    for (unsigned i = 0; i < count; ++i) {
      Tag* t = s->Find(values[i].tvTi);
      // Records naming an unknown tag are skipped, and the call still returns 0.
      if (t == nullptr) continue;
      t->cache = values[i];
      // Counts every update, even one with an equal value; groups compare it with the sent number
      // of their items.
      ++t->seq;
    }
  }
  s->Notify();
  return 0;
}

void loServiceImpl::Notify() {
  {
    std::lock_guard lock(mu);
    // Set under mu so that the change cannot fall between the notifier's test of pending and its
    // going to sleep, which would lose the wake-up.
    pending = true;
  }
  wake.notify_all();
}

void loServiceImpl::Subscribe(const std::vector<loTagId>& tis, int change) {
  std::vector<loTagId> turned;
  {
    std::lock_guard lock(mu);
    for (loTagId ti : tis) {
      Tag* t = Find(ti);
      if (t == nullptr) continue;
      const int before = t->subscriptions;
      t->subscriptions += change;
      // Only the edges count: 0 to 1 or 1 to 0 is reported, 1 to 2 is not. A tag listed twice with
      // change 1 goes 0, 1, 2 and is reported once.
      if ((before == 0 && change > 0) || (t->subscriptions == 0 && change < 0)) turned.push_back(ti);
    }
  }
  if (turned.empty() || driver.ldSubscribe == nullptr) return;
  std::vector<loTagPair> pairs;
  {
    std::lock_guard lock(mu);
    pairs = PairsOf(this, turned);
  }
  const int n = static_cast<int>(pairs.size());
  // Called without mu, so the driver may call loCacheUpdate from here. The sign of the count tells
  // begin from end.
  driver.ldSubscribe(&caller, change > 0 ? n : -n, pairs.data());
}

// Fills out with one record per id, in the order of tis. If any type is not VT_EMPTY, types must
// be as long as tis, since the driver gets both under one count.
void loServiceImpl::Values(const std::vector<loTagId>& tis, const std::vector<vauto::VarType>& types,
                           std::vector<loTagValue>* out) {
  std::vector<loTagPair> pairs;
  std::vector<Variant> sources;
  out->clear();
  {
    std::lock_guard lock(mu);
    for (loTagId ti : tis) {
      const Tag* t = Find(ti);
      out->push_back(t ? t->cache : loTagValue{Variant(), 0, OPC_E_INVALIDHANDLE, OPC_QUALITY_BAD, ti});
      // Copied under the lock, so the conversion can run without it while the cache goes on
      // changing.
      sources.push_back(out->back().tvValue);
    }
    pairs = PairsOf(this, tis);
  }
  bool convert = false;
  for (vauto::VarType t : types) convert = convert || t != vauto::VT_EMPTY;
  if (!convert || driver.ldConvertTags == nullptr) return;
  const size_t n = tis.size();
  std::vector<Variant> targets(n);
  std::vector<uint16_t> qualities(n);
  std::vector<HRESULT> errors(n, vauto::S_OK);
  for (size_t i = 0; i < n; ++i) qualities[i] = (*out)[i].tvQuality;
  HRESULT master_error = vauto::S_OK, master_quality = vauto::S_OK;
  // Once one tag needs conversion all of them go through the driver, which must fill the targets
  // of type 0 as well: every target replaces its cached value below.
  driver.ldConvertTags(&caller, static_cast<unsigned>(n), pairs.data(), targets.data(), qualities.data(), errors.data(),
                       &master_error, &master_quality, sources.data(), types.data(), 0);
  for (size_t i = 0; i < n; ++i) {
    (*out)[i].tvValue = std::move(targets[i]);
    (*out)[i].tvQuality = qualities[i];
    // A successful conversion leaves the record's earlier error standing, such as
    // OPC_E_INVALIDHANDLE for an unknown tag.
    if (errors[i] != vauto::S_OK) (*out)[i].tvErrorCode = errors[i];
  }
}

int loClientCreate(loService s, vauto::IUnknown** client, int, const loVendorInfo* vendor, loReleaseProc release,
                   void* arg) {
  if (s == nullptr || client == nullptr) return EINVAL;
  auto* c = new ClientObject(s, vendor ? *vendor : loVendorInfo{}, release, arg);
  c->AddRef();
  UL_NAMED(kToolkitLog, ll_INFO, "client %p created", static_cast<void*>(c));
  *client = static_cast<vauto::IDispatchObject*>(c);
  return 0;
}

int loSetState(loService s, vauto::IUnknown* client, int operation, int state, const char* reason) {
  if (s == nullptr || (operation != 1 && operation != 4 && operation != 10)) return EINVAL;
  std::vector<ClientObject*> targets;
  {
    std::lock_guard lock(s->mu);
    for (ClientObject* c : s->clients) {
      // Casts by the same path as loClientCreate did for the pointer it handed out, so the
      // addresses compare equal. If no client matches, the call does nothing and returns 0.
      const bool named = client == nullptr || static_cast<vauto::IUnknown*>(static_cast<vauto::IDispatchObject*>(c)) == client;
      if (named && c->AddRefIfAlive()) targets.push_back(c);  // alive while it is told
    }
  }
  for (ClientObject* c : targets) {
    // The state is set first for every operation, so it is already in place when the shutdown
    // request or disconnection follows.
    c->SetState(state);
    if (operation == 4) c->RequestShutdown(reason ? reason : "");
    if (operation == 10) c->Disconnect();
    c->Release();
  }
  return 0;
}

loPropList loPropListCreate(loService s) { return s != nullptr ? 1 : 0; }

// The list is only checked for being nonzero; assigning marks the tag itself as having properties.
int loPropListAssign(loService s, loPropList list, loTagId ti, int) {
  if (s == nullptr || list == 0) return EINVAL;
  std::lock_guard lock(s->mu);
  Tag* t = s->Find(ti);
  if (t == nullptr) return EINVAL;
  t->properties = true;
  return 0;
}

int loServerRegister(const vauto::CLSID& clsid, const char* prog_id, const char* description, const char* command,
                     int) {
  const std::string cls = "CLSID\\" + vauto::GuidText(clsid);
  // The && chain stops at the first key that fails, and keys written before it stay.
  const bool ok = vauto::SetClassKey(cls, description) && vauto::SetClassKey(cls + "\\LocalServer32", command) &&
                  vauto::SetClassKey(cls + "\\ProgID", prog_id) && vauto::SetClassKey(prog_id, description) &&
                  vauto::SetClassKey(std::string(prog_id) + "\\CLSID", vauto::GuidText(clsid));
  return ok ? 0 : -1;
}

int loServerUnregister(const vauto::CLSID& clsid, const char* prog_id) {
  // Two separate results, so the CLSID key is deleted even when the ProgID key could not be.
  const bool a = vauto::DeleteClassKey(prog_id);
  const bool b = vauto::DeleteClassKey("CLSID\\" + vauto::GuidText(clsid));
  return a && b ? 0 : -1;
}

}  // namespace vopc
