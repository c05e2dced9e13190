// The client objects and their groups.
#include "platform/com/opc/opc_objects.h"

#include <algorithm>

#include "common/base/thread_log.h"

namespace vopc {

using vauto::ComError;
using vauto::VarType;

namespace {

// The properties a tag with a property list has besides the toolkit's own.
constexpr uint32_t kListed[] = {100, 101, 5000};

// Ends a call with a result code. The exception unwinds the lock_guards, so this may be used with
// a mutex held, as GetItemProperties does for an unknown item.
[[noreturn]] void Fail(HRESULT hr, const std::string& what) { throw ComError(hr, what); }

// Stores a result in the client's variable behind a by-reference argument. An argument without
// such a target fails the call with DISP_E_TYPEMISMATCH.
void SetOut(const Variant& arg, Variant value) {
  Variant* out = arg.RefTarget();
  if (out == nullptr) Fail(vauto::DISP_E_TYPEMISMATCH, "an output argument must be a variable");
  *out = std::move(value);
}

// The count must match exactly; too many are refused like too few. The members index args without
// a further test, so this has to run before the first args[i].
void Need(const std::vector<Variant>& args, size_t count) {
  if (args.size() != count) Fail(vauto::DISP_E_BADPARAMCOUNT, "arguments");
}

// The callback of an argument: an object of the client, or none. One of the service's own
// objects would hold itself, or the client that holds it, past the client's end.
std::shared_ptr<vauto::IDispatch> Callback(const Variant& arg, const std::string& member) {
  std::shared_ptr<vauto::IDispatch> callback = arg.Deref().Dispatch();
  const vauto::IDispatchObject* object = vauto::DispatchObjectOf(callback);
  // A null `object` fails both casts and passes; only the toolkit's own two classes are turned
  // away.
  if (dynamic_cast<const ClientObject*>(object) != nullptr || dynamic_cast<const GroupObject*>(object) != nullptr) {
    Fail(vauto::E_INVALIDARG, member + ": the callback must be an object of the client");
  }
  return callback;
}

}  // namespace

// GetErrorString falls back to these texts when the driver has none for the code; codes not listed
// here go on to DescribeResult.
std::string OpcResultText(HRESULT code) {
  switch (code) {
    case OPC_E_INVALIDHANDLE: return "The item handle is not valid.";
    case OPC_E_BADTYPE: return "The item's value cannot be given in the requested type.";
    case OPC_E_BADRIGHTS: return "The item's access rights do not allow this.";
    case OPC_E_UNKNOWNITEMID: return "The server has no item with this item id.";
    case OPC_E_INVALIDITEMID: return "The item id is not well-formed.";
    case OPC_E_INVALID_PID: return "The item has no such property.";
    case OPC_E_DUPLICATENAME: return "The name is taken already.";
    default: return vauto::DescribeResult(code);
  }
}

// ---- Client objects -------------------------------------------------------------------------------

ClientObject::ClientObject(loService service, const loVendorInfo& vendor, loReleaseProc release, void* arg)
    : service_(service), vendor_(vendor), vendor_text_(vendor.lviInfo ? vendor.lviInfo : ""), release_(release),
      arg_(arg) {
  std::lock_guard lock(service_->mu);
  // The set holds a plain pointer without a reference, so the destructor or Forget must take it
  // out again.
  service_->clients.insert(this);
}

// Each group holds a reference to its client, so no group is left when this runs. If Forget came
// first, service_ is null, the object is out of the set already, and release_ is given a null
// service.
ClientObject::~ClientObject() {
  if (service_ != nullptr) {
    std::lock_guard lock(service_->mu);
    service_->clients.erase(this);
  }
  // Called after the lock is freed, so that the driver may enter the service from here. The object
  // is already being destroyed: the pointer can identify it but must not be kept.
  if (release_) release_(arg_, service_, static_cast<vauto::IUnknown*>(static_cast<vauto::IDispatchObject*>(this)));
}

void ClientObject::SetState(int state) { state_ = state; }

// Asks the client to leave; nothing is disconnected here. A client without a callback is passed
// over, and a call that fails is only logged.
void ClientObject::RequestShutdown(const std::string& reason) {
  std::shared_ptr<vauto::IDispatch> callback;
  {
    std::lock_guard lock(mu_);
    // The copy is called outside the lock: the client may react with AdviseShutdown, which takes
    // mu_ itself, and the copy keeps the callback alive if it is replaced meanwhile.
    callback = shutdown_;
  }
  if (!callback) return;
  try {
    vauto::Call(callback, "ShutdownRequest", {Variant::Str(reason)});
  } catch (const ComError& e) {
    vcommon::DebugMsg("ShutdownRequest: %s", e.what());
  }
}

// Cuts the client off while its objects live on: later calls on it or its groups fail with
// RPC_E_DISCONNECTED, the groups stop and the shutdown callback is let go.
void ClientObject::Disconnect() {
  disconnected_ = true;
  std::vector<GroupObject*> groups;
  std::shared_ptr<vauto::IDispatch> shutdown;
  {
    std::lock_guard lock(mu_);
    for (GroupObject* g : groups_) {
      // A group whose count has reached 0 may still be listed while its destructor waits for mu_;
      // AddRefIfAlive leaves it out. The others are held so that they outlast the unlocked part.
      if (g->AddRefIfAlive()) groups.push_back(g);
    }
    shutdown.swap(shutdown_);
  }
  // Done outside mu_, because Release may destroy the group, whose destructor locks mu_ again.
  for (GroupObject* g : groups) {
    g->Stop();
    g->Release();
  }
}

// Detaches the object from its service for good. Disconnect comes first because stopping the
// groups still needs the service.
void ClientObject::Forget() {
  Disconnect();
  std::lock_guard lock(service_->mu);
  service_->clients.erase(this);
  // The guard refers to the mutex itself, so it still unlocks after the pointer is cleared.
  service_ = nullptr;
}

// AdviseShutdown has no test of its own in Call but is what remains at the end, so a name added
// here needs its branch above that point, or it would run as AdviseShutdown.
const std::vector<std::string>& ClientObject::Members() const {
  static const std::vector<std::string> m = {
      "ServerState", "VendorInfo", "MajorVersion", "MinorVersion", "BuildNumber", "CurrentTime", "Browse",
      "AddGroup", "GetItemProperties", "QueryAvailableProperties", "QueryAvailableLocaleIDs", "GetErrorString",
      "AdviseShutdown"};
  return m;
}

Variant ClientObject::Call(const std::string& member, vauto::CallKind, const std::vector<Variant>& args) {
  // After Forget service_ is null, so this test has to come before `s` is used.
  if (disconnected_ || service_ == nullptr) Fail(vauto::RPC_E_DISCONNECTED, member + ": the server disconnected");
  loService s = service_;
  if (member == "ServerState") return Variant::I4(state_);
  if (member == "VendorInfo") return Variant::Str(vendor_text_);
  if (member == "MajorVersion") return Variant::I4(vendor_.lviMajor);
  if (member == "MinorVersion") return Variant::I4(vendor_.lviMinor);
  if (member == "BuildNumber") return Variant::I4(vendor_.lviBuild);
  if (member == "CurrentTime") return Variant::UI8(FileTimeNow());
  if (member == "Browse") {
    Need(args, 1);
    // The path comes without its closing separator, which is added here. With '.' as separator and
    // the items "Line1.Temp" and "Line1.Flow", an empty path gives "Line1." once, and the path
    // "Line1" gives "Temp" and "Flow".
    const std::string path = args[0].Deref().AsText();
    const char sep = s->driver.ldBranchSep;
    const std::string prefix = path.empty() ? "" : path + sep;
    std::vector<std::string> names;
    {
      std::lock_guard lock(s->mu);
      for (const Tag& t : s->tags) {
        if (t.item_id.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = t.item_id.substr(prefix.size());
        const size_t at = rest.find(sep);
        // A branch keeps its separator, which tells it from an item of the same name.
        std::string name = at == std::string::npos ? rest : rest.substr(0, at + 1);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    std::vector<Variant> items;
    for (auto& n : names) items.push_back(Variant::Str(std::move(n)));
    return ArrayOf(items);
  }
  if (member == "AddGroup") {
    Need(args, 3);
    const std::string name = args[0].Deref().AsText();
    // A negative rate counts as 0, and 0 asks for the driver's rate, or 1000 when it has none. The
    // driver's minimum applies last: 50 with a minimum of 100 becomes 100. UpdateRate reports the
    // outcome.
    unsigned rate = static_cast<unsigned>(std::max(0, args[2].Deref().AsInt()));
    if (rate == 0) rate = s->driver.ldRefreshRate ? s->driver.ldRefreshRate : 1000;
    rate = std::max(rate, s->driver.ldRefreshRate_min);
    {
      // This lock must end before the group is made, since the group's constructor takes the same
      // mutex.
      std::lock_guard lock(mu_);
      for (GroupObject* g : groups_) {
        if (g->Name() == name) Fail(OPC_E_DUPLICATENAME, "AddGroup: a group of that name exists");
      }
    }
    auto* group = new GroupObject(s, this, name, args[1].Deref().AsBool(), rate);
    return Variant::Object(vauto::SharedDispatch(group));
  }
  if (member == "GetItemProperties" || member == "QueryAvailableProperties") {
    Need(args, member == "GetItemProperties" ? 4 : 1);
    const std::string item = args[0].Deref().AsText();
    Tag tag;
    {
      std::lock_guard lock(s->mu);
      auto it = s->by_id.find(item);
      if (it == s->by_id.end()) Fail(OPC_E_UNKNOWNITEMID, member + ": no item " + item);
      // A copy, because the driver is called further down without the lock and the tag may change
      // meanwhile.
      tag = *s->Find(it->second);
    }
    if (member == "QueryAvailableProperties") {
      std::vector<Variant> ids;
      // Offers every number from kPropType to kPropRights, so each one in between needs its case
      // in the switch below.
      for (uint32_t id = kPropType; id <= kPropRights; ++id) ids.push_back(Variant::I4(static_cast<int32_t>(id)));
      if (tag.properties) {
        for (uint32_t id : kListed) ids.push_back(Variant::I4(static_cast<int32_t>(id)));
      }
      return ArrayOf(ids);
    }
    std::vector<Variant> requested = ArrayItems(args[1]);
    std::vector<Variant> values(requested.size());
    // Each id has its value and its error at its own index; an unknown id gets OPC_E_INVALID_PID
    // there and does not fail the call.
    std::vector<HRESULT> errors(requested.size(), vauto::S_OK);
    std::vector<uint32_t> driver_ids;
    std::vector<size_t> driver_at;
    for (size_t i = 0; i < requested.size(); ++i) {
      const auto id = static_cast<uint32_t>(requested[i].AsInt());
      switch (id) {
        case kPropType: values[i] = Variant::I2(static_cast<int16_t>(tag.type)); break;
        case kPropValue: values[i] = tag.cache.tvValue; break;
        case kPropQuality: values[i] = Variant::I4(tag.cache.tvQuality); break;
        case kPropTimestamp: values[i] = Variant::UI8(tag.cache.tvTimestamp); break;
        case kPropRights: values[i] = Variant::I4(static_cast<int32_t>(tag.rights)); break;
        default:
          if (tag.properties && std::find(std::begin(kListed), std::end(kListed), id) != std::end(kListed)) {
            // Listed ids are gathered for one driver call, and driver_at keeps their places. For
            // kPropType, 100 and 101, driver_ids is {100, 101} and driver_at {1, 2}, so
            // driver_values[0] ends up in values[1].
            driver_ids.push_back(id);
            driver_at.push_back(i);
          } else {
            errors[i] = OPC_E_INVALID_PID;
          }
      }
    }
    if (!driver_ids.empty() && s->driver.ldGetProperty) {
      std::vector<Variant> driver_values(driver_ids.size());
      std::vector<HRESULT> driver_errors(driver_ids.size(), vauto::S_OK);
      const loTagPair pair{tag.cache.tvTi, tag.driver_handle};
      s->driver.ldGetProperty(&s->caller, &pair, static_cast<unsigned>(driver_ids.size()), driver_ids.data(),
                              driver_values.data(), driver_errors.data());
      for (size_t k = 0; k < driver_ids.size(); ++k) {
        values[driver_at[k]] = std::move(driver_values[k]);
        errors[driver_at[k]] = driver_errors[k];
      }
    }
    std::vector<Variant> error_items;
    for (HRESULT e : errors) error_items.push_back(Variant::I4(e));
    SetOut(args[2], ArrayOf(values));
    SetOut(args[3], ArrayOf(error_items));
    return Variant::I4(0);
  }
  if (member == "QueryAvailableLocaleIDs") {
    unsigned count = 0;
    uint32_t* ids = nullptr;
    if (s->driver.ldQueryLocales) s->driver.ldQueryLocales(&s->caller, &count, &ids);
    std::vector<Variant> items;
    for (unsigned i = 0; ids != nullptr && i < count; ++i) items.push_back(Variant::I4(static_cast<int32_t>(ids[i])));
    // The driver hands the array over, so it must come from malloc. The pointer is still null
    // without ldQueryLocales, which free accepts.
    std::free(ids);
    return ArrayOf(items);
  }
  if (member == "GetErrorString") {
    Need(args, 1);
    const HRESULT code = args[0].Deref().AsInt();
    std::string text;
    // A driver that returns 0 has no text for the code, and the toolkit's own is used.
    if (!s->driver.ldGetErrorString || s->driver.ldGetErrorString(&s->caller, code, &text) == 0) {
      text = OpcResultText(code);
    }
    return Variant::Str(text);
  }
  // AdviseShutdown
  Need(args, 1);
  std::shared_ptr<vauto::IDispatch> callback = Callback(args[0], member);
  std::lock_guard lock(mu_);
  // Replaces an earlier callback. An empty one is stored too, and RequestShutdown then skips this
  // client.
  shutdown_ = std::move(callback);
  return Variant();
}

// ---- Groups -------------------------------------------------------------------------------------

GroupObject::GroupObject(loService service, ClientObject* client, std::string name, bool active, unsigned rate)
    : service_(service), client_(client), name_(std::move(name)), active_(active), rate_(rate) {
  // Keeps the client alive as long as the group; the destructor gives the reference back.
  client_->AddRef();
  {
    std::lock_guard lock(client_->mu_);
    client_->groups_.push_back(this);
  }
  // Taken only after the client's mutex is free, so the two are not nested. Once in the set, the
  // group is visible to the notifier, so its fields must be ready by now.
  std::lock_guard lock(service_->mu);
  service_->groups.insert(this);
}

GroupObject::~GroupObject() {
  Stop();
  {
    std::lock_guard lock(client_->mu_);
    std::erase(client_->groups_, this);
  }
  // Comes last and with mu_ unlocked: it may destroy the client and the mutex with it.
  client_->Release();
}

// Takes the group out of the service once: no more notices, its subscriptions returned, its
// callback dropped. Disconnect and the destructor both call it, in either order.
void GroupObject::Stop() {
  if (stopped_) return;  // also once the service has gone
  std::vector<loTagId> tags;
  bool was_active = false;
  {
    std::lock_guard lock(service_->mu);
    if (stopped_) return;
    // Set under the lock, so that a second Stop cannot return the subscriptions twice and
    // SetActive, which tests it under the same lock, adds none afterwards.
    stopped_ = true;
    was_active = active_;
    tags = Tags();
    service_->groups.erase(this);
  }
  // Outside the lock, as Subscribe requires. An inactive group holds no subscriptions to return.
  if (was_active) service_->Subscribe(tags, -1);
  callback_.reset();
}

// Reads items_ without locking, so the caller must hold service_->mu, as Stop and SetActive do.
std::vector<loTagId> GroupObject::Tags() const {
  std::vector<loTagId> tags;
  for (const Item& i : items_) tags.push_back(i.ti);
  return tags;
}

void GroupObject::SetActive(bool active) {
  std::vector<loTagId> tags;
  {
    std::lock_guard lock(service_->mu);
    // Setting the same state again must not reach Subscribe, or the tags' subscriptions would be
    // counted twice.
    if (active == active_ || stopped_) return;
    active_ = active;
    tags = Tags();
    for (Item& i : items_) i.sent = 0;  // an activated group is told every value again
  }
  service_->Subscribe(tags, active ? 1 : -1);
  service_->Notify();
}

// Gathers the changed tags for Deliver when the group's update time has come, and marks them as
// told. It takes no lock itself, so the caller must hold service_->mu. On false, tis and types are
// left as they were.
bool GroupObject::TakeDue(std::chrono::steady_clock::time_point now, std::vector<loTagId>* tis,
                          std::vector<VarType>* types, std::shared_ptr<vauto::IDispatch>* callback,
                          std::chrono::steady_clock::time_point* next) {
  if (stopped_ || !active_ || !callback_) return false;
  bool changed = false;
  for (const Item& i : items_) {
    const Tag* t = service_->Find(i.ti);
    // A new or reset item has sent 0 while seq starts at 1, so it counts as changed even if its
    // value never moved.
    changed = changed || (t != nullptr && t->seq != i.sent);
  }
  if (!changed) return false;
  const auto due = last_ + std::chrono::milliseconds(rate_);
  // Too early: nothing is marked, so the change stays due and later ones merge into it. With a
  // rate of 1000, a last notice at 0 ms and a change at 300 ms, `next` is lowered to 1000 ms
  // unless it is earlier already.
  if (now < due) {
    *next = std::min(*next, due);
    return false;
  }
  for (Item& i : items_) {
    const Tag* t = service_->Find(i.ti);
    if (t == nullptr || t->seq == i.sent) continue;
    // Marked before the client is called: a notice that fails in Deliver is not repeated until the
    // tag changes or sent is reset to 0.
    i.sent = t->seq;
    tis->push_back(i.ti);
    types->push_back(i.type);
  }
  last_ = now;
  *callback = callback_;
  return true;
}

// Tells the client one round of changes as parallel arrays, so values must be at least as long as
// tis. The handles are tag ids, the same numbers AddItems returned. A failed call is only logged.
void GroupObject::Deliver(const std::vector<loTagId>& tis, const std::vector<loTagValue>& values,
                          const std::shared_ptr<vauto::IDispatch>& callback) {
  std::vector<Variant> handles, vals, qualities, stamps;
  for (size_t i = 0; i < tis.size(); ++i) {
    handles.push_back(Variant::I4(static_cast<int32_t>(tis[i])));
    vals.push_back(values[i].tvValue);
    qualities.push_back(Variant::I4(values[i].tvQuality));
    stamps.push_back(Variant::UI8(values[i].tvTimestamp));
  }
  try {
    vauto::Call(callback, "OnDataChange",
                {Variant::Str(name_), ArrayOf(handles), ArrayOf(vals), ArrayOf(qualities), ArrayOf(stamps)});
  } catch (const ComError& e) {
    vcommon::DebugMsg("OnDataChange: %s", e.what());
  }
}

// Write has no test of its own in Call but is what remains at the end, so a name added here needs
// a branch before it.
const std::vector<std::string>& GroupObject::Members() const {
  static const std::vector<std::string> m = {"Name", "UpdateRate", "Active", "AddItems", "RemoveItems",
                                             "Read", "Write", "Advise"};
  return m;
}

Variant GroupObject::Call(const std::string& member, vauto::CallKind kind, const std::vector<Variant>& args) {
  // Comes before service_ is used, because a stopped group may have outlived its service.
  if (stopped_ || client_->disconnected_) Fail(vauto::RPC_E_DISCONNECTED, member + ": the server disconnected");
  loService s = service_;
  if (member == "Name") return Variant::Str(name_);
  if (member == "UpdateRate") return Variant::I4(static_cast<int32_t>(rate_));
  if (member == "Active") {
    if (kind == vauto::DISPATCH_PROPERTYPUT) {
      Need(args, 1);
      SetActive(args[0].Deref().AsBool());
      return Variant();
    }
    std::lock_guard lock(s->mu);
    return Variant::Bool(active_);
  }
  if (member == "Advise") {
    Need(args, 1);
    std::shared_ptr<vauto::IDispatch> callback = Callback(args[0], member);
    {
      std::lock_guard lock(s->mu);
      // An empty callback ends the notices, as TakeDue then returns false.
      callback_ = std::move(callback);
      for (Item& i : items_) i.sent = 0;  // the first notice tells every value
    }
    s->Notify();
    return Variant();
  }
  if (member == "AddItems") {
    Need(args, 4);
    const std::vector<Variant> ids = ArrayItems(args[0]);
    const std::vector<Variant> types = ArrayItems(args[1]);
    std::vector<Variant> handles, errors;
    std::vector<loTagId> added;
    int failed = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string id = ids[i].AsText();
      // The list of types may be shorter than the ids or empty; the items beyond its end get type
      // 0.
      const auto type = static_cast<VarType>(i < types.size() ? types[i].AsInt() : 0);
      HRESULT hr = vauto::S_OK;
      // Stays 0 for an unknown item, which cannot be mistaken for a tag, since tag ids begin at 1.
      loTagId ti = 0;
      {
        std::lock_guard lock(s->mu);
        auto it = s->by_id.find(id);
        if (it == s->by_id.end()) hr = OPC_E_UNKNOWNITEMID;
        else ti = it->second;
      }
      // The driver is asked with the lock free, which is why it is taken again below to add the
      // item.
      if (hr == vauto::S_OK && s->driver.ldAskItemID && vauto::Failed(s->driver.ldAskItemID(&s->caller, id.c_str(), type))) {
        hr = OPC_E_BADTYPE;
      }
      if (hr == vauto::S_OK) {
        std::lock_guard lock(s->mu);
        // An item the group already has succeeds with the same handle, but keeps its first type
        // and is not subscribed again.
        bool present = std::any_of(items_.begin(), items_.end(), [&](const Item& x) { return x.ti == ti; });
        if (!present) {
          items_.push_back(Item{ti, type, 0});
          added.push_back(ti);
        }
      }
      failed += hr == vauto::S_OK ? 0 : 1;
      handles.push_back(Variant::I4(static_cast<int32_t>(ti)));
      errors.push_back(Variant::I4(hr));
    }
    bool active;
    {
      std::lock_guard lock(s->mu);
      active = active_;
    }
    // In an inactive group the items wait for SetActive, which subscribes them all together.
    if (active) s->Subscribe(added, 1);
    s->Notify();
    SetOut(args[2], ArrayOf(handles));
    SetOut(args[3], ArrayOf(errors));
    // 1 says that at least one item failed: a known and an unknown id give 1, with the unknown
    // one's code at its index in errors.
    return Variant::I4(failed == 0 ? 0 : 1);
  }
  if (member == "RemoveItems") {
    Need(args, 2);
    std::vector<Variant> errors;
    std::vector<loTagId> removed;
    bool active;
    {
      std::lock_guard lock(s->mu);
      active = active_;
      for (const Variant& h : ArrayItems(args[0])) {
        const auto ti = static_cast<loTagId>(h.AsInt());
        // A handle given twice is removed the first time and gets OPC_E_INVALIDHANDLE the second
        // time, so it is unsubscribed only once.
        auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& x) { return x.ti == ti; });
        if (it == items_.end()) {
          errors.push_back(Variant::I4(OPC_E_INVALIDHANDLE));
          continue;
        }
        items_.erase(it);
        removed.push_back(ti);
        errors.push_back(Variant::I4(vauto::S_OK));
      }
    }
    if (active) s->Subscribe(removed, -1);
    SetOut(args[1], ArrayOf(errors));
    return Variant();
  }
  if (member == "Read") {
    Need(args, 6);
    const bool device = args[0].Deref().AsInt() == 2;
    std::vector<loTagId> tis;
    std::vector<VarType> types;
    std::vector<bool> ours;
    {
      std::lock_guard lock(s->mu);
      for (const Variant& h : ArrayItems(args[1])) {
        const auto ti = static_cast<loTagId>(h.AsInt());
        auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& x) { return x.ti == ti; });
        // Handles outside the group keep their place in the lists, so that the results line up
        // with the request.
        ours.push_back(it != items_.end());
        tis.push_back(ti);
        types.push_back(it != items_.end() ? it->type : vauto::VT_EMPTY);
      }
    }
    if (device && s->driver.ldReadTags) {
      std::vector<loTagPair> pairs;
      {
        std::lock_guard lock(s->mu);
        pairs = PairsOf(s, tis);
      }
      // The call returns no values here; they are taken from the cache below, so a device read
      // shows what the driver has put there by then.
      s->driver.ldReadTags(&s->caller, static_cast<unsigned>(pairs.size()), pairs.data());
    }
    std::vector<loTagValue> values;
    // Must run without the lock, as the driver does the conversion.
    s->Values(tis, types, &values);
    std::vector<Variant> vals, qualities, stamps, errors;
    for (size_t i = 0; i < tis.size(); ++i) {
      const bool ok = ours[i];
      // A handle outside the group gets an empty value, bad quality, time 0 and
      // OPC_E_INVALIDHANDLE, whatever Values gave for it.
      vals.push_back(ok ? values[i].tvValue : Variant());
      qualities.push_back(Variant::I4(ok ? values[i].tvQuality : OPC_QUALITY_BAD));
      stamps.push_back(Variant::UI8(ok ? values[i].tvTimestamp : 0));
      errors.push_back(Variant::I4(ok ? values[i].tvErrorCode : OPC_E_INVALIDHANDLE));
    }
    SetOut(args[2], ArrayOf(vals));
    SetOut(args[3], ArrayOf(qualities));
    SetOut(args[4], ArrayOf(stamps));
    SetOut(args[5], ArrayOf(errors));
    return Variant();
  }
  // Write
  Need(args, 3);
  const std::vector<Variant> handles = ArrayItems(args[0]);
  const std::vector<Variant> values = ArrayItems(args[1]);
  // Tested before anything is written, so a mismatch leaves all items as they were.
  if (values.size() != handles.size()) Fail(vauto::E_INVALIDARG, "Write: as many values as handles");
  std::vector<HRESULT> errors(handles.size(), vauto::S_OK);
  std::vector<loTagId> tis;
  std::vector<Variant> to_write;
  std::vector<size_t> at;
  {
    std::lock_guard lock(s->mu);
    for (size_t i = 0; i < handles.size(); ++i) {
      const auto ti = static_cast<loTagId>(handles[i].AsInt());
      const Tag* t = s->Find(ti);
      bool ours = std::any_of(items_.begin(), items_.end(), [&](const Item& x) { return x.ti == ti; });
      if (!ours || t == nullptr) {
        errors[i] = OPC_E_INVALIDHANDLE;
      } else if ((t->rights & loOPC_RIGHTS_WRITE) == 0) {
        errors[i] = OPC_E_BADRIGHTS;
      } else {
        tis.push_back(ti);
        to_write.push_back(values[i].Deref());
        // Remembers where each accepted item stood. If the second of three handles lacks write
        // rights, `at` is {0, 2} and driver_errors[1] goes to errors[2].
        at.push_back(i);
      }
    }
  }
  int result = 0;
  if (!tis.empty() && s->driver.ldWriteTags) {
    std::vector<loTagPair> pairs;
    {
      std::lock_guard lock(s->mu);
      pairs = PairsOf(s, tis);
    }
    std::vector<HRESULT> driver_errors(tis.size(), vauto::S_OK);
    HRESULT master = vauto::S_OK;
    result = s->driver.ldWriteTags(&s->caller, static_cast<unsigned>(tis.size()), pairs.data(), to_write.data(),
                                   driver_errors.data(), &master, 0);
    for (size_t k = 0; k < at.size(); ++k) errors[at[k]] = driver_errors[k];
  }
  // An item refused here or by the driver makes the result 1, even when the driver itself returned
  // 0. Every code other than S_OK counts, S_FALSE included.
  const bool refused = std::any_of(errors.begin(), errors.end(), [](HRESULT e) { return e != vauto::S_OK; });
  std::vector<Variant> error_items;
  for (HRESULT e : errors) error_items.push_back(Variant::I4(e));
  SetOut(args[2], ArrayOf(error_items));
  return Variant::I4(result != 0 || refused ? 1 : 0);
}

}  // namespace vopc
