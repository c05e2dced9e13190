// Serial lines through termios: real ttys and pseudo-terminals. The line is up as soon as it is
// open; a disconnect drops DTR. The COM.* parameters change the line while it is open.
#pragma once

#include "platform/comm/link.h"

namespace vcomm {

class SerialLink : public Link {
 public:
  using Link::Link;
  int Open() override;

 protected:
  void Run() override;
  void HangUp(bool abort) override;
  int SetLinePar(const std::string& name, const std::string& value) override;
  bool GetLinePar(const std::string& name, std::string* value) override;
  // Sets a modem-control line, or only remembers it on a device without them. 0 or an errno.
  int ModemLine(int line, bool on);
  bool HasModemLines() const { return has_modem_lines_; }

 private:
  bool has_modem_lines_ = true;
  std::atomic<bool> dtr_{true}, rts_{true};  // last states set
};

}  // namespace vcomm
