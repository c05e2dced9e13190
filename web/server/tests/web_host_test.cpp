// The web server in the real host (VolmoraHost started as the service manager starts it) with
// curl and headless Chromium as clients: the web root, the main page, a CP1251 page rendered
// right, the report page with the report generator beside the host, and the gate in front of the
// rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/base/textcode.h"
#include "host/life/tests/running_host.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"
#include "web/server/tests/web_fixture.h"

using namespace vcommon;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using namespace host_testing;

// Headless Chromium with a profile of its own: what it prints for `what` ("--dump-dom", or
// "--screenshot=<file>").
RunResult Chromium(const std::string& profile, const std::string& what, const std::string& url) {
  // Runs given the same profile directory share its state, and the fixed window size keeps the
  // screenshots' dimensions the same from run to run.
  return RunProgram({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                     "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                     "--window-size=800,400", "--user-data-dir=" + profile, what, url},
                    {}, 120s);
}

TEST(WebInTheHost, ServesTheWebRootTheMainPageAndReportsToCurlAndChromium) {
  TempHome home;
  // KALVOR is on the anonymous list and SQL is not, which is what the 200 and 401 answers further
  // down depend on.
  int port = WriteTestSettings(home.Path(), "Web.AnonymousPages=sz:MAIN FILES KALVOR\n").web;
  AddConsoleUsers();
  // The source literals are UTF-8 but the files are stored as CP1251, so the raw bytes curl
  // returns are compared with a converted string.
  WriteFile(home.File("WebRoot/default.htm"),
            Utf8ToCp1251("<html><head><title>Volmora</title></head><body><h1>Учёт "
                         "электроэнергии</h1><a href='KALVOR?RID=0&HTML5=1'>Отчёты</a></body></html>"));
  WriteFile(home.File("WebRoot/cp1251.htm"),
            Utf8ToCp1251("<html><body style='font: 32px DejaVu Sans'><p>Привет, мир! Ёлка, щука, "
                         "объём — 100%</p></body></html>"));
  ASSERT_EQ(::mkdir(home.File("Reports").c_str(), 0755), 0);
  RunningHost host(home.Path());
  // On failure the host's error output and its log are printed, since the child process is
  // otherwise silent here.
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err() << ReadFile(home.File("Logs/volmora.log"));
  ASSERT_TRUE(WaitForListener(port));
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  RunResult main = webtest::Curl({"-i", base + "/"});
  EXPECT_TRUE(Contains(main.out, "HTTP/1.1 200 OK\r\n")) << main.out;
  EXPECT_TRUE(Contains(main.out, Utf8ToCp1251("Учёт электроэнергии")));
  RunResult report = webtest::Curl({base + "/KALVOR?RID=0&HTML5=1"});
  EXPECT_TRUE(Contains(report.out, "src='Kalvor?OID=0&HTML5=1&BODY=2'")) << report.out;
  std::string environment = ReadFile("/proc/" + std::to_string(host.child.Pid()) + "/environ");
  EXPECT_FALSE(Contains(environment, "QUERY_STRING"));
  // The same URL is asked for twice, without and then with credentials, so the login alone
  // accounts for the change from 401 to 200.
  RunResult sql = webtest::Curl({"-i", base + "/sql?Query=1"});
  EXPECT_TRUE(Contains(sql.out, "HTTP/1.1 401 Unauthorized\r\n")) << sql.out;
  RunResult sql_ok = webtest::Curl({"-i", "-u", "operator:op-secret", base + "/sql?Query=1"});
  EXPECT_TRUE(Contains(sql_ok.out, "HTTP/1.1 200 OK\r\n")) << sql_ok.out;

  // The same server behaviour through the host: keep-alive, a refused method, gzip, confinement.
  RunResult twice = webtest::Curl({"-v", "-H", "Connection: Keep-Alive", base + "/cp1251.htm", base + "/"});
  // Both URLs go to one curl run, because a connection can be reused only within a process. The -v
  // messages arrive on stderr, hence err and not out.
  EXPECT_TRUE(Contains(twice.err, "Re-using existing connection")) << twice.err;
  EXPECT_TRUE(Contains(webtest::Curl({"-i", "-X", "PUT", base + "/"}).out,
                       "HTTP/1.1 400 can support GET and POST method only\r\n"));
  std::string member = home.File("main.gz");
  webtest::Curl({"-H", "Accept-Encoding: gzip", "-o", member, base + "/"});
  // The gzip header: magic 1F 8B, method 08 (deflate), flags 00. The explicit length 4 keeps the
  // final zero byte, which would otherwise end the literal after three. curl saves the body still
  // compressed because --compressed is not given.
  EXPECT_EQ(ReadFile(member).substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
  // Reads the member to its end and checks its CRC and length, which the header bytes alone cannot
  // show.
  EXPECT_EQ(RunProgram({"/usr/bin/gzip", "-t", member}).status, 0);
  // Without --path-as-is curl would fold the /../ away itself and the server would never see it.
  RunResult out = webtest::Curl({"-i", "--path-as-is", base + "/../Settings/registry.ini"});
  EXPECT_TRUE(Contains(out.out, "HTTP/1.1 404 Not Found\r\n")) << out.out;
  EXPECT_FALSE(Contains(out.out, "SOFTWARE"));

  std::string profile = home.File("chromium");
  RunResult dom = Chromium(profile, "--dump-dom", base + "/");
  // Chromium prints the DOM as UTF-8, so the literal is compared unconverted; it matches only if
  // the browser decoded the page's bytes as CP1251.
  EXPECT_TRUE(Contains(dom.out, "Учёт электроэнергии")) << dom.out << dom.err;
  dom = Chromium(profile, "--dump-dom", base + "/cp1251.htm");
  EXPECT_TRUE(Contains(dom.out, "Привет, мир! Ёлка, щука, объём — 100%")) << dom.out << dom.err;
  dom = Chromium(profile, "--dump-dom", base + "/KALVOR?RID=0&HTML5=1&BODY=1");
  EXPECT_TRUE(Contains(dom.out, "(patters list is empty)")) << dom.out;
  std::string shots = WEB_SCREENSHOTS;
  ::mkdir(shots.c_str(), 0755);
  for (const auto& [page, file] : {std::pair{"/", "/web_main.png"}, std::pair{"/cp1251.htm", "/web_cp1251.png"}}) {
    // An image left by an earlier run is deleted first, so the size and signature checks below can
    // pass only on a new one.
    std::string png = shots + file;
    ::unlink(png.c_str());
    RunResult shot = Chromium(profile, "--screenshot=" + png, base + page);
    std::string bytes = ReadFile(png);
    EXPECT_GT(bytes.size(), 1000u) << shot.err;
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
  }
  std::string log = ReadFile(home.File("Logs/VolmoraWeb.log"));
  EXPECT_TRUE(Contains(log, "Подключен")) << log;

  // The host has to exit within 60 s of SIGTERM, and the port is probed only after that wait.
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_TRUE(host.child.Wait(60s).has_value());
  int after = ConnectTcp(port);
  EXPECT_LT(after, 0) << "the port is released with the host";
  if (after >= 0) ::close(after);
}

}  // namespace
