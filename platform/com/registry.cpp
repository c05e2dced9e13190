// Class registrations in the installation's key store.
#include "platform/com/registry.h"

#include "platform/os/keystore.h"

namespace vauto {
namespace {

// The key "App\CLSID" becomes "HKEY_CLASSES_ROOT\App\CLSID".
std::string Full(std::string_view key) { return std::string(kClassesRoot) + "\\" + std::string(key); }

// Makes the keys above `full`, as the automation world's registry has them.
bool MakeParents(vos::KeyStore& store, const std::string& full) {
  bool ok = true;
  // The search starts behind the root and its separator and stops at each further one. For
  // "HKEY_CLASSES_ROOT\A\B\C" it makes A and then A\B; C itself is left to the caller. The first
  // failure ends the loop.
  for (size_t at = full.find('\\', std::string_view(kClassesRoot).size() + 1); ok && at != std::string::npos;
       at = full.find('\\', at + 1)) {
    const std::string above = full.substr(0, at);
    if (!store.KeyExists(above)) ok = store.CreateKey(above);
  }
  return ok;
}

}  // namespace

bool SetClassValue(std::string_view key, std::string_view name, std::string_view value, std::string* error) {
  vos::KeyStore store = vos::InstallationKeyStore();
  const std::string full = Full(key);
  // The value is not tried when a parent could not be made, so LastError still tells of the step
  // that failed.
  if (MakeParents(store, full) && store.Set(full, name, vos::RegValue::Text(value))) return true;
  if (error) *error = store.LastError();
  return false;
}

bool CreateClassKey(std::string_view key, std::string* error) {
  vos::KeyStore store = vos::InstallationKeyStore();
  const std::string full = Full(key);
  if (MakeParents(store, full) && store.CreateKey(full)) return true;
  if (error) *error = store.LastError();
  return false;
}

bool SetClassKey(std::string_view key, std::string_view value, std::string* error) {
  return SetClassValue(key, "", value, error);
}

bool ClassKeyExists(std::string_view key) { return vos::InstallationKeyStore().KeyExists(Full(key)); }

bool DeleteClassKey(std::string_view key) {
  vos::KeyStore store = vos::InstallationKeyStore();
  return store.KeyExists(Full(key)) && store.DeleteKey(Full(key));
}

std::optional<std::string> ClassKeyValue(std::string_view key, std::string_view name) {
  auto v = vos::InstallationKeyStore().Get(Full(key), name);
  // A value of another type than text counts as absent.
  if (!v || v->type != vos::RegValue::kText) return std::nullopt;
  return v->text;
}

std::optional<CLSID> ClassOfProgId(std::string_view prog_id) {
  // A separator in the name would lead to a key below some other class, so such a name is refused,
  // as is one taken from "CurVer" further down.
  if (prog_id.empty() || prog_id.find('\\') != std::string_view::npos) return std::nullopt;
  std::string id(prog_id);
  // The first round looks at the name itself, the second at the one its "CurVer" gives: "App" with
  // "CurVer" set to "App.2" ends at "App.2\CLSID". A "CLSID" that is present decides the result,
  // even if it holds no identifier.
  for (int step = 0; step < 2; ++step) {
    if (auto clsid = ClassKeyValue(id + "\\CLSID")) return ParseGuid(*clsid);
    auto current = ClassKeyValue(id + "\\CurVer");
    if (!current || current->empty() || current->find('\\') != std::string::npos) return std::nullopt;
    id = *current;
  }
  return std::nullopt;
}

}  // namespace vauto
