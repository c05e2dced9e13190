// Inside the toolkit: the client object (one per client of the server) and its groups, as the
// automation objects the clients call (opc_toolkit.h lists their members).
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/com/opc/opc_internal.h"

namespace vopc {

class ClientObject final : public vauto::AutomationObject {
 public:
  ClientObject(loService service, const loVendorInfo& vendor, loReleaseProc release, void* arg);
  // loSetState: the state, a shutdown request, a disconnection.
  void SetState(int state);
  void RequestShutdown(const std::string& reason);
  void Disconnect();
  // The service is going: the client is cut off and no longer names it.
  void Forget();

 protected:
  ~ClientObject() override;
  const std::vector<std::string>& Members() const override;
  Variant Call(const std::string& member, vauto::CallKind kind, const std::vector<Variant>& args) override;

 private:
  loService service_;
  loVendorInfo vendor_;
  std::string vendor_text_;
  loReleaseProc release_;
  void* arg_;
  std::atomic<int> state_{OPC_STATUS_RUNNING};
  std::atomic<bool> disconnected_{false};
  std::mutex mu_;
  std::shared_ptr<vauto::IDispatch> shutdown_;
  std::vector<GroupObject*> groups_;  // alive groups (each removes itself)
  friend class GroupObject;
};

class GroupObject final : public vauto::AutomationObject {
 public:
  GroupObject(loService service, ClientObject* client, std::string name, bool active, unsigned rate);
  // Under the service's lock: whether a notice is due now (changes, an advise, the rate
  // passed), with what it names taken out; `next` is lowered to when it is due next.
  bool TakeDue(std::chrono::steady_clock::time_point now, std::vector<loTagId>* tis,
               std::vector<vauto::VarType>* types, std::shared_ptr<vauto::IDispatch>* callback,
               std::chrono::steady_clock::time_point* next);
  // The notice itself (no lock held).
  void Deliver(const std::vector<loTagId>& tis, const std::vector<loTagValue>& values,
               const std::shared_ptr<vauto::IDispatch>& callback);
  // The client is cut off: the group stops and lets go of its callback.
  void Stop();
  const std::string& Name() const { return name_; }

 protected:
  ~GroupObject() override;
  const std::vector<std::string>& Members() const override;
  Variant Call(const std::string& member, vauto::CallKind kind, const std::vector<Variant>& args) override;

 private:
  struct Item {
    loTagId ti;
    vauto::VarType type;  // requested (0: the item's own)
    uint64_t sent = 0;    // the tag's change last told
  };
  void SetActive(bool active);
  std::vector<loTagId> Tags() const;

  loService service_;
  ClientObject* client_;  // held by a reference of the group
  std::string name_;
  bool active_;
  unsigned rate_;
  std::atomic<bool> stopped_{false};
  std::vector<Item> items_;  // under the service's lock
  std::shared_ptr<vauto::IDispatch> callback_;
  std::chrono::steady_clock::time_point last_{};
};

using vauto::ArrayItems;
using vauto::ArrayOf;

}  // namespace vopc
