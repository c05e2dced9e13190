// RgGet over the installation's key store, with the folder defaults of an installation.

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <cstring>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"
#include "platform/os/installation.h"

using namespace vcommon;

namespace vcore {
namespace {

// Reads and writes the settings in the installation's key store, for the core through typed
// helpers and for other callers through RgGet's untyped buffer. Lookups go through StoredSetting,
// and each reader applies its own fallback when a value is absent or of the wrong type. The data
// folder is the base for the log path and for the default pattern and web folders, so storing
// "DataPath" moves those too. Slashes are unified in DataPath() alone; RgGet hands out a stored
// text as it is.
std::string Folder(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Defaults of the folder settings; nothing for other names.
std::optional<std::string> DefaultFolder(std::string_view name) {
  // Names the home folder directly, since RgGet asks for a default only after finding no stored
  // value.
  if (vos::EqualNoCase(name, "DataPath")) return vos::VolmoraHome();
  if (vos::EqualNoCase(name, "PattPath")) return DataPath() + "/Patterns";
  if (vos::EqualNoCase(name, "WebRoot")) return DataPath() + "/WebRoot";
  return std::nullopt;
}

}  // namespace

std::optional<vos::RegValue> StoredSetting(std::string_view name) {
  return vos::InstallationKeyStore().Get(kSettingsKey, name);
}

long long PositiveSetting(std::string_view name, long long fallback, long long most) {
  auto v = StoredSetting(name);
  if (!v) return fallback;
  long long n = 0;
  if (v->type == vos::RegValue::kDword) {
    n = static_cast<long long>(v->dword);
  } else if (v->type == vos::RegValue::kText) {
    char* end = nullptr;
    // strtoll reports overflow through errno and never clears it, so an old error would otherwise
    // spoil a good number.
    errno = 0;
    n = std::strtoll(v->text.c_str(), &end, 10);
    // No digits or an overflow count as 0 and so lead to the fallback. Trailing text is ignored:
    // "20 MB" reads as 20.
    if (errno != 0 || end == v->text.c_str()) n = 0;
  }
  // The limit applies to the stored number; the fallback is returned uncapped.
  return n > 0 ? std::min(n, most) : fallback;
}

std::string ListenSocket(std::string_view name, std::string_view fallback) {
  auto v = StoredSetting(name);
  std::string address(v && v->type == vos::RegValue::kText ? std::string_view(v->text) : fallback);
  // The result starts with "*": ":80" becomes "*:80", and both an empty address and "*" give "*".
  return address == "*" ? "*" : "*" + address;
}

std::string DataPath() {
  auto v = StoredSetting("DataPath");
  if (v && v->type == vos::RegValue::kText && !v->text.empty()) return Folder(v->text);
  return vos::VolmoraHome();
}

std::string OperatorLogPath() { return DataPath() + "/Logs/volmora.log"; }

}  // namespace vcore

int RgGet(const char* name, void* buffer, int size) {
  if (name == nullptr || buffer == nullptr) return 0;
  // Size -1 turns the call into a write: the buffer is then read as a zero-terminated text and
  // stored as text, even for a number, which PositiveSetting accepts.
  if (size == -1) {
    auto store = vos::InstallationKeyStore();
    if (store.Set(vcore::kSettingsKey, name, vos::RegValue::Text(static_cast<const char*>(buffer)))) {
      return 1;
    }
    DebugMsg("RgGet(%s): %s", name, store.LastError().c_str());
    return 0;
  }
  if (size <= 0) return 0;
  auto value = vcore::StoredSetting(name);
  if (!value) {
    auto folder = vcore::DefaultFolder(name);
    if (!folder) return 0;
    value = vos::RegValue::Text(*folder);
  }
  auto* out = static_cast<char*>(buffer);
  auto cap = static_cast<size_t>(size);
  switch (value->type) {
    case vos::RegValue::kText:
      // Equal length is already too long, because the terminator needs a byte. A value that does
      // not fit is never cut; the buffer stays untouched.
      if (value->text.size() >= cap) {
        DebugMsg("RgGet(%s): the value of %zu bytes does not fit %d bytes", name,
                 value->text.size(), size);
        return 0;
      }
      std::memcpy(out, value->text.c_str(), value->text.size() + 1);
      return 1;
    case vos::RegValue::kDword:
      // A number is handed out as its four raw bytes, not as decimal text.
      if (cap < sizeof(uint32_t)) return 0;
      std::memcpy(out, &value->dword, sizeof(uint32_t));
      return 1;
    case vos::RegValue::kMultiText: {
      // The list ends with an extra zero byte: "ab" and "c" need 3 + 2 + 1 = 6 bytes, and an empty
      // list needs 1.
      size_t need = 1;
      for (const auto& item : value->items) need += item.size() + 1;
      if (need > cap) {
        DebugMsg("RgGet(%s): the list of %zu bytes does not fit %d bytes", name, need, size);
        return 0;
      }
      for (const auto& item : value->items) {
        std::memcpy(out, item.c_str(), item.size() + 1);
        out += item.size() + 1;
      }
      *out = '\0';
      return 1;
    }
  }
  return 0;
}
