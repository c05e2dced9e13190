// The rows that the start list does not start (1107, IECSRV, RRAS, Host) run in a real VolmoraHost
// when their setting "Start.<row>" gives a start string, and each does its work: the IEC 1107
// emulator identifies itself to a sign-on, IECSRV asks a controlled station for its names, the
// remote access manager reads its configuration through its controller, and the row Host serves
// the client-request protocol on a port of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/life/tests/running_host.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace host_testing;
using namespace std::chrono_literals;

namespace {

constexpr auto kLong = 60s;

std::string Value(const std::string& path) {
  vcore::StatusValue v;
  if (vcore::StatusRead(0, path.c_str(), &v) != 1) return "(none)";
  return v.type == 3 ? std::to_string(v.number) : v.text;
}

// One exchange on a new connection: what came within `limit` (up to `want` bytes); "" when
// nothing listens.
std::string Exchange(int port, const std::string& send, size_t want) {
  int fd = ConnectTcp(port);
  if (fd < 0) return "";
  std::string got = SendAll(fd, send) ? ReceiveFor(fd, 10s, want) : "";
  ::close(fd);
  return got;
}

TEST(StartRows, RowsOutsideTheStartListRunFromTheirSettings) {
  TempHome home;
  const int iec1107 = FreeTcpPort(), iecsrv = FreeTcpPort(), host = FreeTcpPort();
  // The modem that the remote access manager lends, and the unit it lends it to.
  int code = 0;
  int cnf = ODBC_Open("VolmoraCNF", &code);
  ASSERT_NE(cnf, 0) << code;
  ASSERT_NE(ODBC_Execute(cnf, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed,Lim1,Lim2,IsBranch) "
                              "VALUES (4,'Dial-in','N',3,9600,60,600,0)"),
            0);
  ODBC_Close(cnf);
  ::mkdir(home.File("units").c_str(), 0700);
  WriteFile(home.File("units/ppp-dialin.service"), "active\n");
  WriteFile(home.File("Settings/VolmoraHost.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><profile>"
            "<iec1107 link=\"TCP:" + std::to_string(iec1107) + "/SOCKET:*\"><meter serial=\"1\"/></iec1107>"
            "<rras service=\"ppp-dialin.service\" modid=\"4\"/>"
            "</profile></volmoraxml>\n");
  WriteTestSettings(home.Path(),
                    "Start.1107=sz:SERVICE=1107\n"
                    "Start.IECSRV=sz:SERVICE=IECSRV\n"
                    "IECSRV.Port=dword:" + std::to_string(iecsrv) + "\n"
                    "Start.RRAS=sz:SERVICE=RRAS\n"
                    "RRAS.Controller=sz:" VOLMORA_FAKE_SYSTEMCTL "\n"
                    "RRAS.EndWait=dword:1\n"
                    "Start.Host=sz:SERVICE=Host PORT=" + std::to_string(host) + "\n");
  RunningHost running(home.Path());
  ASSERT_TRUE(running.InMainLoop()) << running.child.Err();

  // 1107: a sign-on is answered by the identification.
  const std::string ident = "/LGZ5\\2_123456\r\n";
  EXPECT_TRUE(WaitFor([&] { return Exchange(iec1107, "/?!\r\n", ident.size()) == ident; }, kLong));

  // IECSRV: a controlled station that starts data transfer gets its confirmation and the first
  // request (type 160, code 11: the names).
  std::string got;
  EXPECT_TRUE(WaitFor([&] {
    got = Exchange(iecsrv, std::string("\x68\x04\x07\x00\x00\x00", 6), 6 + 6 + 26);
    size_t request = got.find("\x68\x18");
    return got.rfind(std::string("\x68\x04\x0B\x00\x00\x00", 6), 0) == 0 && request != std::string::npos &&
           request + 16 <= got.size() && static_cast<uint8_t>(got[request + 6]) == 160 &&
           static_cast<uint8_t>(got[request + 15]) == 11;
  }, kLong)) << testing::PrintToString(got);

  // RRAS: the configuration is read, the modem found and the unit stopped through the controller.
  EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%RRAS%Info") == "Конфигурация прочитана"; }, kLong))
      << Value("VOLMORAHOST%SERVICES%RRAS%Info");
  EXPECT_TRUE(Contains(ReadFile(home.File("units/calls.log")), "--no-block stop ppp-dialin.service"))
      << ReadFile(home.File("units/calls.log"));

  // Host: the client-request server on its own port.
  EXPECT_TRUE(WaitForListener(host, kLong));
  std::string text = Value("VOLMORAHOST%SERVICES%Host");
  EXPECT_TRUE(text.rfind("Volmora-сервер ", 0) == 0 && text.ends_with(":" + std::to_string(host) + " maxusr=10)"))
      << text;

  ASSERT_TRUE(running.child.Signal(SIGTERM));
  EXPECT_EQ(running.child.Wait(kLong), 0) << running.child.Err();
  // No start was refused.
  std::string log = ReadFile(home.File("Logs/volmora.log"));
  EXPECT_FALSE(Contains(log, "VolmoraHost : Service")) << log;
}

}  // namespace
