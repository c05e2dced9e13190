// Settings of the line bridges and the peer check of GATE's socket side.
#include "host/gate/gate_settings.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

std::string BridgeSetting(const char* name, const char* fallback) {
  auto v = vcore::StoredSetting(name);
  return v && v->type == vos::RegValue::kText ? v->text : fallback;
}

int BridgeSettingInt(const char* name, int fallback, int low, int high) {
  auto v = vcore::StoredSetting(name);
  // An absent setting falls back silently; only a stored but unusable value is logged.
  if (!v) return fallback;
  long long n = 0;
  if (v->type == vos::RegValue::kDword) {
    n = v->dword;
  } else if (v->type == vos::RegValue::kText) {
    char* end = nullptr;
    errno = 0;
    n = std::strtoll(v->text.c_str(), &end, 10);
    // Overflow, text without digits and trailing characters all become low - 1, so the range check
    // below rejects them with the same message: "12x" with low 0 gives -1. The long long keeps low
    // - 1 from overflowing even for the smallest int.
    if (errno != 0 || end == v->text.c_str() || *end != '\0') n = static_cast<long long>(low) - 1;
  } else {
    n = static_cast<long long>(low) - 1;
  }
  if (n < low || n > high) {
    DebugMsg("setting %s is not a number from %d to %d: %d is used", name, low, high, fallback);
    return fallback;
  }
  return static_cast<int>(n);
}

bool PeerAllowed(const std::string& allow, const char* peer) {
  std::istringstream items(allow);
  for (std::string item; items >> item;) {
    if (item == "*" || item == peer) return true;
  }
  return false;
}

}  // namespace vhost
