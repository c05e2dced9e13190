// MOXSIM links: one serial port of a Moxa NPort device server in Real COM mode, as the remote
// COM-port driver sees it. The data port is a TCP listener like "TCP:<port>/SOCKET:*" (one
// accepted peer carries the data); beside it the link listens on the control port, where the
// driver sets the serial line with ASPP commands. Each command is answered on the control
// connection, and the line settings it carries become the link's parameters "COM.FRAME",
// "COM.SPEED", "COM.DTR" and "COM.RTS", each change raising the NONSTD event in the order the
// command gives them.
//
// The control connection is served from the open on, before and while the data peer is
// connected; a newer control connection replaces an older one. When the data connection ends,
// the control connection and its listener close with it.
#pragma once

#include "common/moxa/moxa_control.h"
#include "platform/comm/tcp_link.h"

namespace vcomm {

class MoxsimLink : public TcpLink {
 public:
  using TcpLink::TcpLink;
  ~MoxsimLink() override;
  // The data listener, then the control listener (failure: "error '...' while open Moxa
  // control").
  int Open() override;

 protected:
  void Run() override;
  size_t SideFds(pollfd* fds) override;
  void OnSide(const pollfd* fds, size_t n) override;

 private:
  void AcceptControl();
  void ReadControl();
  void CloseControl();
  void Reply(const unsigned char* bytes, size_t n);

  int control_listen_ = -1;
  int control_fd_ = -1;
  vcommon::MoxaControl control_;
};

}  // namespace vcomm
