// The real-time-data interfaces of the spreadsheet world, with their published identifiers and
// method order: the server a sheet's RTD formulas read from, and the callback through which the
// server tells the sheet that new values wait. A client (a spreadsheet, or volmora-rtd here)
// creates the server by its ProgID, starts it with its callback, connects one topic per formula,
// fetches the new values with RefreshData after each UpdateNotify, and terminates the server
// before it releases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/com/dispatch.h"

namespace vauto {

inline constexpr IID IID_IRtdServer = GuidOf("{EC0E6191-DB51-11D3-8F3E-00C04F3651B8}");
inline constexpr IID IID_IRTDUpdateEvent = GuidOf("{A43788C1-D91B-11D3-8F39-00C04F3651B8}");

// The dispatch ids of the two interfaces' members.
enum RtdDispatchIds : DISPID {
  kDispServerStart = 10,
  kDispConnectData = 11,
  kDispRefreshData = 12,
  kDispDisconnectData = 13,
  kDispHeartbeat = 14,
  kDispServerTerminate = 15,
  kDispUpdateNotify = 10,
  kDispHeartbeatInterval = 11,
  kDispDisconnect = 12,
};

class IRTDUpdateEvent : public IDispatchObject {
 public:
  // New values wait: the client calls RefreshData (on a thread of its own choosing).
  virtual HRESULT UpdateNotify() = 0;
  virtual HRESULT get_HeartbeatInterval(int32_t* milliseconds) = 0;
  virtual HRESULT put_HeartbeatInterval(int32_t milliseconds) = 0;
  // The server ends its work.
  virtual HRESULT Disconnect() = 0;

 protected:
  ~IRTDUpdateEvent() override = default;
};

// The frame of a client's update callback: identity, a count that never frees the object (it
// lives with its client, which outlasts the server's use of it), the heartbeat interval kept, no
// late-bound members. A client adds UpdateNotify and Disconnect, both callable from the server's
// threads.
class RtdUpdateEventBase : public IRTDUpdateEvent {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IRTDUpdateEvent) {
      *out = static_cast<IRTDUpdateEvent*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(const std::string&, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, CallKind, const std::vector<Variant>&, Variant*, ExcepInfo*) override { return E_NOTIMPL; }
  HRESULT get_HeartbeatInterval(int32_t* ms) override {
    *ms = heartbeat_;
    return S_OK;
  }
  HRESULT put_HeartbeatInterval(int32_t ms) override {
    heartbeat_ = ms;
    return S_OK;
  }
  // The references others hold (1: none but the client's own).
  uint32_t References() const { return refs_; }
  int32_t HeartbeatInterval() const { return heartbeat_; }

 private:
  std::atomic<uint32_t> refs_{1};
  std::atomic<int32_t> heartbeat_{0};
};

class IRtdServer : public IDispatchObject {
 public:
  virtual HRESULT ServerStart(IRTDUpdateEvent* callback, int32_t* result) = 0;
  // `strings`: a one-dimensional array of the formula's topic texts.
  virtual HRESULT ConnectData(int32_t topic_id, std::shared_ptr<SafeArray>* strings, VARIANT_BOOL* get_new_values,
                              Variant* value) = 0;
  // `data` (empty on entry) gets an array of 2 x n: topic ids in row 0, values in row 1.
  virtual HRESULT RefreshData(int32_t* topic_count, std::shared_ptr<SafeArray>* data) = 0;
  virtual HRESULT DisconnectData(int32_t topic_id) = 0;
  virtual HRESULT Heartbeat(int32_t* result) = 0;
  virtual HRESULT ServerTerminate() = 0;

 protected:
  ~IRtdServer() override = default;
};

}  // namespace vauto
