// The VolmoraRTD object and its class factory: the real-time-data server a spreadsheet's RTD
// formulas read current parameter values from. The object is ready to be aggregated (its inner
// unknown answers for it; its interfaces forward to the outer object), answers IRtdServer and
// IDispatch (through the RTDServerLib member table when that can be loaded), and owns its topic
// table and worker thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>

#include "platform/com/object.h"
#include "platform/com/rtd.h"
#include "servers/VolmoraRTD/rtd_worker.h"
#include "servers/VolmoraRTD/topic_table.h"

namespace vrtd {

inline constexpr vauto::CLSID CLSID_VolmoraRTD = vauto::GuidOf("{8D2EEA35-CBEB-49B1-8F3E-68C8F50F38D8}");
inline constexpr vauto::Guid LIBID_RTDServerLib = vauto::GuidOf("{0DD8CA71-1832-406A-BCFF-192089D7109A}");
inline constexpr const char* kProgId = "VolmoraRTD";
// The file name the library looks itself up by.
inline constexpr const char* kModuleName = "VolmoraRTD.so";

// The module's object and lock counts.
inline vauto::ServerCounts& Counts() { return vauto::ModuleCounts(); }
// RTDServerLib: the member tables of IRtdServer and IRTDUpdateEvent.
const vauto::TypeLibrary& RtdTypeLibrary();

class RtdServer final : public vauto::Aggregatable, public vauto::IRtdServer {
 public:
  // A new object for `outer` (nullptr: not aggregated), count 0.
  explicit RtdServer(vauto::IUnknown* outer);

  // The inner unknown (the object's own identity).
  vauto::HRESULT NonDelegatingQueryInterface(const vauto::IID& iid, void** out) override;
  uint32_t NonDelegatingAddRef() override;
  uint32_t NonDelegatingRelease() override;

  // IUnknown of the interfaces: forwarded to the outer object.
  VAUTO_FORWARD_UNKNOWN()
  // IDispatch.
  vauto::HRESULT GetTypeInfoCount(uint32_t* count) override;
  vauto::HRESULT GetIDsOfNames(const std::string& name, vauto::DISPID* id) override;
  vauto::HRESULT Invoke(vauto::DISPID id, vauto::CallKind kind, const std::vector<vauto::Variant>& args,
                 vauto::Variant* result, vauto::ExcepInfo* info) override;
  // IRtdServer.
  vauto::HRESULT ServerStart(vauto::IRTDUpdateEvent* callback, int32_t* result) override;
  vauto::HRESULT ConnectData(int32_t topic_id, std::shared_ptr<vauto::SafeArray>* strings,
                      vauto::VARIANT_BOOL* get_new_values, vauto::Variant* value) override;
  vauto::HRESULT RefreshData(int32_t* topic_count, std::shared_ptr<vauto::SafeArray>* data) override;
  vauto::HRESULT DisconnectData(int32_t topic_id) override;
  vauto::HRESULT Heartbeat(int32_t* result) override;
  vauto::HRESULT ServerTerminate() override;

 private:
  ~RtdServer() override;
  void LoadTypeInfo();

  const vauto::TypeInfo* type_info_ = nullptr;
  std::atomic<pid_t> worker_id_{-1};
  TopicTable table_;
  RtdWorker worker_;
};

using RtdClassFactory = vauto::ClassFactoryOf<RtdServer>;

}  // namespace vrtd
