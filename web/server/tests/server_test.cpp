// The server in a task of this program with curl and plain sockets as clients: the main page,
// static files and their confinement, keep-alive and pipelining, refused requests, a head of
// printable characters whatever a request quotes, POST bodies, gzip, the places of requests in
// the works and an address's share of them, the idle close, "FBUZEUC", the status values and the
// log file; slow clients (python sockets), the time limits, the framing of requests, file names
// and charsets.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/textcode.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include <netinet/in.h>
#include <arpa/inet.h>
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"
#include "web/server/dispatch.h"
#include "web/server/tests/web_fixture.h"
#include "web/server/web.h"

using namespace vcommon;
using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using namespace webtest;

// A page of this test program in a row that has none yet: it shows what it was given.
int EchoPage(web* c, const char* arg) {
  c->Say("method=%s arg=%s body=", c->Method(), arg != nullptr ? arg : "(none)");
  mem* body = c->RequestBody();
  if (MemLen(body) > 0) c->Send(MemPtr(body), static_cast<int>(MemLen(body) - 1));
  return 1;
}

class WebServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    webserver::RegisterWebPage("GUESTBOOK", EchoPage);
    SetSetting("Web.AnonymousPages", "*");
    root_ = home_.File("WebRoot");
    WriteFile(root_ + "/default.htm", "<html><body>default page</body></html>");
    WriteFile(root_ + "/Sub/Page.htm", "sub page");
    WriteFile(home_.File("secret.txt"), "secret-content");
  }
  void TearDown() override { webserver::RegisterWebPage("GUESTBOOK", nullptr); }

  // Sends requests on one connection and reads until `answers` answers have come.
  static std::string Ask(int fd, const std::string& requests, int answers) {
    SendAll(fd, requests);
    std::string got;
    WaitFor(
        [&] {
          got += ReceiveFor(fd, 50ms, 1u << 30, 1u << 30);
          return Count(got, "HTTP/1.1 ") >= static_cast<size_t>(answers) && BodiesComplete(got);
        },
        20s);
    return got;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // Every answer's body has all its Content-Length bytes.
  static bool BodiesComplete(const std::string& text) {
    size_t at = 0;
    while ((at = text.find("Content-Length: ", at)) != std::string::npos) {
      size_t len = std::stoul(text.substr(at + 16));
      size_t body = text.find("\r\n\r\n", at);
      if (body == std::string::npos || text.size() < body + 4 + len) return false;
      at = body + 4 + len;
    }
    return true;
  }

  TempHome home_;
  std::string root_;
};

TEST_F(WebServerTest, SendsTheMainPageFromTheWebRootOrSaysItIsNotThere) {
  ServerTask server;
  for (const char* target : {"/", "/MAIN", "/main"}) {
    RunResult r = Curl({"-i", server.Url(target)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "HTTP/1.1 200 OK\r\n")) << target;
    EXPECT_TRUE(Has(r.out, "Server: VolmoraHost\r\n"));
    EXPECT_TRUE(Has(r.out, "Content-Type: text/html; charset=windows-1251\r\n"));
    EXPECT_TRUE(Has(r.out, "Content-Encoding: identity\r\n"));
    EXPECT_TRUE(Has(r.out, "Connection: keep-alive\r\n"));
    EXPECT_TRUE(Has(r.out, "\r\n\r\n<html><body>default page</body></html>"));
  }
  // Rows without a page of their own: this program has the built-in pages, so the two are taken
  // out for the rest of the test.
  struct TakenOut {
    webserver::WebPage main = webserver::MainPage();
    webserver::WebPage sql = webserver::FindPage("SQL", nullptr)->page;
    TakenOut() {
      webserver::RegisterWebPage("MAIN", nullptr);
      webserver::RegisterWebPage("SQL", nullptr);
    }
    ~TakenOut() {
      webserver::RegisterWebPage("MAIN", main);
      webserver::RegisterWebPage("SQL", sql);
    }
  } taken_out;
  ::unlink((root_ + "/default.htm").c_str());
  RunResult r = Curl({"-i", server.Url("/")});
  EXPECT_TRUE(Has(r.out, Utf8ToCp1251("Сервис MAIN в данной версии не поддерживается"))) << r.out;
  // A page that this program does not have answers the same way, with its name.
  r = Curl({server.Url("/sql?Query=1")});
  EXPECT_TRUE(Has(r.out, Utf8ToCp1251("Сервис SQL в данной версии"))) << r.out;
}

TEST_F(WebServerTest, DispatchesUpperCasedNamesAndKeepsTheQueryAsSent) {
  ServerTask server;
  RunResult r = Curl({server.Url("/guestBook?Name=Ab%20c")});
  EXPECT_EQ(r.out, "method=GET arg=Name=Ab%20c body=");
  r = Curl({"-d", "name=x&message=hello", server.Url("/GUESTBOOK")});
  EXPECT_EQ(r.out, "method=POST arg=(none) body=name=x&message=hello");
  // Static files: the name as sent, found without regard to case.
  EXPECT_EQ(Curl({server.Url("/sub/PAGE.HTM")}).out, "sub page");
}

TEST_F(WebServerTest, KeepsAConnectionUnlessTheClientClosesIt) {
  ServerTask server;
  RunResult r = Curl({"-v", server.Url("/"), server.Url("/Sub/Page.htm")});
  EXPECT_EQ(r.out, "<html><body>default page</body></html>sub page");
  EXPECT_TRUE(Has(r.err, "Re-using existing connection")) << r.err;
  EXPECT_TRUE(Has(r.err, "Connection: keep-alive"));
  // Both requests on one connection; the server writes its line once it sees curl's close.
  EXPECT_TRUE(WaitFor([&] { return Has(ReadFile(home_.File("Logs/VolmoraWeb.log")), "; 2 hits\n"); }, 20s))
      << ReadFile(home_.File("Logs/VolmoraWeb.log"));

  // HTTP/1.1 keeps the connection unless the client says "close"; HTTP/1.0 only when it asks.
  const struct {
    const char* version;
    const char* connection;  // the header line, "" for none
    bool kept;
  } kCases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: keep-alive\r\n", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.1", "Connection: TE, Close\r\n", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: Keep-Alive\r\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.connection);
    std::string one = std::string("GET /Sub/Page.htm ") + c.version + "\r\nHost: x\r\n" + c.connection + "\r\n";
    int fd = ConnectTcp(server.Port());
    ASSERT_GE(fd, 0);
    // Three pipelined requests: all three answered on a kept connection, one on another.
    std::string got = Ask(fd, one + one + one, c.kept ? 3 : 1);
    EXPECT_EQ(Count(got, "sub page"), c.kept ? 3u : 1u) << got;
    EXPECT_TRUE(Has(got, c.kept ? "Connection: keep-alive\r\n" : "Connection: close\r\n")) << got;
    char byte;
    bool closed = WaitFor([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }, c.kept ? 300ms : 20s);
    EXPECT_EQ(closed, !c.kept);
    ::close(fd);
  }
}

TEST_F(WebServerTest, AnswersAPipelinedPairWithoutWaitingForMoreBytes) {
  ServerTask server;
  int fd = ConnectTcp(server.Port());
  ASSERT_GE(fd, 0);
  std::string got = Ask(fd,
                        "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n"
                        "POST /guestbook HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\nabc"
                        "GET /main HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n",
                        3);
  ::close(fd);
  size_t a = got.find("sub page"), b = got.find("body=abc"), c = got.find("default page");
  ASSERT_NE(a, std::string::npos) << got;
  ASSERT_NE(b, std::string::npos) << got;
  ASSERT_NE(c, std::string::npos) << got;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST_F(WebServerTest, RefusesBadRequestsWithTheirTextAndCloses) {
  webserver::ServerOptions options;
  options.body_limit = 1000;
  ServerTask server(options);
  RunResult put = Curl({"-i", "-X", "PUT", server.Url("/")});
  EXPECT_TRUE(Has(put.out, "HTTP/1.1 400 can support GET and POST method only\r\n")) << put.out;
  EXPECT_TRUE(Has(put.out, "Connection: close\r\n"));
  EXPECT_TRUE(Has(put.out, "Content-Length: 0\r\n"));

  const struct {
    std::string request;
    const char* status;
  } kCases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 SyntaxHttp() error\r\n"},
      {"GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 standart head absent\r\n"},
      {"GET /" + std::string(9000, 'a'), "HTTP/1.1 414 URI Too Long\r\n"},
      {"POST /guestbook HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", "HTTP/1.1 413 Payload Too Large\r\n"},
      {"POST /guestbook HTTP/1.1\r\nHost: x\r\nContent-Length: x1\r\n\r\n", "HTTP/1.1 400 bad Content-Length\r\n"},
  };
  for (const auto& c : kCases) {
    std::string got = Exchange(server.Port(), c.request);  // ends when the server closes
    EXPECT_EQ(got.substr(0, std::strlen(c.status)), c.status) << got.substr(0, 200) << server.Console().substr(server.Console().size() > 3000 ? server.Console().size() - 3000 : 0);
    EXPECT_TRUE(Has(got, "Connection: close\r\n"));
  }
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 120; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_TRUE(Has(Exchange(server.Port(), many + "\r\n"), "HTTP/1.1 400 too many header lines\r\n"));
  // The server is still there.
  EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
}

// A request that gets the error page without a logon, its query quoting control bytes, DEL and
// bytes beyond ASCII: the status line that quotes it, and every header line, carry printable
// characters only (the rest as %XX); a CR or LF ends the request target.
TEST_F(WebServerTest, PutsOnlyPrintableCharactersInTheHeadOfAnAnswer) {
  SetSetting("Web.AnonymousPages", "");
  ServerTask server;
  const struct {
    std::string query;
    const char* status;
  } kCases[] = {
      {"\x1b]0;owned\x07", "HTTP/1.1 400 %1B]0;owned%07"},
      {"\x1b[2J\x1b[H\x01\x1f", "HTTP/1.1 400 %1B[2J%1B[H%01%1F"},
      {"a\x7f" "b", "HTTP/1.1 400 a%7Fb"},
      {"\x80\x9b\xff\xd0\xb6", "HTTP/1.1 400 %80%9B%FF%D0%B6"},
      {"x\ry", "HTTP/1.1 400 x"},
      {"x\ny", "HTTP/1.1 400 x"},
  };
  for (const auto& c : kCases) {
    std::string got = Exchange(server.Port(), "GET /ERROR?" + c.query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string head = got.substr(0, got.find("\r\n\r\n"));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status) << head;
    for (size_t at = 0; at < head.size(); ++at) {
      auto b = static_cast<unsigned char>(head[at]);
      bool line_end = head.compare(at, 2, "\r\n") == 0 || (at > 0 && head.compare(at - 1, 2, "\r\n") == 0);
      EXPECT_TRUE(line_end || (b >= 0x20 && b < 0x7F)) << "byte " << static_cast<int>(b) << " at " << at << ": " << head;
    }
  }
}

TEST_F(WebServerTest, AnswersAPostOnceItsBodyHasCome) {
  ServerTask server;
  int fd = ConnectTcp(server.Port());
  ASSERT_GE(fd, 0);
  SendAll(fd, "POST /guestbook HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\nContent-Length: 12\r\n\r\nfirst");
  EXPECT_EQ(ReceiveFor(fd, 300ms), "");  // nothing before the whole body
  SendAll(fd, "-sec");
  std::string got = Ask(fd, "ond", 1);
  EXPECT_TRUE(Has(got, "body=first-second")) << got;
  EXPECT_EQ(Count(got, "HTTP/1.1 "), 1u);
  ::close(fd);
}

TEST_F(WebServerTest, CompressesForClientsThatAcceptGzip) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "<p>строка " + std::to_string(i) + "</p>\r\n";
  WriteFile(root_ + "/big.htm", big);
  ServerTask server;
  std::string body = home_.File("body.gz"), head = home_.File("head.txt");
  RunResult r = Curl({"-H", "Accept-Encoding: gzip, deflate", "-D", head, "-o", body, server.Url("/big.htm")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string headers = ReadFile(head), member = ReadFile(body);
  EXPECT_TRUE(Has(headers, "Content-Encoding: gzip\r\n")) << headers;
  EXPECT_TRUE(Has(headers, "Content-Length: " + std::to_string(member.size()) + "\r\n")) << headers;
  EXPECT_LT(member.size(), big.size() / 2);
  EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10));
  EXPECT_EQ(RunProgram({"/usr/bin/gzip", "-t", body}).status, 0);
  EXPECT_EQ(RunProgram({"/usr/bin/gzip", "-dc", body}).out, big);
  // curl's own decoder, and a client without gzip.
  EXPECT_EQ(Curl({"--compressed", server.Url("/big.htm")}).out, big);
  r = Curl({"-D", "-", "-o", "/dev/null", server.Url("/big.htm")});
  EXPECT_TRUE(Has(r.out, "Content-Encoding: identity\r\n"));
  EXPECT_TRUE(Has(r.out, "Content-Length: " + std::to_string(big.size()) + "\r\n"));
}

TEST_F(WebServerTest, NeverServesAFileOutsideTheWebRoot) {
  ServerTask server;
  const std::vector<std::vector<std::string>> kAttempts = {
      {"--path-as-is", server.Url("/../secret.txt")},
      {"--path-as-is", server.Url("/../../../../etc/passwd")},
      {"--path-as-is", server.Url("/Sub/../../secret.txt")},
      {server.Url("/%2e%2e/secret.txt")},
      {server.Url("/%2E%2E%2Fsecret.txt")},
      {"--path-as-is", server.Url("//etc/passwd")},
      {server.Url("/C:/etc/passwd")},
      {server.Url("/" + home_.Path() + "/secret.txt")},
      {server.Url("/..%5csecret.txt")},
      {server.Url("/default.htm%00.txt")},
  };
  for (const auto& attempt : kAttempts) {
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), attempt.begin(), attempt.end());
    RunResult r = Curl(args);
    EXPECT_TRUE(Has(r.out, "HTTP/1.1 404 Not Found\r\n")) << attempt.back() << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "<h2>HTTP Error 404</h2>"));
    EXPECT_FALSE(Has(r.out, "secret-content"));
    EXPECT_FALSE(Has(r.out, "root:"));
    EXPECT_FALSE(Has(r.out, root_)) << "the server's folder is not shown";
  }
  // A NUL byte in the raw request line.
  std::string got = Exchange(server.Port(), std::string("GET /../secret.txt\0x HTTP/1.1\r\nHost: x\r\n\r\n", 43));
  EXPECT_FALSE(Has(got, "secret-content"));
  EXPECT_TRUE(Has(got, "HTTP/1.1 4")) << got;
}

// Places go to requests being worked on: connections kept open between requests hold none, ten
// requests in the works make an eleventh wait until one is answered.
TEST_F(WebServerTest, TenRequestsAreWorkedOnAtATimeAndKeptConnectionsHoldNoPlace) {
  webserver::ServerOptions options;
  options.anonymous_places = 10;  // every client here is one address without a logon
  options.anonymous_total = 10;
  options.database_places = 10;
  options.keep_alive_ms = 600000;
  ServerTask server(options);
  const std::string page = "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> kept;
  for (int i = 0; i < 12; ++i) {
    int fd = ConnectTcp(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Has(Ask(fd, page, 1), "sub page")) << i;
    kept.push_back(fd);
  }
  EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page") << "twelve idle connections hold no place";

  HeldPages held;
  std::vector<int> busy;
  for (int i = 0; i < 10; ++i) {
    busy.push_back(ConnectTcp(server.Port()));
    SendAll(busy.back(), "GET /sql HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(held.Inside(10));
  int eleventh = ConnectTcp(server.Port());
  SendAll(eleventh, page);
  EXPECT_EQ(ReceiveFor(eleventh, 500ms), "") << "every place is taken";
  held.Release();
  EXPECT_TRUE(Has(Ask(eleventh, "", 1), "sub page"));
  for (int fd : busy) {
    EXPECT_TRUE(Has(Ask(fd, "", 1), "held page"));
    ::close(fd);
  }
  ::close(eleventh);
  for (int fd : kept) ::close(fd);
}

// Requests without a logon from one address take no more than their share of the places; those
// beyond it wait, while a request from elsewhere finds a place.
TEST_F(WebServerTest, OneAddressWithoutALogonTakesAtMostItsShareOfThePlaces) {
  webserver::ServerOptions options;
  options.anonymous_places = 2;
  ServerTask server(options);
  HeldPages held;
  std::vector<int> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(ConnectTcp(server.Port()));
    SendAll(busy.back(), "GET /sql HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(held.Inside(2));
  int third = ConnectTcp(server.Port());
  SendAll(third, "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ReceiveFor(third, 500ms), "") << "the address has its two places";
  // Another address (127.0.0.2 is the machine too) is answered meanwhile.
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_TRUE(Has(Ask(other, "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\n\r\n", 1), "sub page"));
  ::close(other);
  held.Release();
  EXPECT_TRUE(Has(Ask(third, "", 1), "sub page"));
  for (int fd : busy) ::close(fd);
  ::close(third);
}

// The pages that run on workers hold no more than their share of the places: those beyond it
// wait, while a static file is answered on a connection kept from before and on a new one.
TEST_F(WebServerTest, PagesOnWorkersTakeAtMostTheirShareOfThePlaces) {
  webserver::ServerOptions options;
  options.anonymous_places = 10;  // every client here is one address without a logon
  options.anonymous_total = 10;
  options.database_places = 3;
  ServerTask server(options);
  const std::string page = "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\n\r\n";
  int kept = ConnectTcp(server.Port());
  ASSERT_TRUE(Has(Ask(kept, page, 1), "sub page"));
  HeldPages held;
  std::vector<int> busy;
  for (int i = 0; i < 10; ++i) {
    busy.push_back(ConnectTcp(server.Port()));
    SendAll(busy.back(), "GET /sql HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(held.Inside(3));
  EXPECT_TRUE(Has(Ask(kept, page, 1), "sub page"));
  EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
  EXPECT_EQ(held.InsideNow(), 3) << "the pages' share of the places";
  held.Release();
  for (int fd : busy) {
    EXPECT_TRUE(Has(Ask(fd, "", 1), "held page"));
    ::close(fd);
  }
  ::close(kept);
}

// A program that the page KALVOR leaves running: its answer comes once the test writes the
// descriptor.
struct HeldProgram : webserver::PendingPage {
  explicit HeldProgram(int fd) : fd(fd) {}
  int Fd() const override { return fd; }
  uint32_t Due() const override { return 0; }
  bool Step(web* c) override {
    c->Say("program done");
    return true;
  }
  int fd;
};
int g_program_fd = -1;
std::atomic<int> g_programs{0};
int ProgramPage(web* c, const char*) {
  ++g_programs;
  c->Defer(std::make_unique<HeldProgram>(g_program_fd));
  return 1;
}

// The report page's programs share the places of the pages on workers: those beyond the share
// wait while a static file is answered.
TEST_F(WebServerTest, PagesThatRunAProgramTakeAtMostTheirShareOfThePlaces) {
  webserver::ServerOptions options;
  options.anonymous_places = 10;
  options.anonymous_total = 10;
  options.database_places = 3;
  g_program_fd = ::eventfd(0, EFD_CLOEXEC);
  g_programs = 0;
  webserver::RegisterWebPage("KALVOR", ProgramPage);
  {
    ServerTask server(options);
    std::vector<int> busy;
    for (int i = 0; i < 6; ++i) {
      busy.push_back(ConnectTcp(server.Port()));
      SendAll(busy.back(), "GET /kalvor?RID=0 HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    ASSERT_TRUE(WaitFor([] { return g_programs.load() >= 3; }, 20s));
    EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
    EXPECT_EQ(g_programs.load(), 3) << "the share of the places";
    uint64_t one = 1;
    ASSERT_EQ(::write(g_program_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    for (int fd : busy) {
      EXPECT_TRUE(Has(Ask(fd, "", 1), "program done"));
      ::close(fd);
    }
  }
  webserver::RegisterWebPage("KALVOR", nullptr);
  ::close(g_program_fd);
}

TEST_F(WebServerTest, ClosesAnIdleConnection) {
  webserver::ServerOptions options;
  options.keep_alive_ms = 200;
  ServerTask server(options);
  int fd = ConnectTcp(server.Port());
  ASSERT_GE(fd, 0);
  std::string got = Ask(fd, "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n", 1);
  EXPECT_TRUE(Has(got, "sub page"));
  // The server ends the connection by itself: the read sees its end.
  char byte;
  EXPECT_TRUE(WaitFor([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }, 20s));
  ::close(fd);
}

TEST_F(WebServerTest, AnswersTheProbeLaterWithoutHoldingUpOtherClients) {
  webserver::ServerOptions options;
  options.probe_delay_ms = 600000;  // far beyond the test: the reply must not hold anything up
  {
    ServerTask server(options);
    int probe = ConnectTcp(server.Port());
    SendAll(probe, "FBUZEUC");
    EXPECT_EQ(ReceiveFor(probe, 20s, 4), "*OK*");
    EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
    ::close(probe);
  }
  options.probe_delay_ms = 100;
  ServerTask server(options);
  int probe = ConnectTcp(server.Port());
  SendAll(probe, "FBUZEUC");
  EXPECT_EQ(ReceiveFor(probe, 20s, 10), "*OK*ZAPROS");
  ::close(probe);
}

// Connects to another loopback address than 127.0.0.1: true when something accepts.
bool ConnectsVia127_0_0_2(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(0x7F000002);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST_F(WebServerTest, ListensOnTheAddressOfTheStartStringWhenGiven) {
  webserver::ServerOptions only;
  only.address = "127.0.0.1";
  {
    ServerTask server(only);
    EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
    EXPECT_FALSE(ConnectsVia127_0_0_2(server.Port()));
  }
  ServerTask every;
  EXPECT_TRUE(ConnectsVia127_0_0_2(every.Port()));
}

TEST_F(WebServerTest, ShowsItsPortHitsAndClientsAndLogsThem) {
  ASSERT_EQ(AddService("WEB2", ("SERVICE=WEB2 PORT=" + std::to_string(FreeTcpPort()) + " LOG=web-test.log").c_str()), 1);
  _task* task = GetTaskByName("WEB2");
  ASSERT_NE(task, nullptr);
  MyRegNode node = 0;
  for (int i = 0; i < nSrvSRI; ++i) {
    if (SrvSRI[i].task == task) node = SrvSRI[i].node;
  }
  ASSERT_GT(node, 0);
  int32_t port = 0;
  ASSERT_TRUE(WaitFor([&] { return MyRegGetVal(node, "Port", &port, sizeof port, 0) == 4; }, 20s));
  ASSERT_TRUE(WaitForListener(port));
  char text[256] = "";
  MyRegGetVal(node, nullptr, text, sizeof text, 0);
  EXPECT_EQ(std::string(text), "Web-контроль (http://hostname:" + std::to_string(port) + ")");

  int fd = ConnectTcp(port);
  std::string got = Ask(fd, "GET /Sub/Page.htm?x=1 HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n", 1);
  EXPECT_TRUE(Has(got, "sub page"));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  std::string client = "127.0.0.1_" + std::to_string(ntohs(local.sin_port));
  EXPECT_TRUE(WaitFor([&] {
    char value[256] = "";
    return MyRegGetVal(node, client.c_str(), value, sizeof value, 0) > 0 &&
           std::string(value) == "GET 'Sub/Page.htm' ?x=1";
  }, 20s)) << client;
  int32_t hits = 0;
  EXPECT_TRUE(WaitFor([&] { return MyRegGetVal(node, "Hits", &hits, sizeof hits, 0) == 4 && hits >= 1; }, 20s));
  ::close(fd);
  EXPECT_TRUE(WaitFor([&] {
    char value[256];
    return MyRegGetVal(node, client.c_str(), value, sizeof value, 0) == 0;
  }, 20s)) << "the client's node goes with the connection";
  EXPECT_TRUE(WaitFor([&] { return Has(ReadFile(home_.File("Logs/web-test.log")), "Отключен. In="); }, 20s));
  std::string log = ReadFile(home_.File("Logs/web-test.log"));
  EXPECT_TRUE(Has(log, "127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + " Подключен\n")) << log;
  EXPECT_TRUE(Has(log, "bytes; 1 hits\n")) << log;
  TaskTerminate(task);
  EXPECT_TRUE(WaitFor([&] { return task->state == kTaskEnded; }, 20s));
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using namespace webtest;

// A run of web_clients.py (clients that one request cannot play) in the background.
std::vector<std::string> Clients(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", WEB_CLIENTS};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool Ready(const ChildProcess& clients) { return Has(clients.Out(), "ready\n"); }

TEST_F(WebServerTest, FiftySlowClientsStarveNoOne) {
  ServerTask server;
  std::string port = std::to_string(server.Port());
  ChildProcess slow(Clients({"slow", port, "50", "6"}));
  ASSERT_TRUE(WaitFor([&] { return Ready(slow); }, 60s)) << slow.Err();
  // They hold their connections and send a byte a second; a normal client is answered meanwhile,
  // without any of them being closed to make room.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
  EXPECT_FALSE(Has(ReadFile(home_.File("Logs/VolmoraWeb.log")), "Закрыт"));
  ASSERT_TRUE(slow.Wait(60s).has_value());
  EXPECT_TRUE(Has(slow.Out(), "connected=50 failed=0 closed=0")) << slow.Out() << slow.Err();
}

TEST_F(WebServerTest, ClosesAHeadOrBodyThatDoesNotComeAndAnAnswerNotTakenInTime) {
  webserver::ServerOptions options;
  options.head_limit_ms = 1000;
  ServerTask server(options);
  ChildProcess slow(Clients({"slow", std::to_string(server.Port()), "5", "8"}));
  ASSERT_TRUE(slow.Wait(60s).has_value());
  EXPECT_TRUE(Has(slow.Out(), "connected=5 failed=0 closed=5")) << slow.Out() << slow.Err();
  auto lines = [&](const std::string& text) {
    std::string log = ReadFile(home_.File("Logs/VolmoraWeb.log"));
    return Count(log, text);
  };
  EXPECT_EQ(lines("Закрыт: заголовок запроса не получен за 1 с\n"), 5u);

  // A body that stops coming.
  int fd = ConnectTcp(server.Port());
  SendAll(fd, "POST /guestbook HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
  char byte;
  EXPECT_TRUE(WaitFor([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }, 20s));
  ::close(fd);
  EXPECT_TRUE(WaitFor([&] { return lines("Закрыт: тело запроса не поступает 1 с\n") == 1; }, 20s));

  // A client that asks for a large file and does not read it.
  WriteFile(root_ + "/large.bin.htm", std::string(32u << 20, 'L'));
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SendAll(fd, "GET /large.bin.htm HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(WaitFor([&] { return lines("Закрыт: ответ не забирается клиентом 1 с\n") == 1; }, 30s));
  ::close(fd);
  EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
}

TEST_F(WebServerTest, TheNewcomerWaitingLongestGivesWayWhenTheListIsFull) {
  webserver::ServerOptions options;
  options.max_newcomers = 4;
  options.keep_alive_ms = 600000;
  ServerTask server(options);
  std::vector<int> idle;
  for (int i = 0; i < 14; ++i) idle.push_back(ConnectTcp(server.Port()));  // connect, send nothing
  EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
  std::string log = ReadFile(home_.File("Logs/VolmoraWeb.log"));
  EXPECT_TRUE(Has(log, "Закрыт: уступил место новому клиенту, не прислав запрос")) << log;
  for (int fd : idle) ::close(fd);
  idle.clear();
  // Connections kept open after an answer give way first, the one idle longest.
  EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(home_.File("Logs/VolmoraWeb.log")), "Отключен") >= 15; }, 20s));
  for (int i = 0; i < 14; ++i) {
    idle.push_back(ConnectTcp(server.Port()));
    ASSERT_TRUE(Has(Ask(idle.back(), "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\n\r\n", 1), "sub page")) << i;
  }
  int fresh = ConnectTcp(server.Port());
  EXPECT_TRUE(Has(Ask(fresh, "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\n\r\n", 1), "sub page"));
  char byte;
  EXPECT_TRUE(WaitFor([&] { return ::recv(idle.front(), &byte, 1, MSG_DONTWAIT) == 0; }, 20s)) << "the oldest went";
  // Whichever loop holds it, and only it: the others stay open.
  EXPECT_EQ(Count(ReadFile(home_.File("Logs/VolmoraWeb.log")), "Закрыт: уступил место новому клиенту после простоя"), 1u);
  for (size_t i = 1; i < idle.size(); ++i) {
    EXPECT_EQ(::recv(idle[i], &byte, 1, MSG_DONTWAIT), -1) << "kept connection " << i << " closed too";
  }
  ::close(fresh);
  for (int fd : idle) ::close(fd);
}

TEST_F(WebServerTest, FramesRequestsStrictly) {
  ServerTask server;
  const struct {
    std::string request;
    const char* status;
  } kCases[] = {
      {"POST /guestbook HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 13\r\n\r\nabcGET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 conflicting Content-Length\r\n"},
      {"POST /guestbook HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required\r\n"},
      {"GET /Sub/Page.htm HTTP/1.1\r\nAccept: */*\r\n\r\n", "HTTP/1.1 400 Host header absent\r\n"},
      {"GET /Sub/Page.htm HTTP/1.0\r\nAccept: */*\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /" + std::string(5000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 URI Too Long\r\n"},
      {"GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody", "HTTP/1.1 400 unexpected request body\r\n"},
  };
  for (const auto& c : kCases) {
    std::string got = Exchange(server.Port(), c.request);
    EXPECT_EQ(got.substr(0, std::strlen(c.status)), c.status) << got.substr(0, 300);
  }
  std::string log = ReadFile(home_.File("Logs/VolmoraWeb.log"));
  for (const char* refused : {"Запрос отклонён: 400 conflicting Content-Length\n", "Запрос отклонён: 411 Length Required\n",
                              "Запрос отклонён: 414 URI Too Long\n", "Запрос отклонён: 400 Host header absent\n"}) {
    EXPECT_TRUE(Has(log, refused)) << refused << log;
  }

  // HEAD: the head a GET gets, without the body.
  RunResult head = Curl({"-sS", "-I", server.Url("/Sub/Page.htm")});
  EXPECT_TRUE(Has(head.out, "HTTP/1.1 200 OK\r\n")) << head.out;
  EXPECT_TRUE(Has(head.out, "Content-Length: 8\r\n"));
  std::string raw = Exchange(server.Port(), "HEAD /Sub/Page.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n") << "no body follows: " << raw;

  // Pipelined after "Connection: close": the first is answered with "Connection: close", the
  // rest are dropped with a clean close, however much follows.
  std::string many;
  for (int i = 0; i < 20; ++i) {
    many += "GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n";
  }
  for (int round = 0; round < 5; ++round) {
    std::string got = Exchange(server.Port(), many);
    EXPECT_EQ(Count(got, "HTTP/1.1 200 OK\r\n"), 1u) << got.substr(0, 300);
    EXPECT_TRUE(Has(got, "Connection: close\r\n"));
    EXPECT_TRUE(got.size() >= 8 && got.substr(got.size() - 8) == "sub page") << got.substr(0, 300);
  }
  EXPECT_EQ(Curl({server.Url("/Sub/Page.htm")}).out, "sub page");
}

TEST_F(WebServerTest, DecodesFileNamesAndSendsThePagesOwnCharset) {
  WriteFile(root_ + "/my report.htm", "<html><head><meta charset=\"utf-8\"></head><body>Отчёт</body></html>");
  WriteFile(root_ + "/Отчёт за март.htm", "<html><body>Март</body></html>");
  WriteFile(root_ + "/old.htm", Utf8ToCp1251("<html><body>Старый отчёт</body></html>"));
  WriteFile(root_ + "/meta1251.htm",
            "<html><head><META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=windows-1251'></head>"
            "<body>x</body></html>");
  WriteFile(root_ + "/bom.htm", "\xEF\xBB\xBF<html><body>x</body></html>");
  ServerTask server;
  const struct {
    const char* target;
    const char* type;
  } kCases[] = {
      {"/my%20report.htm", "text/html; charset=utf-8"},
      {"/%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%B7%D0%B0%20%D0%BC%D0%B0%D1%80%D1%82.htm", "text/html; charset=utf-8"},
      {"/old.htm", "text/html; charset=windows-1251"},
      {"/meta1251.htm", "text/html; charset=windows-1251"},
      {"/bom.htm", "text/html; charset=utf-8"},
      {"/Sub/Page.htm", "text/html; charset=windows-1251"},
  };
  for (const auto& c : kCases) {
    RunResult r = Curl({"-i", server.Url(c.target)});
    EXPECT_TRUE(Has(r.out, "HTTP/1.1 200 OK\r\n")) << c.target << r.out;
    EXPECT_TRUE(Has(r.out, std::string("Content-Type: ") + c.type + "\r\n")) << c.target << r.out;
  }
  EXPECT_TRUE(Has(Curl({server.Url("/my%20report.htm")}).out, "Отчёт"));
  // A decoded name is confined like any other.
  EXPECT_TRUE(Has(Curl({"-i", server.Url("/my%00report.htm")}).out, "HTTP/1.1 404 Not Found"));
}

TEST_F(WebServerTest, RotatesItsLogPastTheLimit) {
  webserver::ServerOptions options;
  options.log_limit = 2000;
  ServerTask server(options);
  for (int i = 0; i < 20; ++i) Curl({server.Url("/Sub/Page.htm")});
  std::string log = home_.File("Logs/VolmoraWeb.log");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log + "1").size() >= 2000; }, 20s));
  EXPECT_LT(ReadFile(log).size(), 2000u + 200u);
  EXPECT_TRUE(Has(ReadFile(log + "1"), "Подключен"));
}

}  // namespace
