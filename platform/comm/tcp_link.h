// TCP links: a client that connects to a host and port, or a listener that accepts one peer
// and then closes its listening socket (the next Vopen of the same link listens again).
#pragma once

#include "platform/comm/link.h"

namespace vcomm {

class TcpLink : public Link {
 public:
  using Link::Link;
  ~TcpLink() override;
  int Open() override;

 protected:
  void Run() override;
  void HangUp(bool abort) override;
  // A non-blocking socket on `port_number`: listening (SOCKET:*) or connecting to the host. 1 with
  // the socket in *out, or a negative code (error recorded).
  int OpenSocket(int port_number, int* out);

 private:
  bool Accept();
  // The client's connect within the dial wait; false (error raised) when it does not come.
  bool FinishConnect();
  int listen_fd_ = -1;
};

}  // namespace vcomm
