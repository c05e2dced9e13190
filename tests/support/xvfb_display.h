// A virtual X display of a test's own: Xvfb started on a display number that the server picks
// itself among the free ones, and stopped (with its sockets) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class XvfbDisplay {
 public:
  // Starts the server with one screen of `width` x `height` (24-bit colour) and waits until it
  // accepts clients (at most `limit_ms`). Ok() false and Error() set when it did not come up.
  XvfbDisplay(int width, int height, int limit_ms = 60000);
  ~XvfbDisplay();  // Stop()
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool Ok() const { return !name_.empty(); }
  // The value of DISPLAY for the clients (":<number>").
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string name_, error_;
};

}  // namespace testing_support
