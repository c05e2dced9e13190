// The library's exports: the class factory of VolmoraCOM, whether the library may be unloaded,
// self-registration (the class's keys as the registry script writes them, and the type library)
// and its member tables.
#include <string>

#include "platform/com/activation.h"
#include "platform/com/registry.h"
#include "servers/VolmoraX/volmora_com.h"

namespace vx {
namespace {

const char kClassKey[] = "CLSID\\{8B4DEB34-1D7F-4154-BECC-23028971C8D1}";
const char kClsid[] = "{8B4DEB34-1D7F-4154-BECC-23028971C8D1}";

// The registry script: keys with their default values ("" with `no_value`: a key without one)
// and named values; the module's path stands for "%MODULE%".
struct Row {
  std::string key;
  std::string name;
  std::string value;
  bool no_value = false;
};

std::vector<Row> ScriptRows(const std::string& module) {
  const std::string cls = kClassKey;
  return {
      {"VolmoraX.VolmoraCOM.1", "", "VolmoraCOM Class"},
      {"VolmoraX.VolmoraCOM.1\\CLSID", "", kClsid},
      {"VolmoraX.VolmoraCOM", "", "VolmoraCOM Class"},
      {"VolmoraX.VolmoraCOM\\CLSID", "", kClsid},
      {"VolmoraX.VolmoraCOM\\CurVer", "", "VolmoraX.VolmoraCOM.1"},
      {cls, "", "VolmoraCOM Class"},
      {cls + "\\ProgID", "", "VolmoraX.VolmoraCOM.1"},
      {cls + "\\VersionIndependentProgID", "", "VolmoraX.VolmoraCOM"},
      {cls + "\\Programmable", "", "", true},
      {cls + "\\InprocServer32", "", module},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {cls + "\\TypeLib", "", "{104EB527-AF23-42AE-B729-864F9A3A4DF7}"},
  };
}

}  // namespace
}  // namespace vx

using vauto::HRESULT;

#define VOLMORA_EXPORT extern "C" __attribute__((visibility("default")))

VOLMORA_EXPORT HRESULT DllUnregisterServer() {
  // The ProgID keys and the class's key go whole; the CLSID key above them stays.
  bool ok = true;
  for (const char* key : {"VolmoraX.VolmoraCOM.1", "VolmoraX.VolmoraCOM", vx::kClassKey}) {
    ok = vauto::DeleteClassKey(key) && ok;
  }
  ok = vauto::UnRegisterTypeLib(vx::VolmoraxTypeLibrary()) == vauto::S_OK && ok;
  return ok ? vauto::S_OK : vauto::S_FALSE;
}

VOLMORA_EXPORT HRESULT DllRegisterServer() {
  const std::string path = vauto::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
  bool ok = !path.empty();
  for (const auto& row : vx::ScriptRows(path)) {
    if (!ok) break;
    ok = row.no_value ? vauto::CreateClassKey(row.key) : vauto::SetClassValue(row.key, row.name, row.value);
  }
  ok = ok && vauto::RegisterTypeLib(vx::VolmoraxTypeLibrary(), path) == vauto::S_OK;
  if (ok) return vauto::S_OK;
  DllUnregisterServer();
  return vauto::SELFREG_E_CLASS;
}

VOLMORA_EXPORT HRESULT DllCanUnloadNow() { return vx::Counts().CanUnloadNow(); }

VOLMORA_EXPORT HRESULT DllGetClassObject(const vauto::CLSID& clsid, const vauto::IID& iid, void** out) {
  return vauto::GetClassObjectOf<vx::VolmoraCOMFactory>(vx::CLSID_VolmoraCOM, clsid, iid, out,
                                                      vauto::CLASS_E_CLASSNOTAVAILABLE, &vx::Counts(),
                                                      vauto::CLASS_E_NOAGGREGATION);
}

VOLMORA_EXPORT const vauto::TypeLibrary* VautoTypeLibrary() { return &vx::VolmoraxTypeLibrary(); }
