// The class registrations of an installation: the keys that the automation world keeps below
// HKEY_CLASSES_ROOT ("<ProgID>\CLSID", "CLSID\{...}\InprocServer32", "TypeLib\{...}\1.0\0\win32",
// ...) live in the installation's key store under the key "HKEY_CLASSES_ROOT"; a key's default
// value is its value of the empty name. Key names compare without regard to ASCII case, so an
// identifier registered in lower-case letters is found by its upper-case text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace vauto {

inline constexpr const char* kClassesRoot = "HKEY_CLASSES_ROOT";

// Sets the default value of the key (made with its parents); false when the store cannot be
// written (*error says why).
bool SetClassKey(std::string_view key, std::string_view value, std::string* error = nullptr);
// Makes the key (and its parents) without giving it a value.
bool CreateClassKey(std::string_view key, std::string* error = nullptr);
// Sets a named value of the key.
bool SetClassValue(std::string_view key, std::string_view name, std::string_view value,
                   std::string* error = nullptr);
// Deletes the key and what lies below it; false when it does not exist or the store cannot be
// written.
bool DeleteClassKey(std::string_view key);
bool ClassKeyExists(std::string_view key);
// The default (or a named) value of the key, or nothing when the key or value is absent.
std::optional<std::string> ClassKeyValue(std::string_view key, std::string_view name = "");

// The class of a ProgID: its key "CLSID", else through "CurVer" (one step). Nothing when the
// ProgID is not registered or names no identifier.
std::optional<CLSID> ClassOfProgId(std::string_view prog_id);

}  // namespace vauto
