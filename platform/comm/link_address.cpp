// Link-string parser. Items are split at '/', except that SOCKET: and DEV: take the rest of the
// string (a host or path may hold '/' or ':').
#include "platform/comm/link_address.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/comm/comm.h"
#include "platform/os/ascii_text.h"
#include "platform/os/keystore.h"

namespace vcomm {

namespace {

// Reads a link string in two passes over different questions. ParseLink first walks the items from
// left to right, checks each one alone, stores its value in the LinkAddress and notes in local
// flags which families of items it met. Only when the string is used up does it judge the
// combination and choose the kind, so most items may come in any order. The SMTP, fax and SMS
// protocol items have their own parsers built on SplitOptions and Option, and ParseLink passes
// their failure straight on. ComDevice stands apart: it turns a COM number into a device path.
bool Number(std::string_view text, int lo, int hi, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be the number: "80x" stops at the x and fails, and an empty text, a
  // leading '+' or a value too big for int fails too. On failure *out keeps what it held.
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool Printable(std::string_view text) {
  // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, pass; as signed values they would
  // fall below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Sets the text and yields the code, so a check can fail in one return statement. `error` is
// written without a test and must not be null.
int Fail(std::string* error, std::string text, int code = kVErrLink) {
  *error = std::move(text);
  return code;
}

// "a,key=value,key='quoted, value'" -> its parts, blanks around them dropped and one level of
// quotes (' or ") taken off the values. False when a quote is not closed.
bool SplitOptions(std::string_view text, std::vector<std::string>* parts) {
  std::string part;
  // The quote character that is open, or 0 outside quotes.
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      // Only the character that opened the quote closes it, so "it's" in double quotes keeps its
      // apostrophe.
      if (c == quote) quote = 0;
      else part += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ',') {
      // Trimming comes after the quotes are gone, so blanks at the ends of a part go even when
      // they were quoted.
      parts->emplace_back(vos::Trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  // The parts found so far are already in the list, so a caller must not use it after false.
  if (quote != 0) return false;
  // The last part is added even when it is empty. The list therefore has at least one entry, which
  // lets callers read parts[0] without a test.
  parts->emplace_back(vos::Trim(part));
  return true;
}

// Splits "key=value" (key without regard to case).
bool Option(const std::string& part, std::string* key, std::string* value) {
  // Only the first '=' splits: "smtp.password=a=b" gives the value "a=b".
  size_t eq = part.find('=');
  if (eq == std::string::npos) return false;
  *key = vos::UpperAscii(vos::Trim(std::string_view(part).substr(0, eq)));
  *value = std::string(vos::Trim(std::string_view(part).substr(eq + 1)));
  return true;
}

// A mail address as SMTP carries it between < and >: no blanks, brackets or control bytes.
bool MailAddress(std::string_view a) {
  if (a.empty() || a.size() > 254) return false;
  for (unsigned char c : a)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '\\') return false;
  return a.find('@') != std::string_view::npos;
}

// The phone number of an SMS: digits with an optional leading '+'.
bool SmsNumber(std::string_view n) {
  // The '+' goes first, so the limit of 31 counts digits alone, and a lone '+' ends up empty and
  // is refused.
  if (!n.empty() && n[0] == '+') n.remove_prefix(1);
  if (n.empty() || n.size() > 31) return false;
  for (char c : n)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// ON or OFF (any case) into `flag`.
bool Switch(const std::string& v, bool* flag) {
  // Any other word leaves the flag at its earlier value.
  if (strcasecmp(v.c_str(), "ON") != 0 && strcasecmp(v.c_str(), "OFF") != 0) return false;
  *flag = strcasecmp(v.c_str(), "ON") == 0;
  return true;
}

// Parses what follows "SMTP:": the recipient first, then options in any order. Values go straight
// into `address`, so a repeated option overwrites the earlier one. Rules that tie two options
// together wait until the loop is done.
int SmtpItem(std::string_view value, LinkAddress* address, std::string* error) {
  std::vector<std::string> parts;
  if (!SplitOptions(value, &parts)) return Fail(error, "a quote of the SMTP: item is not closed");
  if (!MailAddress(parts[0])) return Fail(error, "SMTP: needs the recipient's mail address first");
  address->recipient = parts[0];
  // Records that the option was given, even with an empty value, which address->password alone
  // could not tell.
  bool has_password = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string key, v;
    // The option's text is not shown: it may be a piece of a password.
    if (!Option(parts[i], &key, &v)) return Fail(error, "SMTP: option " + std::to_string(i) + " is not key=value");
    if (key == "FROM") {
      if (!MailAddress(v)) return Fail(error, "SMTP: from= needs a mail address");
      address->sender = v;
    } else if (key == "SUBJECT") {
      if (v.size() > 255) return Fail(error, "SMTP: subject= longer than 255 characters");
      address->subject = v;
    } else if (key == "SMTP.AUTOHEADER") {
      if (!Switch(v, &address->autoheader)) return Fail(error, "SMTP.AUTOHEADER takes ON or OFF");
    } else if (key == "SMTP.STARTTLS") {
      if (!Switch(v, &address->starttls)) return Fail(error, "SMTP.STARTTLS takes ON or OFF");
    } else if (key == "SMTP.VERIFY") {
      if (!Switch(v, &address->verify)) return Fail(error, "SMTP.VERIFY takes ON or OFF");
    } else if (key == "SMTP.USER") {
      if (v.empty() || v.size() > 255) return Fail(error, "SMTP.USER needs 1 to 255 characters");
      address->user = v;
    } else if (key == "SMTP.PASSWORD") {
      if (v.size() > 255) return Fail(error, "SMTP.PASSWORD is longer than 255 characters");
      address->password = v;
      has_password = true;
    } else {
      // Only the key is quoted in the text, not the value.
      return Fail(error, "SMTP: unknown option '" + key.substr(0, 64) + "'");
    }
  }
  if (address->sender.empty()) return Fail(error, "SMTP: needs from=<address>");
  // Both sides must agree. A user without a password compares false with true and fails; with
  // neither given it is true against true and passes.
  if (address->user.empty() != !has_password) return Fail(error, "SMTP.USER and SMTP.PASSWORD go together");
  // A password never crosses the network in the clear.
  if (!address->user.empty() && !address->starttls) return Fail(error, "SMTP.USER needs SMTP.STARTTLS=ON");
  return 1;
}

// The end of the SMTP: item that starts `rest`: the first '/' outside quotes (a quoted subject or
// password may hold '/'); npos when it runs to the end.
size_t SmtpItemEnd(std::string_view rest) {
  // Follows the same quote rule as SplitOptions, so both see the same quoted stretches. In
  // "SMTP:a@b,subject='x/y'/TCP:25" the cut falls before TCP, not after the x.
  char quote = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '/') {
      return i;
    }
  }
  // An unclosed quote also ends here; the item then takes the rest of the string and SplitOptions
  // reports the quote.
  return std::string_view::npos;
}

// Here `value` is the whole item, name included, so parts[0] is "FAX" and the options start at
// index 1.
int FaxItem(std::string_view value, LinkAddress* address, std::string* error) {
  std::vector<std::string> parts;
  if (!SplitOptions(value, &parts)) return Fail(error, "a quote of the FAX item is not closed");
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string key, v;
    if (!Option(parts[i], &key, &v)) return Fail(error, "FAX option '" + parts[i].substr(0, 64) + "' is not key=value");
    if (v.size() > 64) return Fail(error, "FAX " + key.substr(0, 16) + "= longer than 64 characters");
    if (key == "LOCALID") address->local_id = v;
    else if (key == "RESOLUTION") address->resolution = v;
    else return Fail(error, "FAX: unknown option '" + key.substr(0, 64) + "'");
  }
  return 1;
}

// "GSM", "UCP", "TAP", "UCP,MODE=SEND": the protocol of an SMS link.
int SmsProtocolItem(std::string_view item, LinkAddress* address, std::string* error) {
  std::vector<std::string> parts;
  if (!SplitOptions(item, &parts)) return Fail(error, "a quote of the SMS protocol item is not closed");
  // Stored in upper case because ParseLink later compares it with "GSM" exactly.
  address->protocol = vos::UpperAscii(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string key, v;
    // MODE=SEND is accepted but stored nowhere; anything else is refused.
    if (!Option(parts[i], &key, &v) || key != "MODE" || strcasecmp(v.c_str(), "SEND") != 0)
      return Fail(error, address->protocol + " takes only MODE=SEND");
  }
  return 1;
}

// Looks only at the text before the first comma, so "UCP,MODE=SEND" is recognised by "UCP".
bool IsProtocolItem(std::string_view item) {
  std::string_view name = item.substr(0, item.find(','));
  // Must come before the comparison: a string_view has no closing zero, and this guarantees the
  // three bytes that strncasecmp reads.
  if (name.size() != 3) return false;
  for (const char* p : {"GSM", "UCP", "TAP"})
    if (strncasecmp(name.data(), p, 3) == 0) return true;
  return false;
}

}  // namespace

// Starts from a fresh LinkAddress, so defaults such as 9600 and "8N1" hold for items not given and
// nothing survives from an earlier parse. After a failure the fields read so far stay filled and
// `kind` may not fit them, so use the address only when 1 comes back.
int ParseLink(std::string_view link, LinkAddress* address, std::string* error) {
  *address = LinkAddress{};
  if (link.size() > kLinkMax) return Fail(error, "link string longer than 511 characters");
  // Done before any item is quoted in an error text, so those texts carry no control characters.
  if (!Printable(link)) return Fail(error, "control character in the link string");
  bool tcp = false, socket = false, serial = false, modem = false, moxsim = false;
  bool smtp = false, sms = false, sff = false, fax = false, protocol = false;
  std::string_view rest = link;
  while (!rest.empty()) {
    std::string_view item = rest;
    // These two swallow everything after them and must come last: "TCP:80/SOCKET:h/WAIT:5" gives
    // the host "h/WAIT:5" and leaves the wait at its default.
    if (vos::StartsWithNoCase(rest, "SOCKET:") || vos::StartsWithNoCase(rest, "DEV:")) {
      rest = {};
    } else {
      // An SMTP: item needs the search that respects quotes; the others end at the next '/'.
      size_t slash = vos::StartsWithNoCase(vos::Trim(rest), "SMTP:") ? SmtpItemEnd(rest) : rest.find('/');
      item = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    item = vos::Trim(item);
    // Doubled or trailing slashes give empty items, which are skipped.
    if (item.empty()) continue;
    size_t colon = item.find(':');
    // The key keeps its colon, so "TCP" without a value does not match "TCP:", nor does "ASYNC:"
    // match "ASYNC".
    std::string_view key = item.substr(0, colon == std::string_view::npos ? item.size() : colon + 1);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
    // Equal length plus a matching start makes this a full comparison without regard to case.
    auto is = [&](const char* k) { return key.size() == strlen(k) && vos::StartsWithNoCase(key, k); };
    std::string shown(item.substr(0, 64));
    if (is("TCP:")) {
      // Port 0 passes here because a listener may have it; the checks after the loop refuse it for
      // a client.
      if (!Number(value, 0, 65535, &address->port)) return Fail(error, "bad port in '" + shown + "'");
      tcp = true;
    } else if (is("SOCKET:")) {
      if (value.empty()) return Fail(error, "empty host after SOCKET:");
      if (value.size() > 255) return Fail(error, "host after SOCKET: longer than 255 characters");
      socket = true;
      // "*" alone leaves listen_address empty; "*name" stores "name" there.
      if (value[0] == '*') {
        address->listen = true;
        address->listen_address = std::string(value.substr(1));
      } else {
        address->host = std::string(value);
      }
    } else if (is("ASYNC")) {
      // Only marks the link as serial; the device must still come from COM: or DEV:.
      serial = true;
    } else if (is("COM:")) {
      // Starting at 1 keeps 0 free to mean that no COM: was given.
      if (!Number(value, 1, 256, &address->com)) return Fail(error, "bad port number in '" + shown + "'");
      serial = true;
    } else if (is("DEV:")) {
      if (value.empty() || value[0] != '/' || value.size() > 255)
        return Fail(error, "DEV: needs an absolute device path of at most 255 characters");
      address->device = std::string(value);
      serial = true;
    } else if (is("SPEED:")) {
      if (!Number(value, 1, 4000000, &address->speed)) return Fail(error, "bad speed in '" + shown + "'");
    } else if (is("FRAME:")) {
      if (value.size() != 3) return Fail(error, "bad frame in '" + shown + "'");
      address->frame = std::string(value);
    } else if (is("ATMODEM:")) {
      if (value.empty() || value.size() > kPhoneMax)
        return Fail(error, "ATMODEM: needs a phone number of 1 to 40 characters");
      // Digits and the listed dial characters pass; a blank or a bracket does not.
      for (char c : value)
        if (!isdigit(static_cast<unsigned char>(c)) && std::string_view("*#+,-PTWptw!@").find(c) == std::string_view::npos)
          return Fail(error, "character '" + std::string(1, c) + "' cannot be dialled");
      address->phone = std::string(value);
      modem = true;
    } else if (is("INIT:")) {
      if (value.size() < 2 || value.size() > kInitMax || !vos::StartsWithNoCase(value, "AT"))
        return Fail(error, "INIT: needs a command that starts with AT (at most 60 characters)");
      address->init = std::string(value);
    } else if (is("WAIT:")) {
      if (!Number(value, 1, 3600, &address->wait_seconds)) return Fail(error, "bad wait in '" + shown + "'");
    } else if (is("MOXSIM:")) {
      if (!Number(value, 1, 65535, &address->control_port))
        return Fail(error, "bad control port in '" + shown + "'");
      moxsim = true;
    } else if (is("SMTP:")) {
      if (int r = SmtpItem(value, address, error); r < 0) return r;
      smtp = true;
    } else if (is("SMS:")) {
      if (!SmsNumber(value)) return Fail(error, "SMS: needs a phone number (digits, a leading '+', at most 31)");
      // Shares the field with the SMTP recipient, which works because the two are refused together
      // after the loop.
      address->recipient = std::string(value);
      sms = true;
    } else if (is("SMSC:")) {
      if (value.empty() || value.size() > 63) return Fail(error, "SMSC: needs 1 to 63 characters");
      address->smsc = std::string(value);
    } else if (is("SFF")) {
      sff = true;
    } else if (vos::StartsWithNoCase(item, "FAX") &&
               (item.size() == 3 || item[3] == ',')) {
      // Gets the whole item, not `value`: in "FAX,localid=a:b" the colon belongs to an option, and
      // `value` would be just "b". The test above looks at `item` for the same reason.
      if (int r = FaxItem(item, address, error); r < 0) return r;
      fax = true;
    } else if (IsProtocolItem(item)) {
      if (int r = SmsProtocolItem(item, address, error); r < 0) return r;
      protocol = true;
    } else {
      return Fail(error, "unknown item '" + shown + "' in the link string");
    }
  }
  // The flags add up as 0 or 1, with SFF and FAX counting as one family: SMS with FAX gives 2 and
  // fails, SFF with FAX gives 1.
  if (smtp + sms + (sff || fax) > 1) return Fail(error, "a link carries mail, SMS or fax, not two of them");
  if (protocol && !sms) return Fail(error, "a protocol item needs SMS:<number>");
  if (sff != fax) return Fail(error, "a fax link needs both SFF and FAX");
  if (serial && (tcp || socket || moxsim)) return Fail(error, "a link is either TCP or a serial line, not both");
  if (serial && address->com == 0 && address->device.empty()) return Fail(error, "the serial line needs COM:<n> or DEV:<path>");
  if (serial && address->com != 0 && !address->device.empty()) return Fail(error, "COM: and DEV: name two devices");
  if (smtp) {
    // Mail needs both TCP items, a real port and no listener.
    if (serial || modem || moxsim || !tcp || !socket || address->listen || address->port == 0)
      return Fail(error, "SMTP: goes over a TCP client link (TCP:<port>/SOCKET:<host>)");
    address->kind = LinkAddress::kSmtp;
    return 1;
  }
  if (sms) {
    if (moxsim || address->listen) return Fail(error, "SMS: needs a serial line or a TCP client");
    // "GSM" is the default, so an SMS link without a protocol item needs a serial line as well.
    if (address->protocol == "GSM" && !serial) return Fail(error, "SMS over GSM needs the modem's serial line");
    if (tcp && address->port == 0) return Fail(error, "a TCP client needs a port above 0");
    // A colon in SMSC: marks a host and port, which can serve as the line when neither a serial
    // nor a TCP item is given.
    bool provider_tcp = address->smsc.find(':') != std::string::npos;
    if (!serial && !tcp && !provider_tcp) return Fail(error, "SMS: needs a line (serial, TCP, or SMSC:<host>:<port>)");
    address->kind = LinkAddress::kSms;
    return 1;
  }
  // No line is demanded here: "SFF/FAX" alone is a valid fax link.
  if (fax) {
    if (tcp || socket || moxsim) return Fail(error, "a fax goes over a modem line or the fax spool");
    address->kind = LinkAddress::kFax;
    return 1;
  }
  // The device checks run again for ATMODEM: given without a serial item, which the earlier ones,
  // bound to `serial`, let through.
  if (modem || serial) {
    if (tcp || socket || moxsim) return Fail(error, "a link is either TCP or a serial line, not both");
    if (address->com == 0 && address->device.empty()) return Fail(error, "the serial line needs COM:<n> or DEV:<path>");
    if (address->com != 0 && !address->device.empty()) return Fail(error, "COM: and DEV: name two devices");
    address->kind = modem ? LinkAddress::kModem : LinkAddress::kSerial;
    return 1;
  }
  if (tcp != socket) return Fail(error, "a TCP link needs both TCP:<port> and SOCKET:<host>");
  // Neither TCP: nor SOCKET: is left at this point, as with an empty string or "WAIT:5" alone.
  // This is the one failure with a code of its own.
  if (!tcp) return Fail(error, "unsupported link '" + std::string(link.substr(0, 64)) + "'", kVErrUnsupported);
  if (!address->listen && address->port == 0) return Fail(error, "a TCP client needs a port above 0");
  address->kind = LinkAddress::kTcp;
  if (moxsim) {
    if (!address->listen) return Fail(error, "MOXSIM listens: it needs SOCKET:*");
    // Data and control need separate ports: "MOXSIM:950/TCP:950/SOCKET:*" is refused.
    if (address->port == 0 || address->port == address->control_port)
      return Fail(error, "MOXSIM needs a data port above 0 other than its control port");
    address->kind = LinkAddress::kMoxsim;
  }
  return 1;
}

std::string ComDevice(int n) {
  vos::KeyStore store = vos::InstallationKeyStore();
  auto value = store.Get("SOFTWARE\\Volmora\\Ports", "COM" + std::to_string(n));
  // A missing value, one that is not text and an empty one all lead to the default below.
  if (value && value->type == vos::RegValue::kText && !value->text.empty()) return value->text;
  // COM numbers start at 1 and ttyS numbers at 0, so COM1 is /dev/ttyS0. `n` must be at least 1,
  // which ParseLink ensures for the numbers it stores.
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace vcomm
