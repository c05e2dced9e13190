// Fuzz target: VolmoraOPC's class socket. What a client of the installation's group sends (the
// records of platform/com/tests/fuzz_peer.h on the server side) reaches the item server's client
// objects over the program's driver, which publishes the items of a small configuration: browsing,
// groups, items, reads, writes, properties and callbacks with whatever values and arrays came.
// When the connection has ended, no client object and no group of it may be left.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/com/opc/opc_internal.h"
#include "platform/com/opc/opc_toolkit.h"
#include "platform/com/tests/fuzz_peer.h"
#include "servers/VolmoraOPC/opc_items.h"
#include "servers/VolmoraOPC/opc_program.h"
#include "tests/support/fuzz_home.h"

namespace {

// One client object per CreateInstance, as the program's factory makes them.
class Factory final : public vauto::IClassFactory {
 public:
  explicit Factory(vopc::loService service) : service_(service) {}
  vauto::HRESULT QueryInterface(const vauto::IID& iid, void** out) override {
    *out = iid == vauto::IID_IUnknown || iid == vauto::IID_IClassFactory ? static_cast<vauto::IClassFactory*>(this)
                                                                          : nullptr;
    return *out ? vauto::S_OK : vauto::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  vauto::HRESULT CreateInstance(vauto::IUnknown* outer, const vauto::IID& iid, void** out) override {
    if (outer != nullptr) return vauto::CLASS_E_NOAGGREGATION;
    static const vopc::loVendorInfo vendor{1, 0, 266, 0, "Volmora OPC Server"};
    vauto::IUnknown* client = nullptr;
    if (vopc::loClientCreate(service_, &client, 0, &vendor, nullptr, nullptr) != 0) return vauto::E_OUTOFMEMORY;
    const vauto::HRESULT hr = client->QueryInterface(iid, out);
    if (vauto::Succeeded(hr)) vopc::loSetState(service_, client, 1, 1, "Finished by client");
    client->Release();
    return hr;
  }
  vauto::HRESULT LockServer(bool) override { return vauto::S_OK; }

 private:
  vopc::loService service_;
};

vopc::loService Service() {
  testing_support::FuzzInstallation();
  static auto* driver = new vopcserver::OpcDriver;  // its service threads run until the end
  if (driver->Init(0) != 0) __builtin_trap();
  return driver->Service();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vopc::loService service = Service();
  static Factory factory(service);
  vauto::fuzzpeer::ServeRecords(vauto::fuzzpeer::Records(data, size), &factory, vopcserver::kOpcClsid);
  std::lock_guard lock(service->mu);
  if (!service->clients.empty() || !service->groups.empty()) __builtin_trap();
  return 0;
}
