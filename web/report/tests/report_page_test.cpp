// The report page in a running server with the real report generator: the query reaches the
// program in its own environment only and its page comes back; a program that cannot start, one
// that hangs (a stand-in) and a missing Reports folder give their error pages; other clients are
// served while a report runs, and a report whose client went away is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/base/textcode.h"
#include "host/disp/run_command.h"
#include "host/tasks/taskserv.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "web/report/report_page.h"
#include "web/server/dispatch.h"
#include "web/server/tests/web_fixture.h"

using namespace vcommon;
using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using namespace webtest;

// Tests change settings before they build their ServerTask; ReportProgram and ReportTimeLimit read
// them again for each request.
class ReportPageTest : public testing::Test {
 protected:
  // The Reports folder must be made here because CreateOutput creates only the file in it.
  // QUERY_STRING is cleared so that a value inherited from the shell cannot upset the later check
  // that the server never sets it.
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    webserver::RegisterWebPage("KALVOR", webreport::ReportPage);
    SetSetting("Web.AnonymousPages", "*");
    SetSetting("Web.ReportProgram", REPORT_GENERATOR);
    ASSERT_EQ(::mkdir(home_.File("Reports").c_str(), 0755), 0);
    ::unsetenv("QUERY_STRING");
  }
  void TearDown() override {
    webserver::RegisterWebPage("KALVOR", nullptr);
    ::unsetenv("STAND_IN_PID_FILE");
    ::unsetenv("STAND_IN_RELEASE");
  }
  // With -A, ls also lists names that begin with a dot but leaves out "." and "..", so an empty
  // folder prints nothing.
  bool ReportsEmpty() { return RunProgram({"/bin/ls", "-A", home_.File("Reports")}).out.empty(); }

  TempHome home_;
};

TEST_F(ReportPageTest, HandsTheQueryToTheReportGeneratorAloneAndSendsItsPage) {
  ServerTask server;
  RunResult r = Curl({"-i", server.Url("/KALVOR?RID=0&HTML5=1&BODY=0")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(Has(r.out, "Content-Type: text/html; charset=windows-1251\r\n"));
  // The 4 skips the blank line's CR LF CR LF; the page is in windows-1251, while the literals
  // compared below are UTF-8.
  std::string body = Cp1251ToUtf8(r.out.substr(r.out.find("\r\n\r\n") + 4));
  EXPECT_TRUE(Has(body, "<TITLE>Volmora - выбор отчета</TITLE>")) << body;
  EXPECT_TRUE(Has(body, "<frameset frameborder='1' rows='70%,30%'>")) << "'%' reaches the browser unchanged";
  EXPECT_TRUE(Has(body, "<frame name='rt' src='Kalvor?OID=0&HTML5=1&BODY=2'>")) << body;
  // The server uses the table that SetUp filled, so it runs in this process and getenv here sees
  // its environment.
  EXPECT_EQ(std::getenv("QUERY_STRING"), nullptr) << "the server's environment stays as it was";
  // Without a query the program gets an empty one, not the last request's.
  EXPECT_TRUE(Has(Curl({server.Url("/KALVOR")}).out, "src='Kalvor?OID=0&HTML5=0&BODY=2'"));
  // The generator's own links ("Kalvor?...") reach the page too.
  EXPECT_TRUE(Has(Curl({server.Url("/Kalvor.exe?OID=5")}).out, "src='Kalvor?OID=5&HTML5=0&BODY=2'"));
  // Answer looks up the name in upper case and the KALVOR row matches by prefix, so "Kalvor" and
  // "Kalvor.exe" both arrive here.
  EXPECT_TRUE(Has(Cp1251ToUtf8(Curl({server.Url("/Kalvor?BODY=1")}).out), "(patters list is empty)"));
  // No wait is needed: SendOutput unlinks the file before Step returns true, and the answer is
  // written after that.
  EXPECT_TRUE(ReportsEmpty()) << "each request's output file is removed";
}

TEST_F(ReportPageTest, ReportsAProgramThatCannotStart) {
  SetSetting("Web.ReportProgram", home_.File("no-such-generator"));
  ServerTask server;
  RunResult r = Curl({"-i", server.Url("/KALVOR?RID=0")});
  EXPECT_TRUE(Has(r.out, "HTTP/1.1 500 Internal Server Error\r\n")) << r.out;
  // ReportPage prints the negated result of SpawnProgram, here ENOENT (2). The output file exists
  // by then but is empty, so SendOutput adds nothing and the message is the whole body.
  EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n") + 4),
            "The CGI-module you requested is not implemented, error 2\n");
  EXPECT_TRUE(ReportsEmpty());
}

// With a limit of 1 s, SIGTERM goes out about 1000 ms after the start and SIGKILL 5000 ms later if
// the program is still there. The answer waits for the reaping, so the process can be checked as
// soon as curl returns.
TEST_F(ReportPageTest, StopsAProgramThatRunsPastTheLimit) {
  SetSetting("Web.ReportProgram", REPORT_STAND_IN);
  SetSetting("Web.ReportTimeLimit", "1");
  std::string pid_file = home_.File("stand-in.pid");
  ::setenv("STAND_IN_PID_FILE", pid_file.c_str(), 1);
  ServerTask server;
  RunResult r = Curl({"-i", server.Url("/KALVOR?HANG=1")});
  EXPECT_TRUE(Has(r.out, "HTTP/1.1 500 Internal Server Error\r\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "did not end within 1 s and was stopped"));
  pid_t pid = static_cast<pid_t>(std::atoi(ReadFile(pid_file).c_str()));
  // A missing or empty pid file would give 0, and kill(0, 0) would ask about this test's own
  // process group.
  ASSERT_GT(pid, 0);
  // Signal 0 only asks whether the process exists. An ended but unreaped one still does, so ESRCH
  // proves the reaping too.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH) << "the program was stopped and reaped";
  EXPECT_TRUE(ReportsEmpty());
}

TEST_F(ReportPageTest, ServesOtherClientsWhileAReportRunsAndStopsOneWhoseClientLeft) {
  SetSetting("Web.ReportProgram", REPORT_STAND_IN);
  std::string pid_file = home_.File("stand-in.pid"), release = home_.File("release");
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  ::setenv("STAND_IN_PID_FILE", pid_file.c_str(), 1);
  ::setenv("STAND_IN_RELEASE", release.c_str(), 1);
  WriteFile(home_.File("WebRoot/Sub/Page.htm"), "sub page");
  ServerTask server;
  ChildProcess report({"/usr/bin/curl", "-sS", "-i", "--max-time", "120", server.Url("/KALVOR?RID=7")});
  // Without this wait the requests below could be answered before the program had even started.
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(pid_file).empty(); }, 60s)) << "the report runs";
  // While it runs, the server answers others (on their own connections and one with keep-alive).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
  // A wait of 0 ms only polls; were the report finished already, the answers above would prove
  // nothing.
  EXPECT_FALSE(report.Wait(0ms).has_value()) << "the report is still running";
  // Its end finishes its page.
  int fd = ::open(release.c_str(), O_WRONLY | O_CLOEXEC);
  // Opening a FIFO for writing alone blocks until a reader has it open, so the program is
  // listening by now.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "now\n", 4), 4);
  ::close(fd);
  ASSERT_TRUE(report.Wait(60s).has_value());
  EXPECT_TRUE(Has(report.Out(), "HTTP/1.1 200 OK\r\n")) << report.Out();
  EXPECT_TRUE(Has(report.Out(), "<html><body>started\nreleased now</body></html>\n")) << report.Out();
  EXPECT_TRUE(ReportsEmpty());

  // A client that gives up: its report is stopped and its output file removed.
  ::unlink(pid_file.c_str());
  ::unsetenv("STAND_IN_RELEASE");
  // The limit is the default 900 s here, so an end within the waits below comes from the client's
  // leaving. The old pid file was removed first, lest the first program's number be read.
  RunResult gave_up = Curl({"--max-time", "1", server.Url("/KALVOR?RID=8")});
  EXPECT_NE(gave_up.status, 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(pid_file).empty(); }, 60s));
  pid_t pid = static_cast<pid_t>(std::atoi(ReadFile(pid_file).c_str()));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 60s)) << "stopped and reaped";
  // The destructor of ReportRun unlinks the file after the kill, so it may outlast the process for
  // a moment.
  EXPECT_TRUE(WaitFor([&] { return ReportsEmpty(); }, 20s));
}

TEST_F(ReportPageTest, SaysSoWhenTheOutputFileCannotBeMade) {
  // The open then fails with ENOENT, not EEXIST, so CreateOutput returns at once without trying
  // its other names.
  ASSERT_EQ(::rmdir(home_.File("Reports").c_str()), 0);
  ServerTask server;
  RunResult r = Curl({"-i", server.Url("/KALVOR?RID=0")});
  EXPECT_TRUE(Has(r.out, "HTTP/1.1 502 Bad Gateway\r\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "<p><strong>VolmoraHost Server 404 Not Found</strong></p>"));
}

TEST(ReportPageParts, BuildsTheChildEnvironmentAndReadsTextMode) {
  ::setenv("QUERY_STRING", "stale", 1);
  std::vector<std::string> env = webreport::ChildEnvironment("A=1&B=%41");
  ::unsetenv("QUERY_STRING");
  int found = 0;
  for (const auto& e : env) {
    if (e.rfind("QUERY_STRING=", 0) == 0) {
      ++found;
      // The query is handed on undecoded: "%41" does not become "A".
      EXPECT_EQ(e, "QUERY_STRING=A=1&B=%41");
    }
  }
  // The stale entry must be replaced, not joined by a second one.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(webreport::ChildEnvironment(nullptr).back(), "QUERY_STRING=");
  // The CR before the LF goes, the two before "c" stay, and 0x1A drops the "d". The literal is
  // split because "\x1Ad" would read "d" as another hex digit.
  EXPECT_EQ(webreport::TextMode("a\r\nb\r\rc\n\x1A" "d"), "a\nb\r\rc\n");
  EXPECT_EQ(webreport::TextMode(std::string("x\0y", 3)), std::string("x\0y", 3));
}

}  // namespace
