// The core's settings as the core itself reads them (see RgGet in volmora.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os/keystore.h"

namespace vcore {

// The key of the core's settings in the installation's key store.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Volmora";

// A stored setting, or nothing when it is absent.
std::optional<vos::RegValue> StoredSetting(std::string_view name);

// A number setting (a dword, or a decimal text): its value when it is stored and above 0 (at
// most `most`), else `fallback`.
long long PositiveSetting(std::string_view name, long long fallback, long long most = 1LL << 50);

// The data folder: the setting "DataPath" with '\' turned to '/', else the installation folder.
std::string DataPath();

// "<DataPath>/Logs/volmora.log".
std::string OperatorLogPath();

}  // namespace vcore
