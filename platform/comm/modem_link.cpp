// AT modem links: initialisation, dialling, the online phase and hanging up.
#include "platform/comm/modem_link.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/comm/line_params.h"
#include "platform/os/ascii_text.h"

namespace vcomm {

namespace {

// Compared as line starts without regard to case; both spellings of the missing dial tone are
// listed because neither is a prefix of the other.
constexpr const char* kFailures[] = {"BUSY", "NO CARRIER", "NO DIALTONE", "NO DIAL TONE",
                                     "NO ANSWER", "ERROR", "DELAYED", "BLACKLISTED"};

}  // namespace

// Returns false and leaves the bytes in place until a line end has come. When a CR is the last
// byte held, its LF may still be on the way: "OK\r" gives "OK" and sets skip_lf_, and an LF that
// opens the next read is then dropped instead of making a blank line.
bool ModemLink::TakeLine(std::string* line) {
  if (skip_lf_ && !answer_.empty()) {
    if (answer_[0] == '\n') answer_.erase(0, 1);
    skip_lf_ = false;
  }
  size_t end = answer_.find_first_of("\r\n");
  if (end == std::string::npos) return false;
  *line = answer_.substr(0, end);
  size_t used = end + 1;
  if (answer_[end] == '\r') {
    if (used < answer_.size()) {
      if (answer_[used] == '\n') ++used;
    } else {
      skip_lf_ = true;
    }
  }
  answer_.erase(0, used);
  return true;
}

ModemLink::Answer ModemLink::ReadResult(int timeout_ms, bool stop_on_request, std::string* result) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole wait, so a modem that keeps sending RING or other lines cannot
  // prolong it.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[512];
  for (;;) {
    std::string line;
    while (TakeLine(&line)) {
      if (line.empty() || vos::StartsWithNoCase(line, "AT")) continue;  // blank line or echo of a command
      if (line == "OK") {
        *result = line;
        return Answer::kOk;
      }
      if (vos::StartsWithNoCase(line, "CONNECT")) {
        *result = line;
        return Answer::kConnect;
      }
      for (const char* f : kFailures)
        if (vos::StartsWithNoCase(line, f)) {
          *result = line;
          return Answer::kFailure;
        }
      // RING and information lines are not results
    }
    // Asked only once the buffered lines are used up, so a result that has already arrived wins
    // over a hang-up request.
    if (stop_on_request && HangupAsked()) return Answer::kAsked;
    // Rounded up: 0.4 ms left gives a wait of 1 ms, where rounding down would report the timeout
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Answer::kTimeout;
    int r = Wait(DataFd(), POLLIN, static_cast<int>(left));
    if (r < 0) return Answer::kClosed;
    if (r == 0) continue;
    ssize_t n = ReadFd(DataFd(), buf, sizeof buf);
    if (n > 0) {
      answer_.append(buf, static_cast<size_t>(n));
      if (answer_.size() > kAnswerMax) answer_.erase(0, answer_.size() - kAnswerMax);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      *result = "the line hung up";
      return Answer::kFailure;
    }
  }
}

ModemLink::Answer ModemLink::Command(const std::string& command, int timeout_ms, bool stop_on_request,
                                     std::string* result) {
  if (!SendRaw(command + "\r", WriteWaitMs() > 0 ? WriteWaitMs() : 1000)) {
    if (Closing()) return Answer::kClosed;
    *result = "the line takes no data";
    return Answer::kFailure;
  }
  return ReadResult(timeout_ms, stop_on_request, result);
}

void ModemLink::Run() {
  std::string result;
  Answer a = Command(address_.init, AnswerWaitMs(), true, &result);
  if (a == Answer::kClosed) return;
  if (a == Answer::kAsked) {
    TakeHangup();
    LineDown();
    return;
  }
  if (a != Answer::kOk) {
    Fail(kVErrModem, a == Answer::kTimeout ? "the modem does not answer " + address_.init
                                           : "the modem answers " + result + " to " + address_.init);
    return;
  }
  a = Command("ATD" + address_.phone, DialWaitMs(), true, &result);
  if (a == Answer::kClosed) return;
  if (a == Answer::kAsked || a == Answer::kTimeout) {
    SendRaw("\r", 1000);  // any character ends the dial
    std::string ignored;
    // This wait does not stop on a request, as the one that ended the dial could cut it short
    // before the modem has answered.
    if (ReadResult(AnswerWaitMs(), false, &ignored) == Answer::kClosed) return;
    if (a == Answer::kAsked) {
      TakeHangup();
      LineDown();
    } else {
      Fail(kVErrModem, "no answer to the dial within " + std::to_string(DialWaitMs() / 1000) + " s");
    }
    return;
  }
  // Set before the outcome is judged, so the program can read a refusal such as BUSY as well as
  // the CONNECT line.
  SetParam("MODEM.RESULT", result);
  RaiseNonstd("MODEM.RESULT");
  if (a != Answer::kConnect) {
    Fail(kVErrModem, result);
    return;
  }
  // Bytes that came with the CONNECT line are the first data.
  if (skip_lf_ && !answer_.empty() && answer_[0] == '\n') answer_.erase(0, 1);
  skip_lf_ = false;
  // Lets OnInput accept a "NO CARRIER" that starts at the very first online byte, as it wants a
  // line end before the mark.
  tail_ = "\n";
  if (!answer_.empty()) PutInput(answer_.data(), answer_.size());
  answer_.clear();
  if (HasModemLines()) WatchCarrier(DataFd(), true);
  LineUp();
  RunConnected();
}

void ModemLink::HangUp(bool) {
  int fd = DataFd();
  DropOutput();
  std::string result;
  if (HasModemLines()) {
    // The watch stops first, because dropping DTR makes the modem drop the carrier too.
    WatchCarrier(fd, false);
    ModemLine(TIOCM_DTR, false);
    Answer a = ReadResult(1000, false, &result);
    ModemLine(TIOCM_DTR, true);
    // A failure line such as "NO CARRIER" means the call is over. "ERROR" or silence proves
    // nothing, so the escape follows.
    if (a == Answer::kClosed || (a == Answer::kFailure && result != "ERROR")) return;
  }
  // Escape to command mode: silence, "+++", silence; the modem then answers OK.
  ::tcdrain(fd);
  if (!Pause(GuardMs())) return;
  if (!SendRaw("+++", 1000)) return;
  // The guard time is added because the modem answers only after the silence behind "+++". A
  // timeout does not stop the ATH.
  if (ReadResult(GuardMs() + AnswerWaitMs(), false, &result) == Answer::kClosed) return;
  Command("ATH", AnswerWaitMs(), false, &result);
}

bool ModemLink::OnInput(const unsigned char* data, size_t n) {
  static constexpr std::string_view kMark = "NO CARRIER";
  std::string window = tail_;
  window.append(reinterpret_cast<const char*>(data), n);
  bool found = false;
  for (size_t pos = window.find(kMark); pos != std::string::npos; pos = window.find(kMark, pos + 1)) {
    size_t after = pos + kMark.size();
    bool line_start = pos > 0 && (window[pos - 1] == '\n' || window[pos - 1] == '\r');
    bool line_end = after < window.size() && (window[after] == '\r' || window[after] == '\n');
    if (line_start && line_end) found = true;
  }
  // Eleven bytes: the mark's ten and the one before it. A mark cut anywhere by a read is completed
  // by the next one, and "\nNO CARRIER" still matches when its CR comes later. Once that CR is in,
  // the tail has lost the leading line end, so the same mark is not found twice.
  size_t keep = kMark.size() + 1;
  tail_ = window.size() > keep ? window.substr(window.size() - keep) : window;
  return found;
}

}  // namespace vcomm
