// The drivers by device type (with the names of the types), the texts of the session results and the merged settings of a
// device (see driver.h).
#include <cstdlib>
#include <string>

#include "common/base/keyval.h"
#include "platform/core/drivers/driver.h"

using namespace vcommon;

namespace vcore::drv {

// Looks up the driver of a device type in a static table, gives result codes their texts, and
// keeps driver settings as a map from key to text. Settings::Add merges one text after another
// into the map, so the order of the calls decides which value holds. Text and Int read the map
// afterwards and give a fallback for a missing key.
const std::vector<DriverType>& DriverTypes() {
  static const std::vector<DriverType> types = {
      {kTypeSimulator, "Симулятор счётчика", Simulator},
      {kTypeIec62056, "Счётчик МЭК 62056-21 (режим C)", Iec62056Readout}};
  return types;
}

// Null when the table has no such type, so the caller must test the pointer before using it.
const Driver* DriverForType(int type) {
  for (const DriverType& t : DriverTypes()) {
    if (t.type == type) return &t.driver();
  }
  return nullptr;
}

const char* ResultText(int code) {
  // Zero and positive codes count as success, so only negative ones reach the switch.
  if (code >= 0) return "NO ERROR";
  switch (code) {
    case kErrNoLink: return "no such device-driver link";
    case kErrNoConnection: return "no such connection";
    case kErrDatabase: return "the configuration or the archive cannot be read or written";
    case kErrBusy: return "a request of the link is running";
    case kErrCommand: return "unknown command";
    case kErrArgument: return "bad argument";
    case kErrNoDevice: return "the device is not one of the connection";
    case kErrServer: return "device sessions run on this server only";
    case kErrNoDriver: return "no driver for the device's type";
    case kErrTooMany: return "too many device-driver links open";
    case kErrLineOpen: return "the line cannot be opened";
    case kErrLineDown: return "the line went down";
    case kErrNoAnswer: return "the device does not answer";
    case kErrChecksum: return "the device's answer has a bad check character";
    case kErrAnswer: return "the device's answer makes no sense";
    case kErrAborted: return "the session was stopped";
    case kErrTimeLimit: return "the session's time limit has passed";
    case kErrClock: return "the device did not take the clock setting";
    default: return "unknown error";
  }
}

bool Settings::Add(std::string_view text) {
  constexpr size_t kMaxItems = 64;
  std::string copy(text.substr(0, 4096));
  keyval items[kMaxItems + 1];
  int n = Syntax(copy.data(), items, kMaxItems + 1);
  // A key given again replaces its earlier value. The loop runs whatever Syntax returned, so false
  // does not mean that nothing was stored.
  for (int i = 0; items[i].key != nullptr; ++i) items_[items[i].key] = items[i].val;
  return n >= 0;
}

std::string Settings::Text(const std::string& key, const std::string& fallback) const {
  std::string upper = key;
  // Add keeps the keys as Syntax delivers them, while the lookup asks for upper case: 'r' (114) -
  // 32 is 'R' (82).
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  auto it = items_.find(upper);
  return it != items_.end() ? it->second : fallback;
}

// A text that is no whole number gives the fallback, but a number out of range moves to the nearer
// bound: with lo 0 and hi 3660, "5000" gives 3660 and "62d" the fallback.
long Settings::Int(const std::string& key, long fallback, long lo, long hi) const {
  std::string v = Text(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (*end != '\0') return fallback;
  return n < lo ? lo : n > hi ? hi : n;
}

}  // namespace vcore::drv
