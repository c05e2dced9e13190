// The VolmoraRTD object, its inner unknown, its IRtdServer methods and its class factory.
#include "servers/VolmoraRTD/rtd_server.h"

#include <string>
#include <vector>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"
#include "appbase/template_links/other_links.h"

namespace vrtd {

using vauto::HRESULT;
using vauto::IID;
using vauto::Variant;

namespace {

// Longest part of a topic string that ConnectData reads, in bytes; the rest is cut off.
constexpr size_t kTopicTextMax = 511;

const char* InterfaceName(const IID& iid) {
  if (iid == vauto::IID_IUnknown) return "IUnknown";
  if (iid == vauto::IID_IDispatch) return "IDispatch";
  if (iid == vauto::IID_IRtdServer) return "IRtdServer";
  if (iid == vauto::IID_IClassFactory) return "IClassFactory";
  return "?";
}

}  // namespace

// A type library that cannot be loaded does not stop the object from being made: type_info_ stays
// null, GetIDsOfNames and Invoke answer E_FAIL, and the direct IRtdServer calls work without it.
RtdServer::RtdServer(vauto::IUnknown* outer) : Aggregatable(outer) {
  vcommon::DebugMsg("VolmoraRTD");
  Counts().ObjectMade();
  LoadTypeInfo();
}

RtdServer::~RtdServer() {
  vcommon::DebugMsg("~VolmoraRTD");
  // The worker may be inside a refresh of this table: it ends before the table goes.
  if (worker_.Running()) {
    // Covers a client that releases the object without having called ServerTerminate.
    worker_.Post(kQuit);
    worker_.Join();
  }
  // Counted out before the test below, which would otherwise still see this object and never find
  // zero.
  Counts().ObjectGone();
  // Without objects the library holds no connection of the core open.
  if (Counts().Objects() == 0) vcore::CloseOwnConnections();
}

void RtdServer::LoadTypeInfo() {
  const vauto::TypeLibrary* lib = nullptr;
  // Tries the registered library, version 1.0, and then the module's own file name, so an
  // unregistered copy can still supply the member table.
  if (vauto::Failed(vauto::LoadRegTypeLib(LIBID_RTDServerLib, 1, 0, &lib))) {
    vcommon::DebugMsg("Warning: TypeLib not registered.");
    if (vauto::Failed(vauto::LoadTypeLib(kModuleName, &lib))) {
      vcommon::DebugMsg("Warning: TypeLib couldn't be loaded.");
      return;
    }
  }
  type_info_ = lib->InfoOfGuid(vauto::IID_IRtdServer);
}

// ---- The inner unknown -------------------------------------------------------------------------

HRESULT RtdServer::NonDelegatingQueryInterface(const IID& iid, void** out) {
  vcommon::DebugMsg("VolmoraRTD::NonDelegatingQueryInterface->%s", InterfaceName(iid));
  if (out == nullptr) return vauto::E_POINTER;
  // IUnknown yields the inner unknown, the object's own identity. The other two yield the
  // IRtdServer pointer, whose reference calls are forwarded to the outer object; the AddRef below
  // goes through the returned pointer and so counts on the matching side.
  if (iid == vauto::IID_IUnknown) {
    *out = InnerUnknown();
  } else if (iid == vauto::IID_IDispatch || iid == vauto::IID_IRtdServer) {
    *out = static_cast<vauto::IRtdServer*>(this);
  } else {
    vcommon::DebugMsg("Unsupported Interface -- %s", vauto::GuidText(iid).c_str());
    *out = nullptr;
    return vauto::E_NOINTERFACE;
  }
  static_cast<vauto::IUnknown*>(*out)->AddRef();
  return vauto::S_OK;
}

uint32_t RtdServer::NonDelegatingAddRef() {
  vcommon::DebugMsg("VolmoraRTD::NonDelegatingAddRef");
  return Aggregatable::NonDelegatingAddRef();
}

uint32_t RtdServer::NonDelegatingRelease() {
  vcommon::DebugMsg("VolmoraRTD::NonDelegatingRelease");
  // The count is kept in a local, since no member may be touched once the object is gone.
  uint32_t n = Aggregatable::NonDelegatingRelease();  // the object is gone at 0
  vcommon::DebugMsg("%u", n);
  return n;
}

// ---- IDispatch ---------------------------------------------------------------------------------

HRESULT RtdServer::GetTypeInfoCount(uint32_t* count) {
  vcommon::DebugMsg("VolmoraRTD::GetTypeInfoCount");
  // The count of 0 tells callers that no type information can be fetched here, although names and
  // calls are still resolved through type_info_.
  if (count == nullptr) return vauto::E_POINTER;
  *count = 0;
  return vauto::S_OK;
}

HRESULT RtdServer::GetIDsOfNames(const std::string& name, vauto::DISPID* id) {
  vcommon::DebugMsg("VolmoraRTD::GetIDsOfNames");
  return type_info_ ? type_info_->GetIDsOfNames(name, id) : vauto::E_FAIL;
}

HRESULT RtdServer::Invoke(vauto::DISPID id, vauto::CallKind kind, const std::vector<Variant>& args, Variant* result,
                          vauto::ExcepInfo* info) {
  vcommon::DebugMsg("VolmoraRTD::Invoke");
  if (type_info_ == nullptr) return vauto::E_FAIL;
  // type_info_ describes IRtdServer, so the instance handed over has to be exactly that interface
  // pointer.
  return type_info_->Invoke(static_cast<vauto::IRtdServer*>(this), id, kind, args, result, info);
}

// ---- IRtdServer ---------------------------------------------------------------------------------

HRESULT RtdServer::ServerStart(vauto::IRTDUpdateEvent* callback, int32_t* result) {
  vcommon::DebugMsg("VolmoraRTD::ServerStart");
  if (callback == nullptr || result == nullptr) return vauto::E_POINTER;
  // A second start is refused with -1 and leaves the running worker and its callback alone.
  if (worker_.Running()) {
    *result = -1;
    return vauto::E_FAIL;
  }
  vauto::InterfaceStream* stream = nullptr;
  // The callback belongs to the caller's thread but is used from the worker, so it travels as a
  // marshalled stream that the worker receives at its start.
  HRESULT hr = vauto::MarshalInterThread(vauto::IID_IRTDUpdateEvent, callback, &stream);
  if (vauto::Failed(hr)) {
    *result = -1;
    return hr;
  }
  worker_id_ = worker_.Start(stream);
  *result = worker_id_;
  return hr;
}

HRESULT RtdServer::ConnectData(int32_t topic_id, std::shared_ptr<vauto::SafeArray>* strings,
                               vauto::VARIANT_BOOL* /*get_new_values*/, Variant* value) {
  vcommon::DebugMsg("VolmoraRTD::ConnectData");
  if (value == nullptr || strings == nullptr || *strings == nullptr) return vauto::E_POINTER;
  const vauto::SafeArray& array = **strings;
  if (array.Dims() != 1) return vauto::E_INVALIDARG;
  std::vector<std::string> topics;
  for (const Variant& item : array.Items()) {
    const Variant& v = item.Deref();
    // Items that are not strings are skipped rather than refused, so the strings after them move
    // up in topics.
    if (v.Type() != vauto::VT_BSTR) continue;
    // Upper case lets a formula with "oid=1204" read like one with "OID=1204".
    std::string text = vos::UpperAscii(std::string_view(v.Text()).substr(0, kTopicTextMax));
    topics.push_back(std::move(text));
  }
  uint32_t objid = 0;
  int view = 0;
  // Strings that cannot be read do not fail the call; the topic is added with object id 0.
  if (!vlinks::ReadRtdTopics(topics, &objid, &view)) objid = 0;
  // Held to the end of the method, because topic points to an entry of the table that the worker
  // also refreshes.
  std::lock_guard guard(table_.Lock());
  Topic* topic = table_.AddTopic(topic_id, objid, true);
  if (topic == nullptr) {
    vcommon::DebugMsg("VolmoraRTD::ConnectData: no room for topic %d", topic_id);
    return vauto::E_FAIL;
  }
  topic->view = view;
  // The refresh is only queued, so the value returned is the one the table holds now; a fresher
  // one comes with a later RefreshData.
  worker_.Post(kRefreshTable, &table_);
  *value = Variant::R8(table_.TopicValue(*topic));
  return vauto::S_OK;
}

HRESULT RtdServer::RefreshData(int32_t* topic_count, std::shared_ptr<vauto::SafeArray>* data) {
  vcommon::DebugMsg("VolmoraRTD::RefreshData");
  // *data must be null on entry, so an array the caller still holds is not replaced.
  if (topic_count == nullptr || data == nullptr || *data != nullptr) {
    vcommon::DebugMsg("   Bad pointer");
    return vauto::E_POINTER;
  }
  {
    std::lock_guard guard(table_.Lock());
    const auto n = static_cast<int32_t>(table_.TopicCount());
    // Two rows by n columns, ids in row 0 and values in row 1: three topics give 2 by 3. With no
    // topics the array is still made, which matters because the client takes a null one as a
    // failure.
    auto array = std::make_shared<vauto::SafeArray>(0, 2, 0, n);
    Topic t;
    for (int32_t i = 0; i < n && table_.TopicAt(static_cast<size_t>(i), &t); ++i) {
      array->At(0, i) = Variant::I4(t.topic_id);
      array->At(1, i) = Variant::R8(table_.TopicValue(t));
    }
    *topic_count = n;
    *data = std::move(array);
  }
  // Each fetch queues the next refresh, which keeps the cycle going; it is posted after the
  // table's lock is released.
  worker_.Post(kRefreshTable, &table_);
  return vauto::S_OK;
}

HRESULT RtdServer::DisconnectData(int32_t topic_id) {
  vcommon::DebugMsg("VolmoraRTD::DisconnectData");
  // An unknown id gets S_OK too, so the client can disconnect every formula even when connecting
  // stopped part way.
  table_.RemoveTopic(topic_id);
  return vauto::S_OK;
}

HRESULT RtdServer::Heartbeat(int32_t* result) {
  vcommon::DebugMsg("VolmoraRTD::Heartbeat");
  // Gives the worker's id while it runs, and -1 before ServerStart and after a ServerTerminate
  // that joined it.
  if (result == nullptr) return vauto::E_POINTER;
  *result = worker_id_;
  return vauto::S_OK;
}

HRESULT RtdServer::ServerTerminate() {
  vcommon::DebugMsg("VolmoraRTD::ServerTerminate");
  if (worker_.Running()) {
    worker_.Post(kDisconnectAndQuit);
    // The client's next step is to release the object: the worker is done before that.
    if (!worker_.IsWorkerThread()) {
      worker_.Join();
      worker_id_ = -1;
    }
  }
  return vauto::S_OK;
}

}  // namespace vrtd
