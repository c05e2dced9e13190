// The SMTP client of the mail links.
#include "platform/comm/smtp_link.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "common/base/textcode.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vcomm {

namespace {

// Three bytes become four digits of six bits each. One or two bytes left over are filled up with
// zero bits and '=': "M" gives "TQ==" and "Ma" gives "TWE=".
std::string Base64(std::string_view in) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap for an input shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A header value: as it is when plain ASCII, else an encoded word in windows-1251.
std::string HeaderText(const std::string& text) {
  // Control characters count as not plain too, so a subject with a line break in it is encoded and
  // cannot start a header line of its own.
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) return "=?windows-1251?B?" + Base64(Utf8ToCp1251(text)) + "?=";
  return text;
}

std::string DateHeader() {
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char text[64];
  // English day and month names whatever the locale.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The offset is split into sign, hours and minutes: 19800 s is 330 min and prints "+0530",
  // -12600 s prints "-0330". The sign is taken off first, since the division and the remainder of
  // a negative number would both be negative.
  long off = local.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, sign, off / 60, off % 60);
  return text;
}

// The body as SMTP carries it: every line ended by CR LF, a line that starts with '.' gets one
// more, and the end mark.
std::string DataBlock(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 8);
  bool line_start = true;
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise give an additional empty line.
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  // The end mark must stand on a line of its own, so a last line without an end gets one here.
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

// The name goes into the EHLO and HELO commands, so one that is empty or holds anything but ASCII
// letters, digits, '-' and '.' is replaced as a whole.
std::string HostName() {
  char name[256] = "";
  // One byte less than the buffer, which starts zeroed, keeps the name terminated even if it is
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  for (char* p = name; *p; ++p)
    if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.')) return "localhost";
  return name;
}

}  // namespace

int SmtpLink::OpenPeer() { return OpenTcpPeer(address_.host, address_.port); }

// Complete lines are taken from the buffer first, and ReadPeer is called only when none is left.
// Its wait starts anew with each read, so it limits the silence between reads and not the whole
// reply.
int SmtpLink::Exchange(const std::string& command, std::string* reply, const char* shown,
                       std::vector<std::string>* lines) {
  if (!command.empty() && !PeerSend(command + "\r\n")) {
    // Callers that send credentials pass `shown`, so an error text never holds the encoded user
    // name or password.
    std::string name = shown != nullptr ? shown : command.substr(0, command.find(' '));
    Fail(kVErrSystem, "the mail server takes no data (" + name + ")");
    return 0;
  }
  // A reply is lines "ddd-text" and a last one "ddd text".
  for (int count = 0; count < 200;) {
    std::string line;
    while (TakePeerLine(&line)) {
      ++count;
      if (lines != nullptr && line.size() > 4) lines->push_back(line.substr(4));
      // "250-SIZE" continues the reply, "250 OK" or a bare "250" ends it. Lines that do not start
      // with a digit are passed over.
      if (line.size() >= 3 && isdigit(static_cast<unsigned char>(line[0])) && (line.size() == 3 || line[3] != '-')) {
        *reply = line;
        return std::atoi(line.substr(0, 3).c_str());
      }
    }
    switch (ReadPeer(ReplyWaitMs())) {
      case PeerRead::kData: continue;
      case PeerRead::kClosed: return 0;
      case PeerRead::kTimeout:
        Fail(kVErrSystem, "the mail server does not answer within " + std::to_string(ReplyWaitMs() / 1000) + " s");
        return 0;
      case PeerRead::kDown:
        Fail(kVErrSystem, "the mail server closed the connection");
        return 0;
    }
  }
  Fail(kVErrSystem, "the mail server's reply has no end");
  return 0;
}

// `wanted` is the first digit of the code: 250 / 100 = 2, 354 / 100 = 3. Callers fill `reply`
// through Exchange in the same call; it is a reference, so the text is there by the time this body
// runs.
bool SmtpLink::Expect(int code, int wanted, const std::string& step, const std::string& reply) {
  if (code == 0) return false;  // already raised
  if (code / 100 == wanted) return true;
  Fail(kVErrSystem, step + ": " + reply);
  return false;
}

bool SmtpLink::Hello() {
  std::string reply;
  extensions_.clear();
  int code = Exchange("EHLO " + HostName(), &reply, "EHLO", &extensions_);
  // Only a 5xx reply leads to HELO; a 4xx or a missing reply fails at once. The list is emptied
  // again because Exchange has put the lines of the refusal into it.
  if (code / 100 == 5) {
    extensions_.clear();
    code = Exchange("HELO " + HostName(), &reply, "HELO");
  }
  return Expect(code, 2, "HELO", reply);
}

bool SmtpLink::Offers(const char* name, std::string* params) const {
  size_t n = std::strlen(name);
  for (size_t i = 1; i < extensions_.size(); ++i) {  // the first line names the server
    const std::string& e = extensions_[i];
    // The name must match as a whole, without regard to case: for "AUTH" both "AUTH PLAIN" and
    // "AUTH=PLAIN" count, "AUTHX" does not.
    if (e.size() < n || strncasecmp(e.c_str(), name, n) != 0 || (e.size() > n && e[n] != ' ' && e[n] != '='))
      continue;
    // Blanks at both ends let a caller search for a whole word: "AUTH PLAIN LOGIN" gives " PLAIN
    // LOGIN ", in which " LOGIN " is found.
    if (params != nullptr) *params = " " + (e.size() > n ? e.substr(n + 1) : std::string()) + " ";
    return true;
  }
  return false;
}

// When the server announces no AUTH, `mechanisms` stays empty and the call ends in the error at
// the bottom. PLAIN is taken first when both are offered.
bool SmtpLink::Authenticate() {
  std::string mechanisms, reply;
  Offers("AUTH", &mechanisms);
  mechanisms = vos::UpperAscii(mechanisms);
  if (mechanisms.find(" PLAIN ") != std::string::npos) {
    // The token is NUL, user, NUL, password. The NULs are built by count because a "\0" literal
    // would append nothing.
    std::string token = Base64(std::string(1, '\0') + address_.user + std::string(1, '\0') + address_.password);
    return Expect(Exchange("AUTH PLAIN " + token, &reply, "AUTH PLAIN"), 2, "AUTH PLAIN", reply);
  }
  if (mechanisms.find(" LOGIN ") != std::string::npos) {
    // The server asks for the name and then for the password with a 3xx reply each, and only the
    // last step gives 2xx. The && stops at the first refusal, so the password is not sent after
    // one.
    return Expect(Exchange("AUTH LOGIN", &reply), 3, "AUTH LOGIN", reply) &&
           Expect(Exchange(Base64(address_.user), &reply, "the user name"), 3, "AUTH LOGIN", reply) &&
           Expect(Exchange(Base64(address_.password), &reply, "the password"), 2, "AUTH LOGIN", reply);
  }
  Fail(kVErrSystem, "the mail server offers neither AUTH PLAIN nor AUTH LOGIN");
  return false;
}

bool SmtpLink::Prepare() {
  if (!AwaitTcpPeer()) return false;
  std::string reply;
  // Set before the greeting is read, so Finish sends QUIT even when a later step here fails.
  in_session_ = true;
  if (!Expect(Exchange("", &reply), 2, "greeting", reply)) return false;
  if (!Hello()) return false;
  if (address_.starttls) {
    if (!Offers("STARTTLS")) {
      Fail(kVErrSystem, "the mail server does not offer STARTTLS");
      return false;
    }
    if (!Expect(Exchange("STARTTLS", &reply), 2, "STARTTLS", reply)) return false;
    peer_in_.clear();  // nothing sent before the handshake counts
    // The second Hello replaces the extensions learned before TLS; AUTH and 8BITMIME below are
    // judged by the new list.
    if (!StartTls(address_.host, address_.verify) || !Hello()) return false;
  }
  if (!address_.user.empty() && !Authenticate()) return false;
  std::string from = "MAIL FROM:<" + address_.sender + ">";
  if (Offers("8BITMIME")) from += " BODY=8BITMIME";
  if (!Expect(Exchange(from, &reply), 2, "MAIL FROM", reply)) return false;
  if (!Expect(Exchange("RCPT TO:<" + address_.recipient + ">", &reply), 2, "RCPT TO", reply)) return false;
  return true;
}

bool SmtpLink::Deliver(const std::string& body) {
  std::string message;
  if (address_.autoheader) {
    message = "From: " + address_.sender + "\r\nTo: " + address_.recipient + "\r\nSubject: " + HeaderText(address_.subject) +
              "\r\nDate: " + DateHeader() +
              "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1251\r\n"
              "Content-Transfer-Encoding: 8bit\r\n\r\n" + Utf8ToCp1251(body);
  } else {
    message = body;
  }
  std::string reply;
  // DATA must be answered by 3xx before the message goes out; the 2xx to the message itself comes
  // after the end mark and is read with an empty command.
  if (!Expect(Exchange("DATA", &reply), 3, "DATA", reply)) return false;
  if (!PeerSend(DataBlock(message))) {
    Fail(kVErrSystem, "the mail server takes no data (message)");
    return false;
  }
  if (!Expect(Exchange("", &reply), 2, "message", reply)) return false;
  SetParam("SMTP.REPLY", reply);
  return true;
}

void SmtpLink::Finish(bool) {
  if (!in_session_ || PeerFd() < 0) return;
  // Cleared before QUIT is sent, so a second call does nothing.
  in_session_ = false;
  // QUIT ends the session either way; its answer changes nothing.
  if (PeerSend("QUIT\r\n")) ReadPeer(1000);
}

}  // namespace vcomm
