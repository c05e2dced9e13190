// The simulator driver (type kTypeSimulator): a device that needs no line and answers with
// values that depend only on the parameter's object id and the time mark, so that tests and the
// demo installation can poll it and know what must arrive. Its settings make it slow or faulty:
//   SIMDELAY=<ms>   the time each answer takes (0)
//   SIMFAIL=<n>     exchanges of a run that get no answer before one is answered (0)
//   SIMDEAD=1       the device never answers
//   SIMCLOCK=<s>    how far the device's clock is ahead of the server's (negative: behind) (0)
//   SIMDEPTH=<days> how far back its stored values reach (62)
//   RESP=<ms>       the wait for an answer (2000); RETRY=<n> attempts of an exchange (3)
// A clock synchronisation corrects the device's clock for the rest of the process.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/drivers/driver.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::drv {
namespace {

constexpr int kMaxValuesPerParameter = 100000;

// Devices whose clock a synchronisation corrected in this process.
std::mutex synced_mu;
std::map<int, bool>& Synced() {
  static auto* m = new std::map<int, bool>;
  return *m;
}

class SimulatorDriver final : public Driver {
 public:
  const char* Name() const override { return "simulator"; }
  bool NeedsLine() const override { return false; }
  int Run(Context& ctx, const Device& device, const Request& request) const override;
};

// One run: the device's answers, counting the exchanges that fail.
class SimulatedDevice {
 public:
  SimulatedDevice(Context& ctx, const Device& device) : ctx_(ctx) {
    const Settings& s = device.settings;
    delay_ms_ = s.Int("SIMDELAY", 0, 0, 600000);
    fail_left_ = s.Int("SIMFAIL", 0, 0, 1000000);
    dead_ = s.Int("SIMDEAD", 0, 0, 1) == 1;
    clock_offset_ = s.Int("SIMCLOCK", 0, -100000000, 100000000);
    depth_days_ = s.Int("SIMDEPTH", 62, 0, 3660);
    resp_ms_ = s.Int("RESP", 2000, 1, 600000);
    attempts_ = s.Int("RETRY", 3, 1, 100);
    std::lock_guard lock(synced_mu);
    if (Synced().count(device.DevId) != 0) clock_offset_ = 0;
  }

  // One exchange with its attempts: kOk once answered, else the result to give up with.
  int Exchange(const char* what) {
    for (long attempt = 1; attempt <= attempts_; ++attempt) {
      if (ctx_.Stopped()) return ctx_.StopResult();
      ctx_.Message(kMsgDebug, std::string("simulator: ") + what + ", attempt " + std::to_string(attempt));
      if (dead_ || fail_left_ > 0) {
        if (fail_left_ > 0) --fail_left_;
        if (!Wait(resp_ms_)) return ctx_.StopResult();
        ctx_.Message(kMsgWarning, std::string("no answer to ") + what + " (attempt " + std::to_string(attempt) +
                                      " of " + std::to_string(attempts_) + ")");
        continue;
      }
      return Wait(delay_ms_) ? kOk : ctx_.StopResult();
    }
    ctx_.Message(kMsgError, std::string(ResultText(kErrNoAnswer)) + ": " + what);
    return kErrNoAnswer;
  }

  int64_t DeviceClock() const { return ctx_.Now() + clock_offset_; }
  long DepthDays() const { return depth_days_; }

 private:
  // Sleeps in short steps so that a stop is seen at once; false when stopped.
  bool Wait(long ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (ctx_.Stopped()) return false;
      auto left = end - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return !ctx_.Stopped();
  }

  Context& ctx_;
  long delay_ms_, fail_left_, clock_offset_, depth_days_, resp_ms_, attempts_;
  bool dead_;
};

int SimulatorDriver::Run(Context& ctx, const Device& device, const Request& request) const {
  SimulatedDevice sim(ctx, device);
  int r = sim.Exchange("the clock");
  if (r != kOk) return r;
  int64_t now = ctx.Now();
  ctx.Clock(sim.DeviceClock(), now);
  if (!request.current.empty()) {
    if ((r = sim.Exchange("the current values")) != kOk) return r;
    now = ctx.Now();
    for (const Parameter* p : request.current) ctx.Value(*p, static_cast<uint32_t>(now), SimulatedValue(p->ObjId, static_cast<uint32_t>(now)));
    ctx.Message(kMsgInfo, std::to_string(request.current.size()) + " current values read");
  }
  const int64_t oldest = ctx.Now() - static_cast<int64_t>(sim.DepthDays()) * 86400;
  for (const Parameter* p : request.stored) {
    if ((r = sim.Exchange(("the stored values of " + std::to_string(p->MemInd)).c_str())) != kOk) return r;
    now = ctx.Now();
    int count = 0;
    uint32_t t = ReduceSecond(static_cast<uint32_t>(std::max<int64_t>(request.from, oldest)), p->Period, 0);
    if (t < request.from || t < oldest) t = ReduceSecond(t, p->Period, 1);
    while (t < request.to && count < kMaxValuesPerParameter) {
      uint32_t next = ReduceSecond(t, p->Period, 1);
      if (next <= t || next > now) break;  // only whole intervals
      ctx.Value(*p, t, SimulatedValue(p->ObjId, t));
      ++count;
      t = next;
    }
    ctx.Message(kMsgInfo, std::to_string(count) + " stored values of parameter " + std::to_string(p->MemInd));
  }
  if (request.sync) {
    if ((r = sim.Exchange("the clock setting")) != kOk) return r;
    std::lock_guard lock(synced_mu);
    Synced()[device.DevId] = true;
    ctx.Message(kMsgInfo, "clock set");
  }
  return kOk;
}

}  // namespace

double SimulatedValue(uint32_t objid, uint32_t t) {
  // A mix of the id and the minute: stable, spread over 0 .. 9999.99, two decimals.
  uint64_t x = static_cast<uint64_t>(objid) * 2654435761u + static_cast<uint64_t>(t / 60) * 40503u;
  x ^= x >> 13;
  return static_cast<double>(x % 1000000) / 100.0;
}

const Driver& Simulator() {
  static const SimulatorDriver driver;
  return driver;
}

}  // namespace vcore::drv
