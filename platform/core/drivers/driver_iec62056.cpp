// The IEC 62056-21 mode C driver (type kTypeIec62056): reads a meter's data readout over the line
// of its connection (TCP or a serial line) and sets its clock in programming mode.
//
// A readout: sign-on "/?<address>!" CR LF, the meter's identification "/XXXZ<ident>", the
// acknowledgement ACK '0' Z '0' CR LF, on a serial line the change to the speed of Z, then the
// data message STX ... ETX BCC. An exchange that fails (no answer, a bad block check character,
// an answer that makes no sense) is repeated from the sign-on; the last failure is reported.
// Settings: RESP=<ms> the wait for an answer and between its bytes (2000), RETRY=<n> attempts
// (3), ADDR=<address> of the sign-on (none), PASS=<password> for the clock setting (empty).
//
// Parameters are the meter's registers by MemInd (the memory map below). Current values come
// from the registers themselves; stored values from their billing values "<register>*NN" at the
// time of the billing reset "0.1.0*NN"; the clock from 0.9.1 (time) and 0.9.2 (date), all read
// on the local clock.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/core/drivers/driver.h"
#include "platform/core/drivers/iec62056.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::drv {
namespace {

using namespace vcore::iec62056;

struct Register {
  int memind;
  const char* addresses[3];  // the forms meters write it in
};

// The memory map: energy registers (total and tariffs 1..4) and instantaneous values.
constexpr Register kRegisters[] = {
    {1, {"1.8.0", "1-0:1.8.0", nullptr}},   {2, {"1.8.1", "1-0:1.8.1", nullptr}},
    {3, {"1.8.2", "1-0:1.8.2", nullptr}},   {4, {"1.8.3", "1-0:1.8.3", nullptr}},
    {5, {"1.8.4", "1-0:1.8.4", nullptr}},   {6, {"2.8.0", "1-0:2.8.0", nullptr}},
    {7, {"2.8.1", "1-0:2.8.1", nullptr}},   {8, {"2.8.2", "1-0:2.8.2", nullptr}},
    {9, {"2.8.3", "1-0:2.8.3", nullptr}},   {10, {"2.8.4", "1-0:2.8.4", nullptr}},
    {11, {"3.8.0", "1-0:3.8.0", nullptr}},  {12, {"4.8.0", "1-0:4.8.0", nullptr}},
    {13, {"32.7", "1-0:32.7.0", "A.32.7"}}, {14, {"52.7", "1-0:52.7.0", "B.52.7"}},
    {15, {"72.7", "1-0:72.7.0", "C.72.7"}}, {16, {"31.7", "1-0:31.7.0", "A.31.7"}},
    {17, {"51.7", "1-0:51.7.0", "B.51.7"}}, {18, {"71.7", "1-0:71.7.0", "C.71.7"}},
    {19, {"14.7", "1-0:14.7.0", nullptr}},  {20, {"16.7", "1-0:16.7.0", nullptr}},
    {21, {"13.7", "1-0:13.7.0", nullptr}},
};

const Register* RegisterOf(int memind) {
  for (const Register& r : kRegisters)
    if (r.memind == memind) return &r;
  return nullptr;
}

bool IsAddressOf(const Register& r, std::string_view address) {
  for (const char* a : r.addresses)
    if (a != nullptr && address == a) return true;
  return false;
}

// Printable form of line traffic for the debug messages.
std::string Shown(std::string_view bytes) {
  static const char* kNames[] = {"<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>"};
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u < 7) out += kNames[u];
    else if (c == '\r') out += "<CR>";
    else if (c == '\n') out += "<LF>";
    else if (u == 0x15) out += "<NAK>";
    else if (u < 0x20 || u > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", u);
      out += hex;
    } else out += c;
    if (out.size() > 400) return out + "...";
  }
  return out;
}

// The exchanges of one run with the meter.
class Meter {
 public:
  Meter(Context& ctx, Channel& line, const Device& device) : ctx_(ctx), line_(line) {
    resp_ms_ = static_cast<int>(device.settings.Int("RESP", 2000, 50, 600000));
    attempts_ = static_cast<int>(device.settings.Int("RETRY", 3, 1, 100));
    address_ = device.settings.Text("ADDR");
    password_ = device.settings.Text("PASS");
  }

  int attempts() const { return attempts_; }

  // Repeats `once` until it succeeds or the attempts are used up; kOk or the last failure.
  template <class Once>
  int WithRetries(const char* what, Once once) {
    int r = kErrNoAnswer;
    for (int attempt = 1; attempt <= attempts_; ++attempt) {
      std::string why;
      r = once(&why);
      if (ctx_.Stopped()) return ctx_.StopResult();
      if (r == kOk) return kOk;
      if (why.empty()) why = ResultText(r);
      // A bad setting, a line that is down or a refusal do not get better by asking again.
      bool last = attempt == attempts_ || r == kErrArgument || r == kErrLineDown || r == kErrClock;
      ctx_.Message(last ? kMsgError : kMsgWarning, std::string(what) + ": " + why + " (attempt " +
                                                       std::to_string(attempt) + " of " +
                                                       std::to_string(attempts_) + ")");
      if (last) return r;
      // The meter drops the exchange after a pause; then a new sign-on is heard at the first speed.
      line_.SetSpeed(0);
      if (!Pause(std::min(resp_ms_, 1500))) return ctx_.StopResult();
    }
    return r;
  }

  // Sign-on, identification and acknowledgement; on a serial line the change of speed. kOk or a
  // failure with `why`.
  int Open(bool programming, std::string* why) {
    std::string signon;
    if (!SignOn(address_, &signon)) {
      *why = "the address '" + address_ + "' cannot be sent (ADDR: letters, digits, at most 32)";
      return kErrArgument;
    }
    line_.FlushInput();
    int r = Send(signon, why);
    if (r != kOk) return r;
    std::string line;
    if ((r = ReadIdentification(&line, why)) != kOk) return r;
    Identification id;
    if (!ParseIdentification(line, &id)) {
      *why = "no identification in the answer '" + Shown(line) + "'";
      return kErrAnswer;
    }
    int baud = BaudOf(id.baud);
    if (baud == 0) {
      *why = "the meter does not offer mode C (baud-rate character '" + std::string(1, id.baud) + "')";
      return kErrAnswer;
    }
    ctx_.Message(kMsgDevice, "meter " + id.manufacturer + " " + id.ident);
    if ((r = Send(Acknowledgement(id.baud, programming), why)) != kOk) return r;
    if (line_.Serial()) {
      // The acknowledgement leaves at the first speed (six characters at 300 bd take 200 ms).
      if (!Pause(250)) return ctx_.StopResult();
      if (line_.SetSpeed(baud) < 0) {
        *why = "the line cannot change to " + std::to_string(baud) + " bd";
        return kErrLineDown;
      }
      ctx_.Message(kMsgDebug, "line speed " + std::to_string(baud) + " bd");
    }
    return kOk;
  }

  // The next message (from its STX or SOH to its block check character), checked.
  int ReadMessage(std::string* command, std::string* block, std::string* why) {
    std::string got;
    int r = Collect(&got, kMessageMax, [](const std::string& s) { return MessageLength(s) != 0; }, why);
    if (r != kOk) return r;
    size_t start = got.find_first_of(std::string{kStx, kSoh});
    if (start == std::string::npos) {
      *why = "no message in the answer";
      return kErrAnswer;
    }
    std::string message = got.substr(start, MessageLength(std::string_view(got).substr(start)));
    if (!ParseMessage(message, command, block, why)) {
      return *why == "bad block check character" ? kErrChecksum : kErrAnswer;
    }
    return kOk;
  }

  // One byte answer of programming mode (ACK, NAK, or a break message).
  int ReadAck(std::string* why) {
    std::string got;
    int r = Collect(&got, 1, [](const std::string& s) { return !s.empty(); }, why);
    if (r != kOk) return r;
    if (got[0] == kAck) return kOk;
    *why = got[0] == kNak ? "the meter refused (NAK)" : "the meter answered '" + Shown(got) + "'";
    return kErrClock;
  }

  // Sends the bytes: kOk, or a failure with `why`.
  int Send(const std::string& bytes, std::string* why, const std::string& shown = "") {
    ctx_.Message(kMsgDebug, "> " + (shown.empty() ? Shown(bytes) : shown));
    int r = line_.Write(bytes);
    if (r == 1) return kOk;
    *why = std::string("cannot send to the meter: ") + ResultText(r < 0 ? r : kErrLineDown);
    return r < 0 ? r : kErrLineDown;
  }

  const std::string& password() const { return password_; }

 private:
  int ReadIdentification(std::string* line, std::string* why) {
    std::string got;
    int r = Collect(&got, kIdentMax + 2, [](const std::string& s) { return s.find('\n') != std::string::npos; }, why);
    if (r != kOk) return r;
    size_t slash = got.find('/');
    if (slash == std::string::npos) {
      *why = "no identification in the answer '" + Shown(got) + "'";
      return kErrAnswer;
    }
    *line = got.substr(slash, got.find('\n', slash) - slash);
    return kOk;
  }

  // Reads until `done` holds: the first byte within RESP, each next one within RESP after the
  // one before; at most `max` bytes. Bit 7 of each byte is dropped (seven data bits).
  template <class Done>
  int Collect(std::string* got, size_t max, Done done, std::string* why) {
    char buf[512];
    while (!done(*got)) {
      if (got->size() >= max) {
        *why = "an answer longer than " + std::to_string(max) + " bytes";
        return kErrAnswer;
      }
      int n = line_.Read(buf, std::min(sizeof buf, max - got->size()), resp_ms_);
      if (n < 0) {
        *why = ResultText(n);
        return n;
      }
      if (n == 0) {
        *why = got->empty() ? "no answer within " + std::to_string(resp_ms_) + " ms"
                            : "the answer stopped after " + std::to_string(got->size()) + " bytes";
        return kErrNoAnswer;
      }
      for (int i = 0; i < n; ++i) got->push_back(static_cast<char>(buf[i] & 0x7F));
      ctx_.Message(kMsgDebug, "< " + Shown(std::string_view(buf, static_cast<size_t>(n))));
    }
    return kOk;
  }

  bool Pause(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (ctx_.Stopped()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !ctx_.Stopped();
  }

  Context& ctx_;
  Channel& line_;
  int resp_ms_ = 2000;
  int attempts_ = 3;
  std::string address_, password_;
};

// The mark of a local calendar reading; 0 when it has none.
uint32_t LocalMark(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(year);
  st.wMonth = static_cast<uint16_t>(month);
  st.wDay = static_cast<uint16_t>(day);
  st.wHour = static_cast<uint16_t>(hour);
  st.wMinute = static_cast<uint16_t>(minute);
  st.wSecond = static_cast<uint16_t>(second);
  return SystemTime2Second(&st);
}

const DataSet* Find(const std::vector<DataSet>& sets, std::string_view address) {
  for (const DataSet& s : sets)
    if (s.address == address) return &s;
  return nullptr;
}

// The meter's clock from 0.9.1 and 0.9.2; 0 when the readout lacks them.
uint32_t MeterClock(const std::vector<DataSet>& sets) {
  const DataSet* time = Find(sets, "0.9.1");
  const DataSet* date = Find(sets, "0.9.2");
  int h, mi, s, y, mo, d;
  if (time == nullptr || date == nullptr || time->values.empty() || date->values.empty() ||
      !ClockTime(time->values[0], &h, &mi, &s) || !ClockDate(date->values[0], &y, &mo, &d))
    return 0;
  return LocalMark(y, mo, d, h, mi, s);
}

// The mark of the billing reset NN ("0.1.0*NN"); 0 with the reason in `why` when the readout has
// no such reset or its time cannot be read.
uint32_t ResetMark(const std::vector<DataSet>& sets, std::string_view suffix, std::string* why) {
  std::string address = "0.1.0" + std::string(suffix);
  const DataSet* reset = Find(sets, address);
  if (reset == nullptr || reset->values.empty()) {
    *why = "no reset time " + address + " in the readout";
    return 0;
  }
  Stamp s;
  if (!StampText(reset->values[0], &s)) {
    *why = "the reset time " + address + "(" + reset->values[0] + ") is no date and time (" + kStampForms + ")";
    return 0;
  }
  uint32_t mark = LocalMark(s.year, s.month, s.day, s.hour, s.minute, s.second);
  if (mark == 0) *why = "the reset time " + address + "(" + reset->values[0] + ") is outside the archive's years";
  return mark;
}

std::string Named(const Parameter& p) { return "parameter " + std::to_string(p.MemInd) + " '" + p.Name + "'"; }

void ReportValues(Context& ctx, const std::vector<DataSet>& sets, const Request& request, int64_t now) {
  for (const Parameter* p : request.current) {
    const Register* reg = RegisterOf(p->MemInd);
    const DataSet* set = nullptr;
    for (const DataSet& s : sets) {
      if (reg != nullptr && IsAddressOf(*reg, s.address)) {
        set = &s;
        break;
      }
    }
    double v;
    if (reg == nullptr) {
      ctx.Message(kMsgWarning, Named(*p) + ": MemInd " + std::to_string(p->MemInd) + " is no register of the readout");
    } else if (set == nullptr) {
      ctx.Message(kMsgWarning, Named(*p) + ": " + reg->addresses[0] + " is not in the readout");
    } else if (set->values.empty() || !ValueNumber(set->values[0], &v)) {
      ctx.Message(kMsgWarning, Named(*p) + ": " + set->address + "(" + (set->values.empty() ? "" : set->values[0]) +
                                   ") is malformed: no number");
    } else {
      ctx.Value(*p, static_cast<uint32_t>(now), v);
    }
  }
  for (const Parameter* p : request.stored) {
    const Register* reg = RegisterOf(p->MemInd);
    int count = 0;
    for (const DataSet& s : sets) {
      size_t star = s.address.find('*');
      if (reg == nullptr || star == std::string::npos || !IsAddressOf(*reg, std::string_view(s.address).substr(0, star)))
        continue;
      double v;
      if (s.values.empty() || !ValueNumber(s.values[0], &v)) {
        ctx.Message(kMsgWarning, Named(*p) + ": " + s.address + "(" + (s.values.empty() ? "" : s.values[0]) +
                                     ") is malformed: no number");
        continue;
      }
      std::string why;
      uint32_t t = ResetMark(sets, std::string_view(s.address).substr(star), &why);
      if (t == 0) {
        ctx.Message(kMsgWarning, Named(*p) + ": " + s.address + " left out: " + why);
        continue;
      }
      if (t < request.from || t >= request.to) continue;
      ctx.Value(*p, t, v);
      ++count;
    }
    ctx.Message(kMsgInfo, std::to_string(count) + " stored values of " + Named(*p));
  }
}

class Iec62056Driver final : public Driver {
 public:
  const char* Name() const override { return "IEC 62056-21 readout"; }
  bool NeedsLine() const override { return true; }

  int Run(Context& ctx, const Device& device, const Request& request) const override {
    Channel* line = ctx.Line();
    if (line == nullptr) {
      ctx.Message(kMsgError, "the meter needs a line");
      return kErrLineOpen;
    }
    Meter meter(ctx, *line, device);
    std::vector<DataSet> sets;
    int r = meter.WithRetries("readout", [&](std::string* why) { return Readout(meter, &sets, why); });
    if (r != kOk) return r;
    int64_t now = ctx.Now();
    if (uint32_t clock = MeterClock(sets); clock != 0) ctx.Clock(clock, now);
    ReportValues(ctx, sets, request, now);
    if (!request.sync) return kOk;
    r = meter.WithRetries("clock setting", [&](std::string* why) { return SetClock(ctx, meter, why); });
    if (r == kOk) ctx.Message(kMsgInfo, "clock set");
    return r;
  }

 private:
  static int Readout(Meter& meter, std::vector<DataSet>* sets, std::string* why) {
    int r = meter.Open(false, why);
    if (r != kOk) return r;
    std::string command, block;
    if ((r = meter.ReadMessage(&command, &block, why)) != kOk) return r;
    if (!command.empty()) {
      *why = "a programming message in place of the readout";
      return kErrAnswer;
    }
    int bad = 0;
    *sets = ParseDataBlock(block, &bad);
    if (sets->empty()) {
      *why = "a readout without data sets";
      return kErrAnswer;
    }
    return kOk;
  }

  // Programming mode: the meter asks for the password (P0), takes it (P1) and the new time and
  // date (W1), then the session ends with a break (B0).
  static int SetClock(Context& ctx, Meter& meter, std::string* why) {
    int r = meter.Open(true, why);
    if (r != kOk) return r;
    std::string command, block;
    if ((r = meter.ReadMessage(&command, &block, why)) != kOk) return r;
    if (command != "P0") {
      *why = "no password request in programming mode";
      return kErrAnswer;
    }
    if ((r = meter.Send(CommandMessage("P1", "(" + meter.password() + ")"), why, "<SOH>P1<STX>(***)<ETX>")) != kOk ||
        (r = meter.ReadAck(why)) != kOk)
      return r;
    SYSTEMTIME st;
    Second2SystemTime(static_cast<uint32_t>(ctx.Now()), &st);
    char clock_text[32], date_text[32];
    std::snprintf(clock_text, sizeof clock_text, "(%02u:%02u:%02u)", st.wHour, st.wMinute, st.wSecond);
    std::snprintf(date_text, sizeof date_text, "(%02u-%02u-%02u)", st.wYear % 100u, st.wMonth, st.wDay);
    if ((r = meter.Send(CommandMessage("W1", std::string("0.9.2") + date_text), why)) != kOk ||
        (r = meter.ReadAck(why)) != kOk ||
        (r = meter.Send(CommandMessage("W1", std::string("0.9.1") + clock_text), why)) != kOk ||
        (r = meter.ReadAck(why)) != kOk)
      return r;
    return meter.Send(CommandMessage("B0", ""), why);
  }
};

}  // namespace

const Driver& Iec62056Readout() {
  static const Iec62056Driver driver;
  return driver;
}

}  // namespace vcore::drv
