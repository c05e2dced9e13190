// The frame layer's socket form on a real loopback connection: a command split across two sends
// is read whole, the S-frame answer and the STARTDT exchange of the controlling side reach the
// peer, and S- and U-frames post 0x8006.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/memory/heap.h"
#include "protocols/iec104/socket_frame_link.h"
#include "tests/support/net.h"

using namespace vcommon;
using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

struct Messages {
  std::vector<std::string> frames;  // 0x8001
  int control = 0;                  // 0x8006
  int connects = 0;
};

// Runs event passes until `done` holds (or `limit` passes), collecting the link's messages.
template <class Done>
void Pump(iec104::SocketFrameLink& link, Messages* got, Done done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    link.Processing(10, 1);
    while (_msgque* m = link.que._get(-1)) {
      if (m->code == KX_CANREAD) got->frames.emplace_back(MsgData(m), static_cast<size_t>(m->length));
      if (m->code == KX_STILLREAD) ++got->control;
      if (m->code == KX_CONNECT) ++got->connects;
      if (m->pointer != nullptr) Free(m->pointer);
      std::free(m);
    }
  }
}

TEST(IecSocketFrames, SplitCommandIsReadWholeAndAcknowledged) {
  int port = FreeTcpPort();
  iec104::SocketFrameLink link;
  ASSERT_EQ(link._Vopen(("TCP:" + std::to_string(port) + "/SOCKET:*").c_str()), 1);
  int peer = ConnectTcp(port);
  ASSERT_GE(peer, 0);
  Messages got;
  Pump(link, &got, [&] { return got.connects == 1; });
  const std::string gi("\x68\x0E\x00\x00\x00\x00\x64\x01\x06\x00\x01\x00\x00\x00\x00\x14", 16);
  ASSERT_TRUE(SendAll(peer, gi.substr(0, 7)));
  Pump(link, &got, [] { return false; }, 300ms);
  EXPECT_TRUE(got.frames.empty());  // half a frame: nothing yet
  ASSERT_TRUE(SendAll(peer, gi.substr(7) + std::string("\x68\x04\x07\x00\x00\x00", 6)));
  Pump(link, &got, [&] { return !got.frames.empty() && got.control > 0; });
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(got.frames[0], gi);
  EXPECT_EQ(got.control, 1);
  // The S-frame for the I-frame, then STARTDT con and STARTDT act.
  std::string answer = ReceiveFor(peer, 5s, 18);
  EXPECT_EQ(answer, std::string("\x68\x04\x01\x00\x02\x00\x68\x04\x0B\x00\x00\x00\x68\x04\x07\x00\x00\x00", 18));
  EXPECT_EQ(link.data_transfer.load(), 1);
  ::close(peer);
  link.Vclose();
}

}  // namespace
