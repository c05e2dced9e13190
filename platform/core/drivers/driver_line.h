// The line of a device session: a port of the connection's modem allocated among the programs of
// the installation, opened through the communications library with the link string the modem
// gives, and read with waits that end early when the session stops.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/core/drivers/driver.h"
#include "platform/core/volmora.h"

namespace vcore::drv {

class DriverLine final : public Channel {
 public:
  DriverLine() = default;
  ~DriverLine() override { Close(); }
  DriverLine(const DriverLine&) = delete;
  DriverLine& operator=(const DriverLine&) = delete;

  // Called during every wait: 0 to go on, or the (negative) result that ends the wait.
  void SetStop(std::function<int()> stop) { stop_ = std::move(stop); }

  // Opens the line of `modem`: a port (AllocPort2), its link string (ATModemStr; `phone` is the
  // number an AT modem dials), the open under the installation's open lock, then the wait for
  // the line to come up (at most `wait_ms`). kOk, or kErrLineOpen (or the stop's result) with the
  // reason in `why`. An open line is closed first.
  int Open(const ModemRecord& modem, const std::string& phone, int wait_ms, std::string* why);
  // Hangs up and releases the port; nothing when not open.
  void Close();
  bool IsOpen() const { return handle_ > 0; }
  // The number dialled (empty for lines without dialling).
  const std::string& Phone() const { return phone_; }
  const std::string& LinkText() const { return link_; }

  int Write(std::string_view bytes) override;
  int Read(char* buffer, size_t size, int timeout_ms) override;
  bool Serial() const override { return serial_; }
  int SetSpeed(int bps) override;
  void FlushInput() override;

 private:
  template <int kind>
  static void OnEvent(int handle, void* context);
  int StopResult() const { return stop_ ? stop_() : 0; }

  std::mutex mu_;
  std::condition_variable cv_;
  bool up_ = false, down_ = false, data_ = false;
  int handle_ = 0;
  int port_ = 0;
  int open_speed_ = 9600;
  bool serial_ = false;
  std::string phone_, link_;
  std::function<int()> stop_;
};

}  // namespace vcore::drv
