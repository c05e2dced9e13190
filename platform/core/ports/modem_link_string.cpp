// Link strings of the communications library for the ports of the configured modems. The values
// come from the configuration and from the callers (a number to dial): a value that would add or
// change items of the link string is refused, not passed on.
#include <cstring>
#include <string>
#include <string_view>

#include "common/base/thread_log.h"
#include "platform/core/ports/port_locks.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

// The buffer behind `link` must hold 512 bytes: up to 511 characters and the terminating zero.
// ATModemStr is not told its size.
constexpr size_t kLinkMax = 511;
constexpr size_t kPhoneMax = 40;

// A slash starts a new item, so a frame of 8N1/DEV:/x would add one. Bytes are read as unsigned
// because a signed char of 0x80 or above would be negative and fail the 0x20 test. Empty text
// passes; the callers decide what it means.
bool Plain(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  return true;
}

// Lists what may pass, not what may not: 555;ATH fails at the semicolon, and a slash is not in the
// list either, so the number needs no call of Plain.
bool Dialable(std::string_view phone) {
  if (phone.empty() || phone.size() > kPhoneMax) return false;
  for (char c : phone)
    if (!(c >= '0' && c <= '9') && std::string_view("*#+,-PTWptw!@").find(c) == std::string_view::npos)
      return false;
  return true;
}

// The line of one modem, or "" with the reason in `why`.
std::string Line(const ModemRecord& m, const char* second, std::string* why) {
  std::string frame(vos::Trim(m.Frame));
  if (!Plain(frame)) {
    *why = "the frame of modem " + std::to_string(m.ModId) + " cannot go into a link string";
    return {};
  }
  std::string serial = "ASYNC/COM:" + std::to_string(m.Port);
  // A speed of 0 leaves the item out: COM7 then gives just ASYNC/COM:7.
  if (m.Speed > 0) serial += "/SPEED:" + std::to_string(m.Speed);
  if (!frame.empty()) serial += "/FRAME:" + frame;
  switch (m.UsageType) {
    case 'M': {
      std::string_view phone = second != nullptr ? second : "";
      if (!Dialable(phone)) {
        *why = "no number to dial for modem " + std::to_string(m.ModId) +
               " (1 to 40 digits and * # + , - P T W ! @)";
        return {};
      }
      std::string init(vos::Trim(m.InitStr));
      if (!Plain(init)) {
        *why = "the initialisation of modem " + std::to_string(m.ModId) + " cannot go into a link string";
        return {};
      }
      // Any Mode but P gives T: 555 on COM6 at 9600 becomes ATMODEM:T555/ASYNC/COM:6/SPEED:9600.
      std::string line = "ATMODEM:" + std::string(m.Mode == 'P' ? "P" : "T") + std::string(phone) + "/" + serial;
      if (!init.empty()) line += "/INIT:" + init;
      return line;
    }
    case 'N':
      return serial;
    case 'G': {
      // The provider an SMS link reaches through the modem (a number to dial, or host:port).
      std::string_view box = second != nullptr ? second : "";
      if (box.empty()) return serial;
      if (!Plain(box) || box.size() > 63) {
        *why = "the SMS centre '" + std::string(box.substr(0, 64)) + "' cannot go into a link string";
        return {};
      }
      return serial + "/SMSC:" + std::string(box);
    }
    case 'L': {
      std::string host(vos::Trim(m.InitStr));
      // A leading * would make the link listen instead of connect; it is tested after trimming, so
      // blanks cannot hide it.
      if (!Plain(host) || host[0] == '*') {
        *why = "the address of modem " + std::to_string(m.ModId) + " cannot go into a link string";
        return {};
      }
      return "TCP:" + std::to_string(m.Port) + "/SOCKET:" + host;
    }
    // ATModemStr does not get here, as PortOf accepts only N, M, G and L; a kind added there needs
    // its case here.
    default:
      *why = "modem " + std::to_string(m.ModId) + " has no line here";
      return {};
  }
}

}  // namespace

int ATModemStr(char* link, const char* first, const char* second, const ModemRecord* modems, int port) {
  if (link == nullptr) return 0;
  link[0] = '\0';
  if (modems == nullptr) return 0;
  // Stands if no candidate has this port; Line overwrites it when it refuses a modem.
  std::string why = "port " + std::to_string(port) + " is not one of modem " + std::to_string(modems->ModId);
  std::string text;
  for (const ModemRecord& m : vcore::PortCandidates(*modems)) {
    int p;
    std::string name;
    // Finds the pool member whose port was allocated: with members on COM3 and COM6, port 6 skips
    // the first.
    if (!vcore::PortOf(m, &p, &name) || p != port) continue;
    std::string line = Line(m, second, &why);
    if (line.empty()) break;
    std::string prefix = first != nullptr ? first : "";
    // WAIT:30 becomes WAIT:30/, while a prefix that ends in a slash stays as it is.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    text = prefix + line;
    break;
  }
  if (!text.empty() && text.size() > kLinkMax) why = "the link string would be longer than 511 characters";
  if (text.empty() || text.size() > kLinkMax) {
    ThreadLog("ATModemStr: %s", why.c_str());
    return 0;
  }
  std::memcpy(link, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}
