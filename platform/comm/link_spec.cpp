// Link-string parser. Items are split at '/', except that SOCKET: and DEV: take the rest of the
// string (a host or path may hold '/' or ':').
#include "platform/comm/link_spec.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/comm/comm.h"
#include "platform/os/ascii_text.h"
#include "platform/os/keystore.h"

namespace vcomm {

namespace {

// Fills a LinkSpec for the TCP, MOXSIM, serial and modem kinds. ParseLink cuts the string into
// items, checks and stores each one, and remembers the families it met in five flags. After the
// last item those flags decide which kind the link is and whether anything it needs is absent.
// ComDevice is a separate lookup from COM number to device path.
bool Number(std::string_view text, int lo, int hi, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Leftover characters count as an error: "9600b" is refused although its digits parse. `out` is
  // written only on success.
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool Printable(std::string_view text) {
  // The unsigned type keeps bytes above 0x7F from looking negative and being taken for control
  // characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Needs a valid `error`; the code is kVErrLink unless the caller names another.
int Fail(std::string* error, std::string text, int code = kVErrLink) {
  *error = std::move(text);
  return code;
}

}  // namespace

// Resets `spec` first and fills it while reading, so a failed parse leaves it partly filled.
int ParseLink(std::string_view link, LinkSpec* spec, std::string* error) {
  *spec = LinkSpec{};
  if (link.size() > kLinkMax) return Fail(error, "link string longer than 511 characters");
  if (!Printable(link)) return Fail(error, "control character in the link string");
  bool tcp = false, socket = false, serial = false, modem = false, moxsim = false;
  std::string_view rest = link;
  while (!rest.empty()) {
    std::string_view item = rest;
    // Whatever follows SOCKET: or DEV: becomes part of its value, so items such as SPEED: must
    // stand before it: "DEV:/dev/x/SPEED:300" names the device "/dev/x/SPEED:300".
    if (vos::StartsWithNoCase(rest, "SOCKET:") || vos::StartsWithNoCase(rest, "DEV:")) {
      rest = {};
    } else {
      size_t slash = rest.find('/');
      item = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    // Skips the empty pieces that "//" or a closing '/' leave.
    if (item.empty()) continue;
    size_t colon = item.find(':');
    // With the colon kept in the key, "COM" and "COM:" are different items, and only the second is
    // known.
    std::string_view key = item.substr(0, colon == std::string_view::npos ? item.size() : colon + 1);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
    auto is = [&](const char* k) { return key.size() == strlen(k) && vos::StartsWithNoCase(key, k); };
    std::string shown(item.substr(0, 64));
    if (is("TCP:")) {
      // 0 is let through for listeners and refused for clients further down.
      if (!Number(value, 0, 65535, &spec->port)) return Fail(error, "bad port in '" + shown + "'");
      tcp = true;
    } else if (is("SOCKET:")) {
      if (value.empty()) return Fail(error, "empty host after SOCKET:");
      if (value.size() > 255) return Fail(error, "host after SOCKET: longer than 255 characters");
      socket = true;
      // A leading '*' turns the link into a listener; what follows it is the address to listen on.
      if (value[0] == '*') {
        spec->listen = true;
        spec->listen_address = std::string(value.substr(1));
      } else {
        spec->host = std::string(value);
      }
    } else if (is("ASYNC")) {
      serial = true;
    } else if (is("COM:")) {
      // 0 is out of range because spec->com uses it for "not given".
      if (!Number(value, 1, 256, &spec->com)) return Fail(error, "bad port number in '" + shown + "'");
      serial = true;
    } else if (is("DEV:")) {
      if (value.empty() || value[0] != '/' || value.size() > 255)
        return Fail(error, "DEV: needs an absolute device path of at most 255 characters");
      spec->device = std::string(value);
      serial = true;
    } else if (is("SPEED:")) {
      if (!Number(value, 1, 4000000, &spec->speed)) return Fail(error, "bad speed in '" + shown + "'");
    } else if (is("FRAME:")) {
      if (value.size() != 3) return Fail(error, "bad frame in '" + shown + "'");
      spec->frame = std::string(value);
    } else if (is("ATMODEM:")) {
      if (value.empty() || value.size() > kPhoneMax)
        return Fail(error, "ATMODEM: needs a phone number of 1 to 40 characters");
      for (char c : value)
        if (!isdigit(static_cast<unsigned char>(c)) && std::string_view("*#+,-PTWptw!@").find(c) == std::string_view::npos)
          return Fail(error, "character '" + std::string(1, c) + "' cannot be dialled");
      spec->phone = std::string(value);
      modem = true;
    } else if (is("INIT:")) {
      // The limits run from the bare "AT" up to kInitMax characters.
      if (value.size() < 2 || value.size() > kInitMax || !vos::StartsWithNoCase(value, "AT"))
        return Fail(error, "INIT: needs a command that starts with AT (at most 60 characters)");
      spec->init = std::string(value);
    } else if (is("WAIT:")) {
      if (!Number(value, 1, 3600, &spec->wait_seconds)) return Fail(error, "bad wait in '" + shown + "'");
    } else if (is("MOXSIM:")) {
      if (!Number(value, 1, 65535, &spec->control_port))
        return Fail(error, "bad control port in '" + shown + "'");
      moxsim = true;
    } else {
      // Unknown items stop the parse, so a misspelt key is reported and not silently dropped.
      return Fail(error, "unknown item '" + shown + "' in the link string");
    }
  }
  // A phone number alone is enough to enter this branch, so the device has to be checked here for
  // modems too. Exactly one of COM: and DEV: must be given.
  if (modem || serial) {
    if (tcp || socket || moxsim) return Fail(error, "a link is either TCP or a serial line, not both");
    if (spec->com == 0 && spec->device.empty()) return Fail(error, "the serial line needs COM:<n> or DEV:<path>");
    if (spec->com != 0 && !spec->device.empty()) return Fail(error, "COM: and DEV: name two devices");
    spec->kind = modem ? LinkSpec::kModem : LinkSpec::kSerial;
    return 1;
  }
  // Catches one of the pair without the other; the next line then only has to test `tcp` to know
  // that both are absent.
  if (tcp != socket) return Fail(error, "a TCP link needs both TCP:<port> and SOCKET:<host>");
  if (!tcp) return Fail(error, "unsupported link '" + std::string(link.substr(0, 64)) + "'", kVErrUnsupported);
  // A listener may keep port 0, unless MOXSIM: is given as well.
  if (!spec->listen && spec->port == 0) return Fail(error, "a TCP client needs a port above 0");
  spec->kind = LinkSpec::kTcp;
  if (moxsim) {
    if (!spec->listen) return Fail(error, "MOXSIM listens: it needs SOCKET:*");
    // The data port must be set and must differ from the control port.
    if (spec->port == 0 || spec->port == spec->control_port)
      return Fail(error, "MOXSIM needs a data port above 0 other than its control port");
    spec->kind = LinkSpec::kMoxsim;
  }
  return 1;
}

std::string ComDevice(int n) {
  vos::KeyStore store = vos::InstallationKeyStore();
  auto value = store.Get("SOFTWARE\\Volmora\\Ports", "COM" + std::to_string(n));
  // Falls through to the default when the value is absent, of another type or empty.
  if (value && value->type == vos::RegValue::kText && !value->text.empty()) return value->text;
  // COM3 without an entry becomes /dev/ttyS2, so `n` has to be 1 or more.
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace vcomm
