// The first hour of a new installation, as an operator spends it: an installation made with its
// first administrator, who logs on to the web pages and adds the next users (and nobody else
// can); the demo installation, whose host starts every service it has and whose archive fills
// from its own poll of the simulated meters.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "host/life/tests/running_host.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace std::chrono_literals;
using host_testing::Contains;

namespace {

const std::string kScripts = VOLMORA_SCRIPTS;

// The environment of an operator's shell: the programs on the PATH.
EnvChanges OperatorShell(const std::string& home) {
  const char* path = std::getenv("PATH");
  return {{"VOLMORA_HOME", home},
          {"PATH", ProgramPath("") + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
          {"INVOCATION_ID", std::nullopt}};
}

std::string Base64(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// The status line of a GET of `target` from the web server on `port`, with a logon when `user`
// is given.
std::string WebStatus(int port, const std::string& target, const std::string& user = "",
                      const std::string& password = "") {
  int fd = ConnectTcp(port);
  if (fd < 0) return "no connection";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!user.empty()) request += "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
  SendAll(fd, request + "\r\n");
  std::string answer = ReceiveFor(fd, 60s, 1u << 20, 1u << 20);
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

TEST(FirstHour, AnInstallationsFirstAdministratorLogsOnAndAddsTheNextUsers) {
  TempHome home(TempHome::kEmptyFolder);  // made by create-installation.sh
  const EnvChanges shell = OperatorShell(home.Path());
  RunResult made = RunProgramWithInput({kScripts + "/create-installation.sh", "--admin", "chief", home.Path()},
                                       "chief-pw-1\n", shell);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_TRUE(Contains(made.out, "volmora-users: user 'chief' added (id ")) << made.out;
  EXPECT_EQ(CheckLogon("chief", "chief-pw-1"), 0x7F);

  // Later users need the logon of a user who may administer users: the first lines of the input
  // are that logon, the last the new user's password.
  struct Step {
    std::string name, rights, logon, password;
    int status;
    int rights_after;  // CheckLogon of the user with that password afterwards
    const char* why;   // the reason of a refusal on standard error
  } steps[] = {
      {"clerk", "8", "nobody\nwrong\n", "clerk-pw", 1, -1, "a user with the right to administer users must log on"},
      {"viewer", "8", "chief\nchief-pw-1\n", "view-pw", 0, 8, nullptr},  // the administrator
      {"clerk", "8", "viewer\nview-pw\n", "clerk-pw", 1, -1, "a user with the right to administer users must log on"},
      {"poller", "0x40", "chief\nchief-pw-1\n", "poll-pw", 0, 0x40, nullptr},  // rights in hexadecimal
      {"poller", "200", "chief\nchief-pw-1\n", "other", 2, -1, "RIGHTS must be a number from 0 to 127"},
      {" ", "8", "chief\nchief-pw-1\n", "blank-pw", 1, -1, "the name must not be empty or blanks only"},
      {"esc\x1b[2J", "8", "chief\nchief-pw-1\n", "esc-pw", 1, -1, "the name must not hold control characters"},
      {std::string(65, 'l'), "8", "chief\nchief-pw-1\n", "long-pw", 1, -1, "the name may have at most 64 characters"},
      {"quiet", "8", "chief\nchief-pw-1\n", "", 1, -1, "no password given"},
  };
  for (const Step& s : steps) {
    RunResult r = RunProgramWithInput({ProgramPath("volmora-users"), "add", s.name, s.rights},
                                      s.logon + s.password + "\n", shell);
    EXPECT_EQ(r.status, s.status) << s.name << " " << s.logon << r.out << r.err;
    EXPECT_EQ(CheckLogon(s.name.c_str(), s.password.c_str()), s.rights_after) << s.name;
    if (s.status == 1) {
      EXPECT_TRUE(Contains(r.err, "was not saved")) << r.err;
    }
    if (s.why != nullptr) {
      EXPECT_TRUE(Contains(r.err, s.why)) << s.name << ": " << r.err;
    }
  }
  // Passwords go nowhere but into their hashes.
  for (const std::string& file : {home.File("Logs/volmora.log")}) {
    const std::string text = ReadFile(file);
    for (const char* secret : {"chief-pw-1", "view-pw", "poll-pw"}) EXPECT_FALSE(Contains(text, secret)) << secret;
  }

  // The administrator and the users log on to the web pages; nobody else does.
  host_testing::HostPorts ports = host_testing::WriteTestSettings(home.Path());
  host_testing::RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop(60s)) << host.child.Err();
  ASSERT_TRUE(WaitForListener(ports.web, 60s));
  EXPECT_EQ(WebStatus(ports.web, "/", "chief", "chief-pw-1"), "HTTP/1.1 200 OK");
  EXPECT_EQ(WebStatus(ports.web, "/", "viewer", "view-pw"), "HTTP/1.1 200 OK");
  EXPECT_EQ(WebStatus(ports.web, "/"), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(WebStatus(ports.web, "/", "chief", "wrong"), "HTTP/1.1 401 Unauthorized");
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_EQ(host.child.Wait(60s), 0);
}

// The first number after each `marker` in `text`.
std::vector<int> NumbersAfter(const std::string& text, const std::string& marker) {
  std::vector<int> numbers;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    numbers.push_back(std::atoi(text.c_str() + at + marker.size()));
  }
  return numbers;
}

void Replace(const std::string& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file);
  ASSERT_NE(text.find(from), std::string::npos) << file << ": " << from;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  WriteFile(file, text);
}

// The first integer of the first row of a query on a data source of the installation, or -1.
int QueryInt(const char* dsn, const std::string& sql) {
  int code = 0;
  int h = ODBC_Open(dsn, &code);
  if (h == 0) return -1;
  int value = -1, cell = 4;
  if (ODBC_Execute(h, sql.c_str()) == 0 || ODBC_Fetch(h) != 0 || ODBC_GetData(h, 1, &cell, &value) < 0) value = -1;
  ODBC_Close(h);
  return value;
}

TEST(FirstHour, TheDemoStartsTheServicesItHasAndItsArchiveFillsFromItsPoll) {
  TempHome home(TempHome::kEmptyFolder);  // made by create-installation.sh
  const EnvChanges shell = OperatorShell(home.Path());
  RunResult made = RunProgram({kScripts + "/create-installation.sh", "--demo", home.Path()}, shell);
  ASSERT_EQ(made.status, 0) << made.err;
  RunResult demo = RunProgram({ProgramPath("volmora-demo")}, shell);
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  const std::string marker = "Console user: operator  password: ";
  const size_t at = demo.out.find(marker);
  ASSERT_NE(at, std::string::npos) << demo.out;
  const std::string password = demo.out.substr(at + marker.size(), 12);
  ASSERT_EQ(CheckLogon("operator", password.c_str()), 0x7F);

  // The demo runs unprivileged: every port it gives its services is above 1023, and the services
  // of the start list whose default ports are below move (the console, the virtual modem, GATE).
  const std::string registry = ReadFile(home.File("Settings/registry.ini"));
  for (const char* moved : {"Start.CONSOLE=", "Start.VMODEM=", "GATE.Incom="}) {
    EXPECT_TRUE(Contains(registry, moved)) << moved;
  }
  for (int port : NumbersAfter(registry, "PORT=")) EXPECT_GE(port + 949, 1024) << registry;  // VMODEM: 949+n
  for (const char* file : {"Settings/registry.ini", "Settings/VolmoraHost.xml", "Settings/abbsim.xml", "Settings/roriru.xml"}) {
    const std::vector<int> ports = NumbersAfter(ReadFile(home.File(file)), "TCP:");
    EXPECT_FALSE(ports.empty()) << file;
    for (int port : ports) EXPECT_GT(port, 1023) << file;
  }

  // For this test the demo's ports move once more, to free ones; the rest of its settings (the
  // addresses its services listen on) stays.
  host_testing::HostPorts ports;
  auto store = vos::InstallationKeyStore();
  auto set = [&](const char* name, const std::string& value) {
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, name, vos::RegValue::Text(value))) << name;
  };
  auto move = [&](const char* name, const std::string& from, int port) {
    auto value = store.Get(vcore::kSettingsKey, name);
    ASSERT_TRUE(value.has_value()) << name;
    std::string text = value->text;
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << name << ": " << text;
    const std::string to = (from.starts_with("TCP:") ? "TCP:" : "PORT=") + std::to_string(port) +
                           (from.ends_with("/") ? "/" : "");
    set(name, text.replace(at, from.size(), to));
  };
  ports.console = FreeTcpPort();
  ports.web = FreeTcpPort();
  ports.ipt = FreeTcpPort();
  ports.uppd = FreeTcpPort();
  ports.client = FreeTcpPort();
  const int gate = FreeTcpPort();
  move("Start.CONSOLE", "PORT=2323", ports.console);
  move("Start.WEB2", "PORT=5081", ports.web);
  set("Start.IPT", "SERVICE=IPT PORT=" + std::to_string(ports.ipt) + " USR=10");
  set("Start.UPPD", "SERVICE=UPPD PORT=" + std::to_string(ports.uppd));
  move("GATE.Incom", "TCP:1950/", gate);
  set("Printer.LPT1", home.File("Printer.LPT1"));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "ClientRequest.Port", vos::RegValue::Dword(ports.client)));
  int data = 0;  // the virtual modem's data port; its driver commands take data + 16
  do {
    data = FreeTcpPort();
  } while (!TakeTcpPort(data + 16));
  move("Start.VMODEM", "PORT=1002", data - 949);
  const int iec = FreeTcpPort(), iec2 = FreeTcpPort(), ain = FreeTcpPort(), epqs = FreeTcpPort();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "IECSRV1.Port", vos::RegValue::Dword(iec)));
  Replace(home.File("Settings/VolmoraHost.xml"), "TCP:2404/", "TCP:" + std::to_string(iec) + "/");
  Replace(home.File("Settings/VolmoraHost.xml"), "TCP:2405/", "TCP:" + std::to_string(iec2) + "/");
  Replace(home.File("Settings/abbsim.xml"), "TCP:1952/", "TCP:" + std::to_string(ain) + "/");
  Replace(home.File("Settings/roriru.xml"), "TCP:1953/", "TCP:" + std::to_string(epqs) + "/");

  host_testing::RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop(60s)) << host.child.Err();
  // The host's controlling station finds the demo's controlled station.
  auto status = [&](const std::string& path) {
    return RunProgram({ProgramPath("volmora-status"), "list", path}, shell).out;
  };
  EXPECT_TRUE(WaitFor([&] { return Contains(status("VOLMORAHOST%SERVICES%IEC%State"), "\tCONNECTED"); }, 120s))
      << status("VOLMORAHOST%SERVICES");
  // No service failed: none names an error, and every one the start list starts is there.
  const std::string services = status("VOLMORAHOST%SERVICES");
  for (const char* service : {"ALARM", "DISP", "PRINTER", "WEB2", "CONSOLE", "IEC", "IEC#2", "IECSRV1", "VMODEM", "AIN",
                              "EPQS", "IPT", "GATE", "UPPD"}) {
    EXPECT_TRUE(Contains(services, std::string("VOLMORAHOST%SERVICES%") + service + "\ttext\t")) << service;
  }
  EXPECT_FALSE(Contains(services, "ОШИБК")) << services;
  EXPECT_FALSE(Contains(services, "%ERROR\t")) << services;

  // Every port the demo's host listens on is on the loopback address only: the console, the web
  // pages, the client-request server, IP-T, UPPD, the virtual modem's two ports, the IEC 104
  // station that nobody dials and the meter emulators (the station IEC may have stopped listening
  // once IECSRV1 came; GATE listens only once switched on).
  const std::vector<std::pair<const char*, int>> served = {
      {"CONSOLE", ports.console}, {"WEB2", ports.web},   {"client requests", ports.client},
      {"IPT", ports.ipt},         {"UPPD", ports.uppd},
      {"VMODEM data", data},      {"VMODEM commands", data + 16}, {"IEC#2", iec2},
      {"AIN", ain},               {"EPQS", epqs}};
  std::map<int, std::string> listening;
  auto missing = [&] {
    std::string text;
    for (const auto& [name, port] : served)
      if (listening.count(port) == 0) text += std::string(" ") + name + ":" + std::to_string(port);
    return text;
  };
  EXPECT_TRUE(WaitFor(
      [&] {
        listening = ListeningTcpPorts(host.child.Pid());
        return missing().empty();
      },
      60s))
      << "not listening:" << missing();
  std::string shown;
  for (const auto& [port, address] : listening) shown += " " + address + ":" + std::to_string(port);
  for (const auto& [port, address] : listening) EXPECT_EQ(address, "127.0.0.1") << port << " of" << shown;

  // The poll, forced at once rather than waited for, fills the archive of every demo parameter.
  const int poll = QueryInt("VolmoraCNF", "SELECT DispId FROM TB_Sheduler WHERE ShName='poll' AND XmlAction=5");
  ASSERT_GT(poll, 0);
  ASSERT_EQ(RunProgram({ProgramPath("volmora-status"), "set", "VOLMORAHOST%SERVICES%DISP%ForcedJob",
                        std::to_string(poll)}, shell).status, 0);
  const int parameters = QueryInt("VolmoraCNF", "SELECT COUNT(*) FROM TB_Objects WHERE DevId>0");
  EXPECT_EQ(parameters, 9);
  EXPECT_TRUE(WaitFor([&] { return QueryInt("Volmora", "SELECT COUNT(DISTINCT ObjId) FROM Trend") == parameters; }, 180s))
      << QueryInt("Volmora", "SELECT COUNT(DISTINCT ObjId) FROM Trend");
  const int energy = QueryInt("VolmoraCNF", "SELECT MIN(ObjId) FROM TB_Objects WHERE MemInd=1");

  // The demo's user sees them on the web pages.
  ASSERT_TRUE(WaitForListener(ports.web, 60s));
  EXPECT_EQ(WebStatus(ports.web, "/QUARVIS?OID=" + std::to_string(energy), "operator", password), "HTTP/1.1 200 OK");
  EXPECT_EQ(WebStatus(ports.web, "/QUARVIS?OID=" + std::to_string(energy)), "HTTP/1.1 401 Unauthorized");
  EXPECT_FALSE(Contains(ReadFile(home.File("Logs/volmora.log")), "[error]")) << ReadFile(home.File("Logs/volmora.log"));
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_EQ(host.child.Wait(60s), 0);
}

}  // namespace
