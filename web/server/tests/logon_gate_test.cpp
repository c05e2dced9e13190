// The logon gate in a running server against the user table of both database engines: 401 with a
// realm without valid credentials, 403 without the page's right, the page with it; pages opened
// to anonymous users by the setting; credentials never in a console, log or thread log; a body
// never read before its logon; password guesses of a name answered late per address while that
// name's user, its fresh logon and other users are answered at once; a pass renewed while in use
// and forgotten when its password changes; a crowd of logged-on clients all answered,
// idle clients without credentials that keep no one waiting, and the places that requests without
// a logon from one address may hold (python sockets as the clients).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/thread_log.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"
#include "web/server/dispatch.h"
#include "web/server/logon_checks.h"
#include "web/server/tests/web_fixture.h"
#include "web/server/web.h"

using namespace vcommon;
using namespace vhost;

namespace {

using namespace testing_support;
using namespace webtest;

int AnswerOperator(void*, const char*, char* user, char* password, size_t size) {
  std::snprintf(user, size, "%s", "operator");
  std::snprintf(password, size, "%s", "op-secret");
  return 1;
}

class WebGate : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(MakeHostNodes(), 1);
    ASSERT_GT(AddUser("operator", "op", "op-secret", rtConfig | rtUsers, 1), 0);
    SetLogonPrompt(AnswerOperator, nullptr);
    ASSERT_EQ(GetRights("", 1, rtUsers), rtConfig | rtUsers);
    SetLogonPrompt(nullptr, nullptr);
    ASSERT_GT(AddUser("viewer", "vw", "view-pw", rtReports, 1), 0);
    ASSERT_GT(AddUser("gone", "gn", "gone-pw", rtReports, 0), 0);  // inactive
    ASSERT_GT(AddUser("reader", "rd", "read-pw", rtReports, 1), 0);
    CloseUser();
    WriteFile(Home() + "/WebRoot/Sub/Page.htm", "sub page");
  }

  static std::string Status(const RunResult& r) { return r.out.substr(0, r.out.find("\r\n")); }

  std::string AllLogs(const ServerTask& server) {
    std::string threads = Home() + "/threads.log";
    int fd = ::open(threads.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ThreadLogPrint(fd);
    ::close(fd);
    return server.Console() + ReadFile(threads) + ReadFile(Home() + "/Logs/VolmoraWeb.log") +
           ReadFile(Home() + "/Logs/volmora.log");
  }
};

TEST_P(WebGate, AsksForAUserWithTheRightOfThePage) {
  ServerTask server;
  const struct {
    const char* target;
    const char* credentials;  // user:password, "" for none
    const char* status;
  } kCases[] = {
      {"/Sub/Page.htm", "", "HTTP/1.1 401 Unauthorized"},
      {"/Sub/Page.htm", "viewer:wrong", "HTTP/1.1 401 Unauthorized"},
      {"/Sub/Page.htm", "nobody:view-pw", "HTTP/1.1 401 Unauthorized"},
      {"/Sub/Page.htm", "gone:gone-pw", "HTTP/1.1 401 Unauthorized"},
      {"/Sub/Page.htm", "viewer:view-pw", "HTTP/1.1 200 OK"},
      {"/", "viewer:view-pw", "HTTP/1.1 200 OK"},
      {"/KALVOR?RID=0", "", "HTTP/1.1 401 Unauthorized"},
      {"/sql?Query=1", "viewer:view-pw", "HTTP/1.1 403 Forbidden"},
      {"/THRLOG", "viewer:view-pw", "HTTP/1.1 403 Forbidden"},
      {"/registry", "viewer:view-pw", "HTTP/1.1 403 Forbidden"},
      {"/sql?Query=1", "operator:op-secret", "HTTP/1.1 200 OK"},
      {"/THRLOG", "operator:op-secret", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"-i"};
    if (c.credentials[0] != '\0') args.insert(args.end(), {"-u", c.credentials});
    args.push_back(server.Url(c.target));
    RunResult r = Curl(args);
    EXPECT_EQ(Status(r), c.status) << c.target << " " << c.credentials;
    if (std::string(c.status).find("401") != std::string::npos) {
      EXPECT_TRUE(Has(r.out, "WWW-Authenticate: Basic realm=\"Volmora\"")) << r.out;
    }
    if (std::string(c.status).find("200") == std::string::npos) {
      EXPECT_FALSE(Has(r.out, "sub page"));
    }
  }
  // The thread log page wrote its file before showing it.
  EXPECT_EQ(::access((Home() + "/Logs/VolmoraHost_ThrLog.log").c_str(), F_OK), 0);
  std::string logs = AllLogs(server);
  for (const char* secret : {"view-pw", "op-secret", "dmlld2VyOnZpZXctcHc=", "b3BlcmF0b3I6b3Atc2VjcmV0"}) {
    EXPECT_FALSE(Has(logs, secret)) << secret;
  }
  EXPECT_TRUE(Has(logs, "Authorization: *****")) << "the line is echoed with its value hidden";
}

TEST_P(WebGate, OpensThePagesTheSettingNames) {
  SetSetting("Web.AnonymousPages", "MAIN FILES");
  ServerTask server;
  EXPECT_EQ(Status(Curl({"-i", server.Url("/Sub/Page.htm")})), "HTTP/1.1 200 OK");
  EXPECT_EQ(Status(Curl({"-i", server.Url("/")})), "HTTP/1.1 200 OK");
  EXPECT_EQ(Status(Curl({"-i", server.Url("/sql")})), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Status(Curl({"-i", server.Url("/KALVOR")})), "HTTP/1.1 401 Unauthorized");
}

TEST_P(WebGate, RefusesARequestBeforeReadingItsBody) {
  ServerTask server;
  int fd = ConnectTcp(server.Port());
  ASSERT_GE(fd, 0);
  // 15 MB announced, none sent: the refusal comes at once and the connection ends.
  SendAll(fd, "POST /Sub/Page.htm HTTP/1.1\r\nHost: x\r\nContent-Length: 15000000\r\n\r\n");
  std::string got = ReceiveFor(fd, std::chrono::seconds(20), 1u << 20, 1u << 20);
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 401 Unauthorized") << got;
  EXPECT_TRUE(Has(got, "Connection: close\r\n"));
  ::close(fd);
  // With a user who lacks the right: 403, the body not read either.
  fd = ConnectTcp(server.Port());
  SendAll(fd, "POST /sql HTTP/1.1\r\nHost: x\r\nAuthorization: Basic dmlld2VyOnZpZXctcHc=\r\n"
              "Content-Length: 15000000\r\n\r\n");
  got = ReceiveFor(fd, std::chrono::seconds(20), 1u << 20, 1u << 20);
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 403 Forbidden") << got;
  ::close(fd);
}

// The Authorization value of HTTP Basic for "user:password".
std::string Basic(const std::string& pair) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < pair.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(pair[i]) << 16;
    if (i + 1 < pair.size()) n |= static_cast<uint8_t>(pair[i + 1]) << 8;
    if (i + 2 < pair.size()) n |= static_cast<uint8_t>(pair[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < pair.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < pair.size() ? kDigits[n & 63] : '=';
  }
  return "Basic " + out;
}

std::vector<std::string> Clients(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", WEB_CLIENTS};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The number after `key=` in a line of figures.
int Figure(const std::string& text, const std::string& key) {
  size_t at = text.find(key + "=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
}

// The failures of one name logged so far, from one address, and the delay each one's answer got.
std::vector<int> FailureDelays(const std::string& log, const std::string& address, const std::string& user) {
  const std::string failure = address + " Отказ во входе пользователю '" + user + "'";
  std::vector<int> delays;
  for (size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) {
    size_t ms = log.find("ответ через ", at);
    delays.push_back(ms == std::string::npos ? -1 : std::atoi(log.c_str() + ms + std::strlen("ответ через ")));
  }
  return delays;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Twenty clients guess the viewer's password from the viewer's own address, each waiting for
// its answer, on new connections. Once guesses are held for their longest wait (30 s), the
// viewer's first logon, another user's logon and then the viewer's requests on new connections
// for several times the remembered pass's life (shortened here to 3 s) are all answered while the
// guesses checked before them still wait for theirs; and each guesser guessed again only once
// answered. (The fault held the viewer behind the guessers' waits.)
TEST_P(WebGate, GuessersOfANameHoldNeitherItsUserNorItsFreshLogon) {
  webserver::ServerOptions options;
  options.logon_times.remember_ms = 3000;
  ServerTask server(options);
  std::string port = std::to_string(server.Port());
  std::string log_file = Home() + "/Logs/VolmoraWeb.log";
  testing_support::ChildProcess guess(Clients({"guess", port, "20", "/Sub/Page.htm", "viewer"}));
  // The seventh failure in a row and those after it are answered 30 s late.
  auto failures = [&] { return FailureDelays(ReadFile(log_file), "127.0.0.1", "viewer").size(); };
  ASSERT_TRUE(testing_support::WaitFor([&] { return failures() >= 8; }, std::chrono::seconds(120)))
      << guess.Out() << guess.Err();
  size_t before = failures();
  EXPECT_EQ(Status(Curl({"-i", "-u", "viewer:view-pw", server.Url("/Sub/Page.htm")})), "HTTP/1.1 200 OK");
  EXPECT_EQ(Status(Curl({"-i", "-u", "reader:read-pw", server.Url("/Sub/Page.htm")})), "HTTP/1.1 200 OK");
  testing_support::ChildProcess visit(Clients({"visit", port, "8", "/Sub/Page.htm", "viewer:view-pw"}));
  ASSERT_TRUE(visit.Wait(std::chrono::seconds(120)).has_value());
  // Each refusal a guesser has seen is a failure logged before; had the viewer waited out a
  // guess's answer, every failure logged before would have been answered by now.
  EXPECT_LT(Occurrences(guess.Out(), "refused\n"), before) << guess.Out();
  EXPECT_GT(Figure(visit.Out(), "answered"), 0) << visit.Out() << visit.Err();
  EXPECT_EQ(Figure(visit.Out(), "failed"), 0) << visit.Out();

  ASSERT_TRUE(guess.Signal(SIGTERM));
  ASSERT_TRUE(guess.Wait(std::chrono::seconds(60)).has_value());
  std::string log = ReadFile(log_file);
  std::vector<int> delays = FailureDelays(log, "127.0.0.1", "viewer");
  for (size_t i = 0; i < delays.size(); ++i) {
    EXPECT_EQ(delays[i], static_cast<int>(std::min(500u << std::min<size_t>(i, 16), 30000u))) << i;
  }
  // A guesser guesses again only once answered: its first guess, one more for each of the six
  // answers that come sooner than 30 s, and one for each 30 s it went on.
  int attempts = Figure(guess.Out(), "attempts"), seconds = Figure(guess.Out(), "seconds");
  ASSERT_GE(seconds, 0) << guess.Out() << guess.Err();
  EXPECT_LE(attempts, 20 + 6 + 20 * (seconds / 30)) << guess.Out();
  EXPECT_LE(static_cast<size_t>(Figure(guess.Out(), "refused")), delays.size()) << guess.Out();
  EXPECT_FALSE(Has(log, "wrong-")) << "no password in the log";
}

// Collects the checks at `now` until the job is done.
void Finish(webserver::LogonChecks* checks, uint32_t now, const std::shared_ptr<webserver::LogonJob>& job,
            std::vector<std::string>* lines) {
  EXPECT_TRUE(testing_support::WaitFor(
      [&] {
        checks->Collect(now, lines);
        return job->done.load();
      },
      std::chrono::seconds(60)));
}

// The checks themselves, on a clock of the test's: a failure is answered late, the later the more
// failures of the name came from the address in a row (the right password is answered at once
// all the same, and does not end the row); other names and addresses are counted apart; the row
// is forgotten after a while; a guess whose requests have all gone before its turn is not checked.
TEST_P(WebGate, LogonChecksAnswerFailuresLateAndTheRightPasswordAtOnce) {
  webserver::LogonTimes times;
  times.forget_failures_ms = 100000;
  webserver::LogonChecks checks(times);
  uint32_t now = 1000;
  std::vector<std::string> lines;
  auto finish = [&](const std::shared_ptr<webserver::LogonJob>& job) { Finish(&checks, now, job, &lines); };
  const struct {
    const char* address;
    const char* pair;
    int held_ms;  // how long the answer waits; -1: the check passes and is answered at once
    uint32_t later_ms = 0;
  } kCases[] = {
      {"10.0.0.1", "operator:guess-1", 500},
      {"10.0.0.1", "operator:guess-2", 1000},
      {"10.0.0.1", "operator:op-secret", -1},
      {"10.0.0.1", "operator:guess-3", 2000},
      {"10.0.0.1", "viewer:guess-1", 500},
      {"10.0.0.2", "operator:guess-4", 500},
      {"10.0.0.1", "operator:guess-5", 4000},
      {"10.0.0.1", "operator:guess-6", 8000},
      {"10.0.0.1", "operator:guess-7", 16000},
      {"10.0.0.1", "operator:guess-8", 30000},
      {"10.0.0.1", "operator:op-secret", -1},
      {"10.0.0.1", "operator:guess-9", 30000},
      {"10.0.0.1", "operator:guess-10", 500, 100000},
  };
  for (const auto& c : kCases) {
    now += c.later_ms;
    webserver::LogonWait wait{checks.Start(c.address, Basic(c.pair))};
    finish(wait.job);
    if (c.held_ms < 0) {
      EXPECT_EQ(wait.job->rights, rtConfig | rtUsers) << c.pair;
      EXPECT_TRUE(wait.Over(now)) << c.pair;
      continue;
    }
    EXPECT_EQ(wait.job->rights, -1) << c.pair;
    EXPECT_EQ(wait.Due(), now + c.held_ms) << c.pair;
    EXPECT_FALSE(wait.Over(now + c.held_ms - 1)) << c.pair;
    EXPECT_TRUE(wait.Over(now + c.held_ms)) << c.pair;
  }
  // Three guesses of one name at once: the second is in line behind the first and goes unchecked
  // when its request leaves.
  lines.clear();
  std::shared_ptr<webserver::LogonJob> first = checks.Start("10.0.0.3", Basic("reader:guess-1"));
  std::shared_ptr<webserver::LogonJob> second = checks.Start("10.0.0.3", Basic("reader:guess-2"));
  std::shared_ptr<webserver::LogonJob> third = checks.Start("10.0.0.3", Basic("reader:guess-3"));
  second.reset();
  finish(first);
  finish(third);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(Occurrences(lines.back(), "(2 подряд"), 1u) << lines.back();
}

// A pass in use is checked again once half its time has gone: the check renews it, or forgets it
// when the password has changed meanwhile.
TEST_P(WebGate, APassInUseIsRenewedUntilItsPasswordChanges) {
  webserver::LogonTimes times;
  times.remember_ms = 10000;
  webserver::LogonChecks checks(times);
  const std::string address = "10.0.0.4", basic = Basic("reader:read-pw");
  const std::string key = checks.Key(address, basic);
  uint32_t now = 1000;
  std::vector<std::string> lines;
  auto finish = [&](const std::shared_ptr<webserver::LogonJob>& job) { Finish(&checks, now, job, &lines); };
  int rights = 0;
  std::string user;
  finish(checks.Start(address, basic));
  // Half the time on, the pass is taken and checked again meanwhile (a request that comes then
  // joins that check).
  now += 5000;
  ASSERT_TRUE(checks.Remembered(key, address, basic, now, &rights, &user));
  EXPECT_EQ(rights, rtReports);
  EXPECT_EQ(user, "reader");
  std::shared_ptr<webserver::LogonJob> renewal = checks.Start(address, basic);
  EXPECT_TRUE(renewal->renewal);
  finish(renewal);
  EXPECT_TRUE(checks.Remembered(key, address, basic, now + 9999, &rights, &user)) << "renewed";
  finish(checks.Start(address, basic));  // the check that look began, in its turn

  SetLogonPrompt(AnswerOperator, nullptr);
  ASSERT_EQ(GetRights("", 1, rtUsers), rtConfig | rtUsers);
  ASSERT_GT(AddUser("reader", "rd", "new-pw", rtReports, 1), 0);
  CloseUser();
  SetLogonPrompt(nullptr, nullptr);
  now += 5000;
  ASSERT_TRUE(checks.Remembered(key, address, basic, now, &rights, &user));
  renewal = checks.Start(address, basic);
  ASSERT_TRUE(renewal->renewal);
  finish(renewal);
  EXPECT_EQ(renewal->rights, -1);
  EXPECT_FALSE(checks.Remembered(key, address, basic, now + 1, &rights, &user)) << "forgotten";
  EXPECT_TRUE(lines.empty()) << "a pass that ends is no guess: " << lines.front();
}

// 270 connections without credentials that ask and then sit idle on kept connections, asking
// again now and then, from the logged-on client's own address: the logged-on client is answered
// at once all along, on its kept connection and on new ones. (Answers take milliseconds; the
// bound leaves room for a loaded machine, while the fault it guards against held the client for
// the idle connections' whole time, 15 s and more.)
TEST_P(WebGate, IdleClientsWithoutALogonKeepNoOneWaiting) {
  SetSetting("Web.AnonymousPages", "FILES");
  ServerTask server;
  std::string port = std::to_string(server.Port());
  // The password is checked once (a slow hash, not what is measured here); new connections then
  // take it from what the server remembers.
  ASSERT_EQ(Status(Curl({"-i", "-u", "viewer:view-pw", server.Url("/GUEST")})), "HTTP/1.1 200 OK");
  testing_support::ChildProcess idle(Clients({"idle", port, "270", "12", "/Sub/Page.htm"}));
  ASSERT_TRUE(testing_support::WaitFor([&] { return Has(idle.Out(), "ready\n"); }, std::chrono::seconds(120)))
      << idle.Out() << idle.Err();
  testing_support::ChildProcess keep(Clients({"keep", port, "8", "/GUEST", "viewer:view-pw"}));
  for (int i = 0; i < 5; ++i) {
    RunResult fresh = Curl({"-o", "/dev/null", "-w", "%{http_code} %{time_total}", "-u", "viewer:view-pw",
                            server.Url("/GUEST")});
    EXPECT_EQ(fresh.out.substr(0, 3), "200") << fresh.out;
    EXPECT_LT(std::atof(fresh.out.c_str() + 4), 3.0) << fresh.out;
  }
  ASSERT_TRUE(keep.Wait(std::chrono::seconds(120)).has_value());
  ASSERT_TRUE(idle.Wait(std::chrono::seconds(120)).has_value());
  EXPECT_GT(Figure(keep.Out(), "answered"), 0) << keep.Out() << keep.Err();
  EXPECT_LT(Figure(keep.Out(), "slowest_ms"), 3000) << keep.Out();
  EXPECT_GT(Figure(idle.Out(), "answers"), 270) << idle.Out() << idle.Err();
}

// Requests without a logon from one address hold no more than their share of the places: a
// logged-on client is answered while they are held.
TEST_P(WebGate, ALoggedOnClientFindsAPlaceWhileAnonymousRequestsAreHeld) {
  SetSetting("Web.AnonymousPages", "SQL");
  ServerTask server;
  HeldPages held;
  std::vector<int> busy;
  for (int i = 0; i < 10; ++i) {
    busy.push_back(ConnectTcp(server.Port()));
    SendAll(busy.back(), "GET /sql HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  EXPECT_TRUE(held.Inside(4));
  EXPECT_EQ(Status(Curl({"-i", "-u", "viewer:view-pw", server.Url("/Sub/Page.htm")})), "HTTP/1.1 200 OK");
  EXPECT_EQ(held.InsideNow(), 4) << "the address's share of the places";
  held.Release();
  for (int fd : busy) {
    std::string got;
    EXPECT_TRUE(testing_support::WaitFor(
        [&] {
          got += ReceiveFor(fd, std::chrono::milliseconds(100));
          return Has(got, "held page");
        },
        std::chrono::seconds(20)))
        << got;
    ::close(fd);
  }
}

// A connection from `address` (127.0.0.x is the machine too) that takes little at a time of
// what the server sends; -1 when it cannot be made.
int ConnectFrom(const char* address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Four slow readers of a large file from each of three addresses, without a logon: they hold no
// more places than requests without a logon may hold in all, and a logged-on client is answered
// at once, on a new connection, while they read. (The fault left the logged-on client waiting
// until the readers were closed for their stalled answers, 15 s and more.)
TEST_P(WebGate, SlowReadersWithoutALogonFromSeveralAddressesKeepNoOneWaiting) {
  SetSetting("Web.AnonymousPages", "FILES");
  WriteFile(Home() + "/WebRoot/big.bin", std::string(16u << 20, 'b'));
  webserver::ServerOptions options;
  options.anonymous_total = 4;
  ServerTask server(options);
  // The password is checked once before (a slow hash, not what is measured here).
  ASSERT_EQ(Status(Curl({"-i", "-u", "viewer:view-pw", server.Url("/Sub/Page.htm")})), "HTTP/1.1 200 OK");
  std::vector<int> readers;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 4; ++i) {
      int fd = ConnectFrom(address, server.Port());
      ASSERT_GE(fd, 0) << address;
      SendAll(fd, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
      readers.push_back(fd);
    }
  }
  auto started = [&] { return Occurrences(server.Console(), "*** START EXECUTE BIG.BIN"); };
  ASSERT_TRUE(WaitFor([&] { return started() >= 4; }, std::chrono::seconds(20)));
  for (int i = 0; i < 3; ++i) {
    RunResult fresh = Curl({"-o", "/dev/null", "-w", "%{http_code} %{time_total}", "-u", "viewer:view-pw",
                            server.Url("/Sub/Page.htm")});
    EXPECT_EQ(fresh.out.substr(0, 3), "200") << fresh.out;
    EXPECT_LT(std::atof(fresh.out.c_str() + 4), 3.0) << fresh.out;
  }
  EXPECT_EQ(started(), 4u) << "the places of all requests without a logon";
  for (int fd : readers) ::close(fd);
}

TEST_P(WebGate, AnswersACrowdOfLoggedOnClients) {
  ServerTask server;
  testing_support::ChildProcess crowd(
      Clients({"crowd", std::to_string(server.Port()), "200", "/Sub/Page.htm", "viewer:view-pw"}));
  ASSERT_TRUE(crowd.Wait(std::chrono::seconds(120)).has_value());
  EXPECT_EQ(Figure(crowd.Out(), "answered"), 200) << crowd.Out() << crowd.Err();
  EXPECT_EQ(Figure(crowd.Out(), "failed"), 0);
  // A wrong password is checked, never taken from what was remembered.
  EXPECT_EQ(Status(Curl({"-i", "-u", "viewer:view-pW", server.Url("/Sub/Page.htm")})), "HTTP/1.1 401 Unauthorized");
}

VOLMORA_ON_BOTH_ENGINES(WebGate);

}  // namespace
