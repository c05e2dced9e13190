// The openers that the link kinds share: a serial line checked, opened, locked and set up, with
// the text of each refusal; TCP sockets that listen, connect, or say which step failed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/comm/comm.h"
#include "platform/comm/line_params.h"
#include "platform/comm/link_address.h"
#include "platform/os/tcp_socket.h"
#include "platform/comm/tests/comm_fixture.h"
#include "tests/support/net.h"

namespace {

using comm_test::SocatPair;
using vcomm::LinkAddress;

LinkAddress Line(const std::string& device, int speed = 9600, const std::string& frame = "8N1") {
  LinkAddress address;
  address.kind = LinkAddress::kSerial;
  address.device = device;
  address.speed = speed;
  address.frame = frame;
  return address;
}

TEST(LineOpen, ASerialLineIsCheckedOpenedLockedAndSetUp) {
  SocatPair pair;
  const std::string& tty = pair.Near();
  struct Case {
    LinkAddress address;
    int code;
    std::string why;  // the start of the text
  } cases[] = {
      {Line(tty, 12345), kVErrValue, "speed 12345 is not supported"},
      {Line(tty, 9600, "9X1"), kVErrValue, "frame '9X1' is not supported"},
      {Line(tty, 9600, ""), kVErrValue, "frame '' is not supported"},
      {Line("/nonexistent/ttyS0"), kVErrSystem, "cannot open /nonexistent/ttyS0: "},
      {Line("/dev/null"), kVErrSystem, "/dev/null is not a serial line"},
      // A pseudo-terminal takes only 8 data bits without parity.
      {Line(tty, 9600, "7E1"), kVErrSystem, tty + " does not take speed 9600 with frame 7E1"},
  };
  for (const auto& c : cases) {
    int code = 0;
    std::string why;
    EXPECT_EQ(vcomm::OpenSerialLine(c.address, &code, &why), -1) << c.why;
    EXPECT_EQ(code, c.code) << c.why;
    EXPECT_EQ(why.substr(0, c.why.size()), c.why);
  }

  int code = 0;
  std::string why;
  int fd = vcomm::OpenSerialLine(Line(tty, 115200), &code, &why);
  ASSERT_GE(fd, 0) << why;
  int speed = 0;
  EXPECT_TRUE(vcomm::GetSpeed(fd, &speed));
  EXPECT_EQ(speed, 115200);
  // A second link does not get the line while the first holds it.
  EXPECT_EQ(vcomm::OpenSerialLine(Line(tty), &code, &why), -1);
  EXPECT_EQ(code, kVErrSystem);
  EXPECT_EQ(why, tty + " is in use by another link");
  ::close(fd);
  fd = vcomm::OpenSerialLine(Line(tty), &code, &why);
  EXPECT_GE(fd, 0) << why;
  if (fd >= 0) ::close(fd);
}

TEST(LineOpen, TcpSocketsListenConnectOrNameTheFailedStep) {
  const int port = testing_support::FreeTcpPort();
  std::string why;
  int listener = vos::ListenTcp("127.0.0.1", port, &why);
  ASSERT_GE(listener, 0) << why;

  int error = -1;
  int client = vos::ConnectTcp("127.0.0.1", port, &why, &error);
  ASSERT_GE(client, 0) << why;
  EXPECT_EQ(error, 0);
  int accepted = -1;
  ASSERT_TRUE(testing_support::WaitFor([&] {
    accepted = ::accept(listener, nullptr, nullptr);
    return accepted >= 0;
  }, std::chrono::seconds(10)));
  ::close(accepted);
  ::close(client);

  struct Case {
    std::string address;  // listen on this address, or connect to it when `connect`
    bool connect;
    std::string why;  // the start of the text
    int error;        // a connect's: 0 when the name did not resolve (a listen leaves it)
  } cases[] = {
      {"127.0.0.1", false, "error " + std::to_string(EADDRINUSE) + " while bind(): ", -1},
      {"not-an-address", false, "cannot resolve 'not-an-address': ", -1},
      {"no-such-host.invalid", true, "cannot resolve 'no-such-host.invalid': ", 0},
  };
  for (const auto& c : cases) {
    why.clear();
    error = -1;
    int fd = c.connect ? vos::ConnectTcp(c.address, port, &why, &error) : vos::ListenTcp(c.address, port, &why);
    EXPECT_EQ(fd, -1) << c.address;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(why.substr(0, c.why.size()), c.why);
    EXPECT_EQ(error, c.error) << c.address;
  }
  ::close(listener);
  EXPECT_EQ(vos::SocketCallText("connect", ECONNREFUSED),
            "error " + std::to_string(ECONNREFUSED) + " while connect(): " + std::strerror(ECONNREFUSED));
}

}  // namespace
