// SMS links: GSM modems in AT text mode and EMI/UCP submissions.
#include "platform/comm/sms_link.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/os/ascii_text.h"

namespace vcomm {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCtrlZ = 0x1A;
// The length of a single message in the GSM 7-bit alphabet; GsmText cuts longer bodies.
constexpr size_t kSmsChars = 160;
constexpr size_t kUcpFrameMax = 4096;

// The sum of the bytes modulo 256 as two upper-case hex digits: "AB" is 65 + 66 = 131, which gives
// "83".
std::string Checksum(std::string_view text) {
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
  return hex;
}

// The text of one GSM text-mode message (see the header).
std::string GsmText(const std::string& body) { return AsciiText(body, kSmsChars, true); }

}  // namespace

// The limit counts characters written, not bytes read, so a multi-byte character uses up one
// place.
std::string AsciiText(const std::string& body, size_t max_chars, bool keep_line_ends) {
  std::string out;
  for (size_t i = 0; i < body.size() && out.size() < max_chars; ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '\r' || c == '\n') {
      // The CR of a CR LF pair is skipped and the LF writes the line end, so "a\r\nb" becomes
      // "a\nb", or "a b" when line ends are not kept.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
      out += keep_line_ends ? '\n' : ' ';
    } else if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c >= 0x80) {
      while (i + 1 < body.size() && (static_cast<unsigned char>(body[i + 1]) & 0xC0) == 0x80) ++i;
      // The continuation bytes were stepped over above, so a UTF-8 character such as C3 A9 leaves
      // one mark, not two.
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string UcpSubmitFrame(int trn, const std::string& number, const std::string& text) {
  // Operation 51 has 33 fields: AdC, OAdC, AC, NRq, NAdC, NT, NPID, LRq, LRAd, LPID, DD, DDT,
  // VP, RPID, SCTS, Dst, Rsn, DSCTS, MT (19th), NB, Msg, ... XSer, RES4, RES5.
  std::vector<std::string> fields(33);
  fields[0] = number;
  fields[18] = "3";  // alphanumeric message
  std::string hex;
  // Hex coding keeps the text from disturbing the frame: a '/' in the message travels as 2F and
  // cannot be taken for a field separator.
  for (unsigned char c : GsmText(text)) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", c);
    hex += h;
  }
  fields[20] = hex;
  std::string data = "O/51/";
  for (const std::string& f : fields) data += f + "/";
  char head[16];
  // The length counts everything between STX and ETX: 9 for the header ("01/00055/"), the data and
  // 2 for the checksum. With number "123" and text "A" the data is 5 + 33 slashes + 3 + 1 + 2 =
  // 44, so the field reads 00055. The modulo holds the transaction number to two digits.
  std::snprintf(head, sizeof head, "%02d/%05zu/", trn % 100, 9 + data.size() + 2);
  std::string body = head + data;
  return std::string(1, kStx) + body + Checksum(body) + std::string(1, kEtx);
}

// Checks an answer's framing, checksum and length, and splits it at the slashes. On success there
// are at least four fields, so a caller may index 0 to 3 but must check the size before going
// further.
bool UcpSplit(const std::string& frame, std::vector<std::string>* fields) {
  if (frame.size() < 14 || frame.front() != kStx || frame.back() != kEtx) return false;
  std::string inner = frame.substr(1, frame.size() - 2);
  size_t last = inner.rfind('/');
  if (last == std::string::npos || inner.size() - last - 1 != 2) return false;
  // The last slash stays in, as the checksum covers it too.
  std::string body = inner.substr(0, last + 1);
  if (strcasecmp(Checksum(body).c_str(), inner.substr(last + 1).c_str()) != 0) return false;
  fields->clear();
  size_t start = 0;
  // Each slash closes a field, so empty fields are kept and later ones hold their positions.
  for (size_t slash = body.find('/'); slash != std::string::npos; slash = body.find('/', start)) {
    fields->push_back(body.substr(start, slash - start));
    start = slash + 1;
  }
  if (fields->size() < 4 || (*fields)[1].size() != 5) return false;
  return std::atoi((*fields)[1].c_str()) == static_cast<int>(inner.size());
}

// An SMSC with a colon is a host and port for OpenPeer, not a number to dial, so the phone number
// is used then.
std::string SmsLink::DialNumber() const {
  if (!address_.smsc.empty() && address_.smsc.find(':') == std::string::npos) return address_.smsc;
  return address_.phone;
}

// GSM goes to the serial line in every case. For the other protocols the address's own port comes
// first, then an SMSC of the form host:port, then the serial line.
int SmsLink::OpenPeer() {
  bool provider = address_.protocol != "GSM";
  if (provider && address_.port != 0) return OpenTcpPeer(address_.host, address_.port);
  size_t colon = address_.smsc.rfind(':');
  if (provider && colon != std::string::npos) {
    // Text that is not a number converts to 0 and is refused by the range check. The split is at
    // the last colon: "centre:5000" gives host "centre" and port 5000.
    int port = std::atoi(address_.smsc.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return RecordError(kVErrLink, "SMSC: needs <host>:<port>");
    return OpenTcpPeer(address_.smsc.substr(0, colon), port);
  }
  return OpenSerialPeer();
}

SmsLink::At SmsLink::ReadFinal(int timeout_ms, std::string* result, std::vector<std::string>* lines) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::string line;
    while (TakePeerLine(&line)) {
      if (line.empty() || vos::StartsWithNoCase(line, "AT")) continue;  // blank line or echo
      if (line == "OK") {
        *result = line;
        return At::kOk;
      }
      if (vos::StartsWithNoCase(line, "CONNECT")) {
        *result = line;
        return At::kConnect;
      }
      for (const char* f : {"ERROR", "+CMS ERROR", "+CME ERROR", "NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER"})
        if (vos::StartsWithNoCase(line, f)) {
          *result = line;
          return At::kFailure;
        }
      // Lines that are no result may carry the answer itself, such as "+CMGS: 17", so the first 16
      // are kept for a caller that wants them.
      if (lines != nullptr && lines->size() < 16) lines->push_back(line);
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Running out of time is an ordinary failure with its own text, so callers need to tell only
    // kGone apart, where no error is raised.
    if (left <= 0) {
      *result = "no answer within " + std::to_string(timeout_ms / 1000) + " s";
      return At::kFailure;
    }
    switch (ReadPeer(static_cast<int>(left))) {
      case PeerRead::kData:
      // A read that timed out goes round again, and the deadline check above ends the wait.
      case PeerRead::kTimeout: continue;
      case PeerRead::kClosed: return At::kGone;
      case PeerRead::kDown:
        *result = "the line hung up";
        return At::kFailure;
    }
  }
}

SmsLink::At SmsLink::Command(const std::string& command, int timeout_ms, std::string* result,
                             std::vector<std::string>* lines) {
  // Drops what is left of earlier answers, so a late OK is not taken for the answer to this
  // command.
  peer_in_.clear();
  if (!PeerSend(command + "\r")) {
    *result = "the line takes no data";
    return Closing() ? At::kGone : At::kFailure;
  }
  return ReadFinal(timeout_ms, result, lines);
}

bool SmsLink::ProviderReady() { return address_.protocol != "TAP" || TapLogon(); }

bool SmsLink::Prepare() {
  std::string result;
  // Over TCP there is no modem, so neither the init string nor a dial is sent.
  if (peer_is_socket_) return AwaitTcpPeer() && ProviderReady();
  std::string dial = DialNumber();
  bool provider = address_.protocol != "GSM";
  if (provider && dial.empty()) return ProviderReady();  // a line straight to the provider
  At a = Command(address_.init, ReplyWaitMs(), &result);
  if (a == At::kGone) return false;
  if (a != At::kOk) {
    Fail(kVErrModem, "the modem answers " + result + " to " + address_.init);
    return false;
  }
  if (provider) {
    a = Command("ATD" + dial, DialWaitMs(), &result);
    if (a == At::kGone) return false;
    if (a != At::kConnect) {
      Fail(kVErrModem, "the provider's line: " + result);
      return false;
    }
    peer_in_.clear();
    return ProviderReady();
  }
  // Text mode lets SendGsm pass the recipient and the message as plain characters instead of a
  // coded PDU.
  a = Command("AT+CMGF=1", ReplyWaitMs(), &result);
  if (a == At::kGone) return false;
  if (a != At::kOk) {
    Fail(kVErrModem, "the modem answers " + result + " to AT+CMGF=1");
    return false;
  }
  return true;
}

bool SmsLink::Deliver(const std::string& body) {
  if (address_.protocol == "TAP") return SendTap(body);
  return address_.protocol == "UCP" ? SendUcp(body) : SendGsm(body);
}

// Two steps: the recipient goes out and the modem prompts, then the text follows and is confirmed
// with a reference. Needs the text mode set by Prepare.
bool SmsLink::SendGsm(const std::string& body) {
  using Clock = std::chrono::steady_clock;
  peer_in_.clear();
  if (!PeerSend("AT+CMGS=\"" + address_.recipient + "\"\r")) {
    Fail(kVErrModem, "the modem takes no data");
    return false;
  }
  // The prompt "> " has no line end; an error comes as a line.
  auto deadline = Clock::now() + std::chrono::milliseconds(ReplyWaitMs() + 5000);
  for (;;) {
    // Looked for in the raw buffer, because TakePeerLine would hold the prompt back for want of a
    // line end.
    size_t gt = peer_in_.find('>');
    if (gt != std::string::npos) break;
    if (peer_in_.find("ERROR") != std::string::npos) {
      std::string line, error;
      while (TakePeerLine(&line))
        if (line.find("ERROR") != std::string::npos) error = line;
      // The word may be there before its line is complete; no line can be taken then, and plain
      // "ERROR" is reported.
      Fail(kVErrModem, "AT+CMGS: " + (error.empty() ? std::string("ERROR") : error));
      return false;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    PeerRead r = left > 0 ? ReadPeer(static_cast<int>(left)) : PeerRead::kTimeout;
    if (r == PeerRead::kClosed) return false;
    if (r == PeerRead::kDown || r == PeerRead::kTimeout) {
      Fail(kVErrModem, "the modem gives no prompt to AT+CMGS");
      return false;
    }
  }
  peer_in_.clear();
  // Ctrl-Z ends the text and submits it. GsmText turns control characters into spaces, so a 0x1A
  // inside the body cannot end the message early.
  if (!PeerSend(GsmText(body) + std::string(1, kCtrlZ))) {
    Fail(kVErrModem, "the modem takes no data");
    return false;
  }
  std::string result;
  std::vector<std::string> lines;
  At a = ReadFinal(ReplyWaitMs(), &result, &lines);
  if (a == At::kGone) return false;
  std::string reference;
  for (const std::string& l : lines)
    if (vos::StartsWithNoCase(l, "+CMGS:")) reference = l.substr(6);
  // OK alone is not enough: without a reference after "+CMGS:" the message counts as not sent.
  if (a != At::kOk || reference.empty()) {
    Fail(kVErrModem, a == At::kOk ? "the modem confirms no message (no +CMGS)" : "AT+CMGS: " + result);
    return false;
  }
  size_t b = reference.find_first_not_of(' ');
  SetParam("SMS.REFERENCE", b == std::string::npos ? "" : reference.substr(b));
  return true;
}

// Sends one submission and reads frames until its response comes; an "A" in the fifth field
// accepts the message, anything else refuses it.
bool SmsLink::SendUcp(const std::string& body) {
  constexpr int kTrn = 1;
  peer_in_.clear();
  if (!PeerSend(UcpSubmitFrame(kTrn, address_.recipient, body))) {
    Fail(kVErrSystem, "the SMS centre takes no data");
    return false;
  }
  for (;;) {
    size_t stx = peer_in_.find(kStx);
    size_t etx = stx == std::string::npos ? std::string::npos : peer_in_.find(kEtx, stx);
    if (etx != std::string::npos) {
      std::string frame = peer_in_.substr(stx, etx - stx + 1);
      // Removes the frame along with any bytes before its STX, so that after a frame which is not
      // ours the search goes on with the next.
      peer_in_.erase(0, etx + 1);
      std::vector<std::string> f;
      if (!UcpSplit(frame, &f)) {
        Fail(kVErrSystem, "a damaged answer from the SMS centre");
        return false;
      }
      if (f.size() < 5 || f[2] != "R" || f[3] != "51" || std::atoi(f[0].c_str()) != kTrn) continue;  // not ours
      std::string answer = f[4];
      // Puts the answer back together from the fifth field on, so the program gets the centre's
      // own wording, slashes included.
      for (size_t i = 5; i < f.size(); ++i) answer += "/" + f[i];
      if (f[4] != "A") {
        Fail(kVErrSystem, "the SMS centre refuses the message: " + answer);
        return false;
      }
      SetParam("SMS.PROVIDERRESP", answer);
      RaiseNonstd("SMS.PROVIDERRESP");
      return true;
    }
    if (peer_in_.size() > kUcpFrameMax) peer_in_.clear();
    // The reply wait starts anew with each read, so it limits the centre's silence and not the
    // whole exchange, unlike the single deadline in SendGsm.
    switch (ReadPeer(ReplyWaitMs())) {
      case PeerRead::kData: continue;
      case PeerRead::kClosed: return false;
      case PeerRead::kTimeout:
        Fail(kVErrSystem, "no answer from the SMS centre within " + std::to_string(ReplyWaitMs() / 1000) + " s");
        return false;
      case PeerRead::kDown:
        Fail(kVErrSystem, "the SMS centre closed the connection without an answer");
        return false;
    }
  }
}

}  // namespace vcomm
