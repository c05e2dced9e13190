// RTDServerLib, the member tables of IRtdServer and IRTDUpdateEvent by which late-bound callers
// reach the two interfaces.
#include "servers/VolmoraRTD/rtd_server.h"

namespace vrtd {

using vauto::ArgReader;
using vauto::CallKind;
using vauto::HRESULT;
using vauto::Variant;

namespace {

// The cast from void* adjusts nothing, so p has to be the IRtdServer pointer itself. A caller that
// holds another base of the object converts it first and passes that result to Invoke; any other
// address would call through the wrong table of methods.
vauto::IRtdServer* Server(void* p) { return static_cast<vauto::IRtdServer*>(p); }
vauto::IRTDUpdateEvent* Event(void* p) { return static_cast<vauto::IRTDUpdateEvent*>(p); }

// The update event a late-bound caller hands over: the object behind the variant, asked for
// the interface.
vauto::ComPtr<vauto::IRTDUpdateEvent> EventOf(const Variant& v) {
  // Deref comes first so that an argument passed by reference is followed to the variant that
  // holds the object. An object without the interface gives an empty pointer, which ServerStart
  // reports as a type mismatch.
  return vauto::QueryAs<vauto::IRTDUpdateEvent>(vauto::DispatchObjectOf(v.Deref().Dispatch()),
                                                vauto::IID_IRTDUpdateEvent);
}

const vauto::TypeLibrary kLibrary{
    LIBID_RTDServerLib, 1, 0, "RTDServerLib", "VolmoraRTD",
    {vauto::TypeInfo(
         vauto::IID_IRtdServer, "IRtdServer",
         {{vauto::kDispServerStart, "ServerStart", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
             // The status is tested before a[0] is touched, because an empty argument list has no
             // element 0.
             ArgReader in(a, 1);
             if (in.Status() != vauto::S_OK) return in.Status();
             auto callback = EventOf(a[0]);
             if (!callback) return vauto::DISP_E_TYPEMISMATCH;
             int32_t result = 0;
             // The result is stored whatever hr says, so a refused second start still shows the
             // caller its -1. The local callback keeps a reference for the length of the call.
             HRESULT hr = Server(p)->ServerStart(callback.Get(), &result);
             *r = Variant::I4(result);
             return hr;
           }},
          {vauto::kDispConnectData, "ConnectData", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
             ArgReader in(a, 3);
             int32_t topic = in.Int(0);
             Variant* strings = in.Out(1);
             Variant* get_new = in.Out(2);
             // One test covers the three reads above. It has to stand before strings and get_new
             // are dereferenced.
             if (in.Status() != vauto::S_OK) return in.Status();
             vauto::VARIANT_BOOL flag = static_cast<vauto::VARIANT_BOOL>(get_new->AsInt());
             // The server gets the address of this local pointer. If it put another array there,
             // the caller's variant would still hold its own; only the flag is copied back.
             std::shared_ptr<vauto::SafeArray> array = strings->ArrayValue();
             HRESULT hr = Server(p)->ConnectData(topic, &array, &flag, r);
             *get_new = Variant::Bool(flag != 0);
             return hr;
           }},
          {vauto::kDispRefreshData, "RefreshData", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
             ArgReader in(a, 1);
             Variant* count = in.Out(0);
             if (in.Status() != vauto::S_OK) return in.Status();
             // Both start empty, since RefreshData refuses with E_POINTER a data pointer that
             // already holds an array. The count goes back to the caller even on failure, while
             // the result is set only if an array came.
             int32_t n = 0;
             std::shared_ptr<vauto::SafeArray> data;
             HRESULT hr = Server(p)->RefreshData(&n, &data);
             *count = Variant::I4(n);
             if (data) *r = Variant::Array(data);
             return hr;
           }},
          {vauto::kDispDisconnectData, "DisconnectData", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>& a, Variant*) {
             ArgReader in(a, 1);
             int32_t topic = in.Int(0);
             if (in.Status() != vauto::S_OK) return in.Status();
             return Server(p)->DisconnectData(topic);
           }},
          {vauto::kDispHeartbeat, "Heartbeat", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
             ArgReader in(a, 0);
             if (in.Status() != vauto::S_OK) return in.Status();
             int32_t result = 0;
             HRESULT hr = Server(p)->Heartbeat(&result);
             *r = Variant::I4(result);
             return hr;
           }},
          {vauto::kDispServerTerminate, "ServerTerminate", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>& a, Variant*) {
             ArgReader in(a, 0);
             if (in.Status() != vauto::S_OK) return in.Status();
             return Server(p)->ServerTerminate();
           }}}),
     vauto::TypeInfo(
         vauto::IID_IRTDUpdateEvent, "IRTDUpdateEvent",
         {{vauto::kDispUpdateNotify, "UpdateNotify", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>&, Variant*) { return Event(p)->UpdateNotify(); }},
          {vauto::kDispHeartbeatInterval, "HeartbeatInterval", vauto::DISPATCH_PROPERTYGET | vauto::DISPATCH_PROPERTYPUT,
           [](void* p, CallKind kind, const std::vector<Variant>& a, Variant* r) {
             // Reading and writing share one member id and only the call kind tells them apart. A
             // write takes one argument and leaves the result alone; a call of another kind is
             // answered as a read.
             if (kind == vauto::DISPATCH_PROPERTYPUT) {
               ArgReader in(a, 1);
               int32_t ms = in.Int(0);
               return in.Status() != vauto::S_OK ? in.Status() : Event(p)->put_HeartbeatInterval(ms);
             }
             int32_t ms = 0;
             HRESULT hr = Event(p)->get_HeartbeatInterval(&ms);
             *r = Variant::I4(ms);
             return hr;
           }},
          {vauto::kDispDisconnect, "Disconnect", vauto::DISPATCH_METHOD,
           [](void* p, CallKind, const std::vector<Variant>&, Variant*) { return Event(p)->Disconnect(); }}})}};

}  // namespace

// The table is one object with static storage, so pointers into it, such as a TypeInfo kept by a
// caller, stay good as long as the library is loaded.
const vauto::TypeLibrary& RtdTypeLibrary() { return kLibrary; }

}  // namespace vrtd
