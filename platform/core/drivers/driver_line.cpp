// The line of a device session (see driver_line.h).
#include "platform/core/drivers/driver_line.h"

#include <chrono>

#include "platform/comm/comm.h"
#include "platform/os/run_lock.h"

using namespace vcommon;

namespace vcore::drv {
namespace {

using Clock = std::chrono::steady_clock;

// Opens of the communications library are serialised among the programs of the installation
// by this lock file of the run folder (the host's ports take it too).
constexpr const char* kOpenLock = "VolmoraTOVA_Ev";
constexpr int kOpenLockWaitMs = 5000;
// A stop request wakes no waiter, so waits are cut into steps of this length and the stop callback
// is asked between them.
constexpr auto kWaitStep = std::chrono::milliseconds(50);

// The communications library throws when it cannot be loaded: that is a line that cannot open.
template <class Call>
int Guarded(Call call, int failure) {
  // Only the load error becomes `failure`; any other exception passes through to the caller.
  try {
    return call();
  } catch (const vcomm::LoadError&) {
    return failure;
  }
}

}  // namespace

// The callback is not told which event it serves, so each kind gets its own instance, with the
// line itself as context.
template <int kind>
void DriverLine::OnEvent(int, void* context) {
  auto* self = static_cast<DriverLine*>(context);
  {
    // The flags change under the mutex, so a waiter that has just tested them cannot fall asleep
    // and miss the notification.
    std::lock_guard lock(self->mu_);
    if (kind == kVEventConnect) self->up_ = true;
    if (kind == kVEventRead) self->data_ = true;
    if (kind == kVEventDisconnect || kind == kVEventError) self->down_ = true;
  }
  self->cv_.notify_all();
}

int DriverLine::Open(const ModemRecord& modem, const std::string& phone, int wait_ms, std::string* why) {
  Close();
  int port = AllocPort2(this, &modem, 0, nullptr, nullptr);
  if (port < 1) {
    *why = port == -2 ? "every port of modem " + std::to_string(modem.ModId) + " is in use"
                      : "modem " + std::to_string(modem.ModId) + " has no port this system can open";
    return kErrLineOpen;
  }
  char link[512];
  if (ATModemStr(link, "", phone.c_str(), &modem, port) <= 0) {
    // Until handle_ is set, Close() returns at once, so each failure exit up to there must release
    // the port itself.
    DeallocPort(this, port);
    *why = "no link string for modem " + std::to_string(modem.ModId) +
           (modem.UsageType == 'M' ? " (the device needs its number, key PHB)" : "");
    return kErrLineOpen;
  }
  int h;
  {
    vos::RunLock lock(kOpenLock);
    if (lock.Lock(kOpenLockWaitMs) != 1) {
      DeallocPort(this, port);
      *why = "the open lock of the installation is held by another program";
      return kErrLineOpen;
    }
    // The lock covers only this call; the wait for the line to come up runs after its release, so
    // a slow dial does not hold up other programs.
    h = Guarded([&] { return Vopen(link); }, kVErrSystem);
  }
  if (h <= 0) {
    char text[kVTextMax + 1] = "the communications library cannot be loaded";
    // When the library cannot be loaded this call fails too, and the text set above stays as the
    // reason.
    Guarded([&] { return Verror(h, text); }, 0);
    DeallocPort(this, port);
    *why = std::string(link) + ": " + text;
    return kErrLineOpen;
  }
  {
    std::lock_guard lock(mu_);
    // Flags left by an earlier line must go before the callbacks are registered, or a reopened
    // line would count as up at once.
    up_ = down_ = data_ = false;
  }
  handle_ = h;
  port_ = port;
  phone_ = phone;
  link_ = link;
  serial_ = modem.UsageType == 'N';
  open_speed_ = modem.Speed > 0 ? modem.Speed : 9600;
  Vsetevent(h, kVEventConnect, &OnEvent<kVEventConnect>, this);
  Vsetevent(h, kVEventRead, &OnEvent<kVEventRead>, this);
  Vsetevent(h, kVEventDisconnect, &OnEvent<kVEventDisconnect>, this);
  Vsetevent(h, kVEventError, &OnEvent<kVEventError>, this);
  const auto end = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // Open and not yet failed is not up: the connect event says the line is.
    bool failed = Vstat(h, kVStatLineUp) != 1;
    int stop = StopResult();
    bool down;
    {
      std::unique_lock lock(mu_);
      if (up_) return kOk;
      down = down_ || failed;
      if (!down && stop == 0 && Clock::now() < end) {
        cv_.wait_for(lock, kWaitStep);
        continue;
      }
    }
    // The reason is chosen in order: a stop first, then the library's text if the line failed,
    // else the timeout.
    char text[kVTextMax + 1] = "";
    Verror(h, text);
    *why = std::string(link) + ": " +
           (stop < 0 ? ResultText(stop) : down && *text != '\0' ? text : "the line did not come up");
    Close();
    return stop < 0 ? stop : kErrLineOpen;
  }
}

void DriverLine::Close() {
  if (handle_ <= 0) return;
  int h = handle_;
  // Cleared first, so a second Close() does nothing. mu_ is not held here because callbacks take
  // it.
  handle_ = 0;
  Guarded([&] { return Vclose(h); }, 0);  // no callback of the handle runs after it
  DeallocPort(this, port_);
  port_ = 0;
  phone_.clear();
  link_.clear();
}

int DriverLine::Write(std::string_view bytes) {
  if (handle_ <= 0) return kErrLineDown;
  // The library may take only part of the bytes, so the rest is offered again; a stop ends the
  // loop between parts.
  while (!bytes.empty()) {
    int n = Guarded([&] { return Vwrite(handle_, bytes.data(), static_cast<int>(bytes.size())); }, kVErrSystem);
    if (n <= 0) return kErrLineDown;
    if (int stop = StopResult(); stop < 0) return stop;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return kOk;
}

int DriverLine::Read(char* buffer, size_t size, int timeout_ms) {
  if (handle_ <= 0) return kErrLineDown;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      // Cleared before the read: bytes arriving after an empty read set it again, and the loop
      // reads once more instead of sleeping.
      data_ = false;
    }
    int n = Guarded([&] { return Vread(handle_, buffer, static_cast<int>(size)); }, kVErrSystem);
    if (n > 0) return n;
    if (n < 0) return kErrLineDown;
    if (int stop = StopResult(); stop < 0) return stop;
    std::unique_lock lock(mu_);
    // Tested after the read, so bytes received before a hang-up are still delivered.
    if (down_) return kErrLineDown;
    if (data_) continue;
    auto now = Clock::now();
    // The deadline comes last, so even a timeout of 0 makes one read attempt.
    if (now >= end) return 0;
    cv_.wait_until(lock, std::min(end, now + kWaitStep));
  }
}

int DriverLine::SetSpeed(int bps) {
  if (handle_ <= 0) return kErrLineDown;
  if (!serial_) return 0;
  // With a modem Speed of 0, open_speed_ is 9600, so SetSpeed(0) sends "COM.SPEED=9600".
  std::string par = "COM.SPEED=" + std::to_string(bps > 0 ? bps : open_speed_);
  return Guarded([&] { return Vsetpar(handle_, par.c_str()); }, kVErrSystem) == 1 ? 1 : kErrLineDown;
}

void DriverLine::FlushInput() {
  if (handle_ > 0) Guarded([&] { return Vctl(handle_, kVCtlFlushInput, 0); }, 0);
}

}  // namespace vcore::drv
