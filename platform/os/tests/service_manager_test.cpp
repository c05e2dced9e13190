// Units, the notification socket and the control dispatcher.
#include "platform/os/service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

// Checks unit texts, unit files, state messages and signal handling against real system objects: a
// temporary folder, a bound datagram socket and signals sent to the test's own process. The folder
// and the socket reach the code through environment variables, so a test sets its variable before
// the calls and unsets it afterwards, or later tests in the process would see it. The codes from
// the dispatcher are gathered under a mutex, as its callback may run on a thread other than the
// test's.
TEST(Units, TextHasTheUnitsDependenciesAndQuotedPaths) {
  vos::UnitDescription unit{"VolmoraHost", "Описание 100%", "/opt/v dir/VolmoraHost", "/srv/home",
                     "volmora", "volmora", {"postgresql", "network-online.target"}, 170};
  std::string text = vos::UnitText(unit);
  // A percent sign starts a specifier in a unit file, so a literal one is doubled.
  EXPECT_NE(text.find("Description=Описание 100%%\n"), std::string::npos);
  // A bare name gets ".service"; one that already has a unit suffix stays as it is.
  EXPECT_NE(text.find("Requires=postgresql.service network-online.target\n"), std::string::npos);
  EXPECT_NE(text.find("After=network.target postgresql.service network-online.target\n"),
            std::string::npos);
  // The quotes keep a path with a space together as one word.
  EXPECT_NE(text.find("ExecStart=\"/opt/v dir/VolmoraHost\"\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=\"VOLMORA_HOME=/srv/home\"\n"), std::string::npos);
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(text.find("RestartPreventExitStatus=170\n"), std::string::npos);
  EXPECT_NE(text.find("User=volmora\nGroup=volmora\n"), std::string::npos);
  EXPECT_NE(text.find("ReadWritePaths=\"/srv/home\"\n"), std::string::npos);
  EXPECT_NE(text.find("ProtectSystem=strict\n"), std::string::npos);
  EXPECT_NE(text.find("CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"), std::string::npos);
  EXPECT_NE(text.find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
  // With no dependencies the whole line goes, instead of standing there empty.
  unit.dependencies.clear();
  EXPECT_EQ(vos::UnitText(unit).find("Requires="), std::string::npos);
}

TEST(Units, WriteCheckAndRemoveInTheUnitFolder) {
  std::string dir = MakeTempFolder("units");
  setenv("VOLMORA_UNIT_DIR", dir.c_str(), 1);
  EXPECT_EQ(vos::UnitInstalled("X"), 0);
  EXPECT_EQ(vos::WriteUnit({"X", "d", "/bin/true", "/h", "", "", {}, -1}), 0);
  EXPECT_EQ(vos::UnitInstalled("X"), 1);
  EXPECT_EQ(ReadFile(dir + "/X.service"), vos::UnitText({"X", "d", "/bin/true", "/h", "", "", {}, -1}));
  EXPECT_EQ(vos::RemoveUnit("X"), 0);
  EXPECT_EQ(vos::UnitInstalled("X"), 0);
  // RemoveUnit gives a positive errno value, whereas UnitInstalled answers 1 or 0 and reports
  // trouble as a negative number.
  EXPECT_EQ(vos::RemoveUnit("X"), ENOENT);
  RemoveTree(dir);
  EXPECT_LT(vos::UnitInstalled("X"), 0);  // the folder itself is gone
  unsetenv("VOLMORA_UNIT_DIR");
}

TEST(Notify, SendsStatesToTheSocketNamedInTheEnvironment) {
  std::string dir = MakeTempFolder("notify");
  std::string path = dir + "/notify";
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // The socket must be bound before the first message, as a datagram to a path without a socket is
  // refused.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  EXPECT_TRUE(vos::NotifyServiceManager("READY=1"));
  char buf[64] = {};
  // The message is sent without a terminating NUL; the zeroed buffer supplies it for the
  // comparison below.
  EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 7);
  EXPECT_STREQ(buf, "READY=1");
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(vos::NotifyServiceManager("READY=1"));
  close(fd);
  RemoveTree(dir);
}

TEST(ControlDispatcher, TurnsSignalsIntoControlCodes) {
  std::mutex lock;
  std::vector<unsigned> codes;
  {
    // Must exist before the signals are sent: by default SIGUSR1 and SIGTERM would end the test
    // process.
    vos::ControlDispatcher dispatcher([&](unsigned code) {
      std::lock_guard<std::mutex> g(lock);
      codes.push_back(code);
    });
    kill(getpid(), SIGUSR1);
    kill(getpid(), vos::ControlDispatcher::SignalFor(129));
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(lock);
      return codes.size() == 3;
    }, std::chrono::seconds(5)));
  }
  // Different pending signals need not arrive in the order of sending, so only the set is
  // compared: SIGTERM gives 1, SIGUSR1 gives 128.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<unsigned>{1, 128, 129}));
  EXPECT_EQ(vos::ControlDispatcher::SignalFor(1), SIGTERM);
  EXPECT_EQ(vos::ControlDispatcher::SignalFor(2), 0);
}

}  // namespace
