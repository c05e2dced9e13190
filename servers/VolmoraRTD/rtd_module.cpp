// The library's exports: self-registration under the class's keys, the class factory, whether
// the library may be unloaded, and its member tables (RTDServerLib).
#include <iterator>
#include <new>
#include <string>

#include "common/base/thread_log.h"
#include "platform/com/activation.h"
#include "platform/com/registry.h"
#include "servers/VolmoraRTD/rtd_server.h"

namespace vrtd {
namespace {

// The registration rows in the order they are written: key and default value ("" stands for the
// library's full path).
struct Row {
  const char* key;
  const char* value;
};
// Parent keys stand before their subkeys. Registration walks the rows forwards and so builds from
// the top down, while removal walks them backwards and takes subkeys before parents; new rows must
// keep this order.
constexpr Row kRows[] = {
    {"VolmoraRTD", "VolmoraRTD"},
    {"VolmoraRTD\\CLSID", "{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}"},
    {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}", "VolmoraRTD"},
    {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}\\InprocServer32", ""},
    {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}\\ProgId", "VolmoraRTD"},
    {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}\\TypeLib", "{0DD8CA71-1832-406a-BCFF-192089D7109A}"},
    {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}", "VolmoraRTD"},
    {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0", "VolmoraRTD"},
    {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0\\0", "win32"},
    {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0\\0\\Win32", ""},
    {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0\\FLAGS", "0"},
};

}  // namespace
}  // namespace vrtd

using vauto::HRESULT;

// C linkage keeps the names unmangled so that a loader can find them by name, and default
// visibility exports them even where the build hides symbols.
#define VOLMORA_EXPORT extern "C" __attribute__((visibility("default")))

VOLMORA_EXPORT HRESULT DllUnregisterServer() {
  bool all = true;
  // The delete stands left of &&, so a failed row does not stop the rest from being removed.
  for (size_t i = std::size(vrtd::kRows); i-- > 0;) all = vauto::DeleteClassKey(vrtd::kRows[i].key) && all;
  // S_FALSE is still a success code in COM, so a caller that tests only for failure does not
  // notice a partial removal.
  return all ? vauto::S_OK : vauto::S_FALSE;
}

VOLMORA_EXPORT HRESULT DllRegisterServer() {
  // The address of a function in this library identifies the module whose path is wanted.
  const std::string path = vauto::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
  for (const auto& row : vrtd::kRows) {
    if (path.empty() || !vauto::SetClassKey(row.key, row.value[0] != '\0' ? row.value : path)) {
      // A failure part way removes every row, including those an earlier registration had left.
      DllUnregisterServer();
      return vauto::SELFREG_E_CLASS;
    }
  }
  return vauto::S_OK;
}

VOLMORA_EXPORT HRESULT DllCanUnloadNow() { return vrtd::Counts().CanUnloadNow(); }

// The counts passed along are the ones DllCanUnloadNow reads.
VOLMORA_EXPORT HRESULT DllGetClassObject(const vauto::CLSID& clsid, const vauto::IID& iid, void** out) {
  vcommon::DebugMsg("DLLGetClassObject");
  return vauto::GetClassObjectOf<vrtd::RtdClassFactory>(vrtd::CLSID_VolmoraRTD, clsid, iid, out, vauto::E_FAIL,
                                                       &vrtd::Counts(), vauto::E_INVALIDARG, "VolmoraRTDClassFactory");
}

VOLMORA_EXPORT const vauto::TypeLibrary* VautoTypeLibrary() { return &vrtd::RtdTypeLibrary(); }
