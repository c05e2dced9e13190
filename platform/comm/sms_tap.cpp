// SMS links: pages to a paging terminal over TAP (see sms_link.h).
#include <strings.h>

#include <algorithm>
#include <chrono>

#include "platform/comm/sms_link.h"

namespace vcomm {

namespace {

// These control characters frame what goes out in TapBlock, TapLogon and Finish, and ReadTap
// recognises the terminal's answers by them.
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kRs = 0x1E;
constexpr char kEsc = 0x1B;
// TapTextRoom subtracts the fixed parts of a block from this limit, and SendTap cuts the text to
// what is left.
constexpr size_t kBlockMax = 256;    // STX to the final CR
constexpr int kCrEveryMs = 2000;     // CR again while the terminal does not ask "ID="
constexpr int kLogonTries = 3;       // ESC PG1 again on NAK
constexpr int kBlockTries = 3;       // the block again on NAK
constexpr int kEndWaitMs = 10000;    // for the terminal's goodbye after EOT
constexpr size_t kMessageLines = 16; // message lines kept from one answer

}  // namespace

// The sum runs from STX through ETX, seven bits of each byte, and keeps its low 12 bits. The
// fields "1" and "A" give 2+49+13+65+13+3 = 145 = 0x091, so the block ends in "091" and CR.
std::string TapBlock(const std::vector<std::string>& fields) {
  std::string block(1, kStx);
  for (const std::string& f : fields) block += f + "\r";
  block += kEtx;
  unsigned sum = 0;
  for (unsigned char c : block) sum += c & 0x7F;
  sum &= 0xFFF;
  // Four bits at a time, highest first, are added to '0', so the values 10 to 15 come out as ':'
  // to '?' and not as letters.
  for (int shift = 8; shift >= 0; shift -= 4) block += static_cast<char>('0' + ((sum >> shift) & 0xF));
  return block + "\r";
}

// An ID of 7 characters takes 15 of the 256 together with the framing and leaves 241 for the text.
// For an ID of 248 or more the result is 0; a bare subtraction of unsigned sizes would wrap for
// the longer ones.
size_t TapTextRoom(const std::string& id) {
  // STX, the number and its CR, the text and its CR, ETX, three checksum characters and CR.
  size_t fixed = 1 + id.size() + 1 + 1 + 1 + 3 + 1;
  return fixed < kBlockMax ? kBlockMax - fixed : 0;
}

// Buffered lines are looked at before the clock, so an answer that has already arrived counts even
// at the deadline. kHangUp stands both for ESC EOT and for a line that went down; on kGone the
// callers return without raising an error.
SmsLink::Tap SmsLink::ReadTap(int timeout_ms, std::vector<std::string>* lines) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::string line;
    while (TakePeerLine(&line)) {
      // A terminal answers every CR of the logon with "ID=", which ends no line.
      while (line.rfind("ID=", 0) == 0) line.erase(0, 3);
      if (line.empty()) continue;
      if (line[0] == kAck) return Tap::kAck;
      if (line[0] == kNak) return Tap::kNak;
      if (line[0] == kRs) return Tap::kAbandon;
      if (line.size() >= 2 && line[0] == kEsc && line[1] == kEot) return Tap::kHangUp;
      if (line.size() >= 3 && line[0] == kEsc && line[1] == '[' && (line[2] == 'p' || line[2] == 'P'))
        return Tap::kGoAhead;
      // Lines past the sixteenth are still taken from the buffer, so the answer behind them is
      // found, but their text is dropped.
      if (lines != nullptr && lines->size() < kMessageLines) {
        std::string shown;
        for (char c : line) shown += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        lines->push_back(shown);
      }
    }
    // Rounded up, so that a remainder under a millisecond still waits 1 ms and does not count as
    // run out.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Tap::kNone;
    switch (ReadPeer(static_cast<int>(left))) {
      case PeerRead::kData:
      case PeerRead::kTimeout: continue;
      case PeerRead::kClosed: return Tap::kGone;
      case PeerRead::kDown: return Tap::kHangUp;
    }
  }
}

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "; ") + l;
  return text;
}

}  // namespace

bool SmsLink::TapLogon() {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole wait for the prompt. With a wait of 5 s, CR goes out at about 0,
  // 2 and 4 s and the logon fails at 5 s.
  auto deadline = Clock::now() + std::chrono::milliseconds(ReplyWaitMs());
  peer_in_.clear();
  // CR, again every two seconds, until the terminal asks "ID=" (it ends no line).
  for (;;) {
    if (!PeerSend("\r")) {
      Fail(kVErrSystem, "the paging terminal takes no data");
      return false;
    }
    auto again = std::min(deadline, Clock::now() + std::chrono::milliseconds(kCrEveryMs));
    bool asked = false;
    while (!asked) {
      // TakePeerLine hands out lines, so the raw buffer is searched for the prompt instead.
      asked = peer_in_.find("ID=") != std::string::npos;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(again - Clock::now()).count();
      if (asked || left <= 0) break;
      PeerRead r = ReadPeer(static_cast<int>(left));
      if (r == PeerRead::kClosed) return false;
      if (r == PeerRead::kDown) {
        Fail(kVErrSystem, "the paging terminal hung up before it asked for an ID");
        return false;
      }
    }
    if (asked) break;
    if (Clock::now() >= deadline) {
      Fail(kVErrSystem, "the paging terminal does not ask for an ID within " + std::to_string(ReplyWaitMs() / 1000) +
                            " s");
      return false;
    }
  }
  // Only the prompt and what came before it go; anything behind it stays for ReadTap.
  peer_in_.erase(0, peer_in_.find("ID=") + 3);
  // Set before the logon is accepted, so that Finish also ends the session when a step below
  // fails.
  tap_session_ = true;
  std::vector<std::string> lines;
  for (int attempt = 1;; ++attempt) {
    // Automatic paging mode, no password.
    if (!PeerSend(std::string(1, kEsc) + "PG1\r")) {
      Fail(kVErrSystem, "the paging terminal takes no data");
      return false;
    }
    lines.clear();
    Tap t = ReadTap(ReplyWaitMs(), &lines);
    if (t == Tap::kAck) break;
    if (t == Tap::kGone) return false;
    // The first two NAKs lead to another try; the third falls through to the error.
    if (t == Tap::kNak && attempt < kLogonTries) continue;
    std::string why = t == Tap::kNone ? "no answer within " + std::to_string(ReplyWaitMs() / 1000) + " s"
                      : t == Tap::kNak ? "NAK " + std::to_string(kLogonTries) + " times"
                                       : "the terminal ends the session";
    Fail(kVErrSystem, "the paging terminal refuses the logon: " + why + (lines.empty() ? "" : " (" + Joined(lines) + ")"));
    return false;
  }
  // Nothing is sent between the ACK and the go-ahead: this is a second read with a full wait of
  // its own.
  Tap t = ReadTap(ReplyWaitMs(), nullptr);
  if (t == Tap::kGoAhead) return true;
  if (t != Tap::kGone) Fail(kVErrSystem, "the paging terminal gives no go-ahead after the logon");
  return false;
}

bool SmsLink::SendTap(const std::string& body) {
  std::string block = TapBlock({address_.recipient, AsciiText(body, TapTextRoom(address_.recipient), false)});
  std::vector<std::string> lines;
  for (int attempt = 1; attempt <= kBlockTries; ++attempt) {
    // Leftovers of an earlier answer must not be taken for the answer to this block.
    peer_in_.clear();
    if (!PeerSend(block)) {
      Fail(kVErrSystem, "the paging terminal takes no data");
      return false;
    }
    lines.clear();
    switch (ReadTap(ReplyWaitMs(), &lines)) {
      case Tap::kAck: {
        std::string response = lines.empty() ? "ACK" : Joined(lines);
        // The parameter is set before the event is raised, so a handler finds the response in it.
        SetParam("SMS.PROVIDERRESP", response);
        RaiseNonstd("SMS.PROVIDERRESP");
        return true;
      }
      // The continue belongs to the for loop, not the switch. After the third NAK the loop ends,
      // and the error below quotes the lines of the last answer.
      case Tap::kNak: continue;  // damaged on the way: once more
      case Tap::kGone: return false;
      case Tap::kNone:
        Fail(kVErrSystem, "no answer from the paging terminal within " + std::to_string(ReplyWaitMs() / 1000) + " s");
        return false;
      case Tap::kAbandon:
        Fail(kVErrSystem, "the paging terminal refuses the page" + (lines.empty() ? "" : ": " + Joined(lines)));
        return false;
      default:
        // With the flag off, Finish sends no EOT.
        tap_session_ = false;
        Fail(kVErrSystem, "the paging terminal ends the session" + (lines.empty() ? "" : ": " + Joined(lines)));
        return false;
    }
  }
  Fail(kVErrSystem, "the paging terminal refuses the page " + std::to_string(kBlockTries) + " times (NAK)" +
                        (lines.empty() ? "" : ": " + Joined(lines)));
  return false;
}

// Acts only once TapLogon has seen the prompt and while the peer is open. The flag is cleared
// first, so a second call sends nothing.
void SmsLink::Finish(bool abort) {
  if (!tap_session_ || PeerFd() < 0) return;
  tap_session_ = false;
  // EOT asks the terminal to end the session; ESC EOT ends it at once.
  if (abort) {
    PeerSend(std::string(1, kEsc) + kEot + "\r");
    return;
  }
  peer_in_.clear();
  if (PeerSend(std::string(1, kEot) + "\r")) {
    Tap t;
    // Other answers that still come in are skipped; the loop ends on a hang-up, on silence or when
    // the link is closed.
    do t = ReadTap(std::min(kEndWaitMs, ReplyWaitMs()), nullptr);
    while (t != Tap::kHangUp && t != Tap::kNone && t != Tap::kGone);
  }
}

}  // namespace vcomm
