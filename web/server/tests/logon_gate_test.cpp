// The logon gate in a running server against the user table of both database engines: 401 with a
// realm without valid credentials, 403 without the page's right, the page with it; pages opened
// to anonymous users by the setting; credentials never in a console, log or thread log; a body
// never read before its logon; password guesses slowed per address while a logged-on client is
// answered, another user's logon never held by them, a crowd of logged-on clients all answered,
// idle clients without credentials that keep no one waiting, and the places that requests without
// a logon from one address may hold (python sockets as the clients).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST_P(WebGate, SlowsPasswordGuessesWhileALoggedOnClientIsAnswered) {
  ServerTask server;
  std::string port = std::to_string(server.Port());
  testing_support::ChildProcess keep(Clients({"keep", port, "8", "/Sub/Page.htm", "viewer:view-pw"}));
  ASSERT_TRUE(testing_support::WaitFor([&] { return Has(keep.Out(), "ready\n"); }, std::chrono::seconds(60)))
      << keep.Out() << keep.Err();
  // Four clients guess the operator's password on new connections, each waiting at most 10 s,
  // until five guesses were refused: the checks come 0.5, 1, 2 and 4 s apart, and the guesses
  // that wait behind them for the next 8 s are held past the clients' patience.
  testing_support::ChildProcess guess(Clients({"guess", port, "4", "5", "/Sub/Page.htm", "operator"}));
  const std::string failure = "127.0.0.1 Отказ во входе пользователю 'operator'";
  auto failures = [&] {
    std::string log = ReadFile(Home() + "/Logs/VolmoraWeb.log");
    size_t n = 0;
    for (size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) ++n;
    return n;
  };
  // Another user's first logon from the same address, while the guesses wait for their next
  // check, is checked and answered (LogonChecksHoldBackTheGuessedNameOnly shows it is not held).
  ASSERT_TRUE(testing_support::WaitFor([&] { return failures() >= 3; }, std::chrono::seconds(60)));
  EXPECT_EQ(Status(Curl({"-i", "-u", "reader:read-pw", server.Url("/Sub/Page.htm")})), "HTTP/1.1 200 OK");
  ASSERT_TRUE(guess.Wait(std::chrono::seconds(120)).has_value());
  ASSERT_TRUE(keep.Wait(std::chrono::seconds(120)).has_value());

  // Each failure for the name from the address doubles the wait before its next check.
  std::string log = ReadFile(Home() + "/Logs/VolmoraWeb.log");
  std::vector<int> delays;
  for (size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) {
    size_t ms = log.find("через ", at);
    delays.push_back(std::atoi(log.c_str() + ms + std::strlen("через ")));
  }
  ASSERT_GE(delays.size(), 5u) << log;
  EXPECT_LE(delays.size(), 8u) << "guesses are checked one at a time, each later than the last";
  for (size_t i = 0; i < delays.size(); ++i) {
    EXPECT_EQ(delays[i], static_cast<int>(std::min(500u << i, 30000u))) << i;
  }
  EXPECT_FALSE(Has(log, "wrong-")) << "no password in the log";
  int answered = Figure(guess.Out(), "answers"), refused = Figure(guess.Out(), "refused");
  // Every refusal a client saw is a failure of the log (a check may also end after its client
  // has given up waiting).
  EXPECT_GE(refused, 5) << guess.Out();
  EXPECT_LE(refused, static_cast<int>(delays.size())) << guess.Out();
  EXPECT_GT(answered, refused) << "the rest were held past the clients' patience: " << guess.Out();

  // The logged-on client on the same address was answered all along, never held as they were.
  EXPECT_GT(Figure(keep.Out(), "answered"), 0) << keep.Out() << keep.Err();
  EXPECT_LT(Figure(keep.Out(), "slowest_ms"), delays.back()) << keep.Out();
}

// The checks themselves, on a clock of the test's: failures for one name at an address hold back
// that name only; another user's credentials from the same address are checked at once, and a
// success of the name ends its wait.
TEST_P(WebGate, LogonChecksHoldBackTheGuessedNameOnly) {
  webserver::LogonChecks checks;
  auto basic = [](const std::string& pair) {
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
  };
  uint32_t now = 1000;
  // Runs a check to its end: its rights, or -100 when it had to wait (`due` then set).
  auto check = [&](const std::string& address, const std::string& pair, uint32_t* due = nullptr) {
    std::shared_ptr<webserver::LogonJob> job;
    uint32_t wait = 0;
    if (!checks.Start(address, basic(pair), now, &job, &wait)) {
      if (due != nullptr) *due = wait;
      return -100;
    }
    std::vector<std::string> lines;
    EXPECT_TRUE(testing_support::WaitFor(
        [&] {
          checks.Collect(now, &lines);
          return job->done.load();
        },
        std::chrono::seconds(60)));
    return job->rights;
  };
  EXPECT_EQ(check("10.0.0.1", "operator:guess-1"), -1);
  EXPECT_EQ(check("10.0.0.1", "operator:guess-2"), -100) << "the name waits 500 ms at this address";
  EXPECT_EQ(check("10.0.0.1", "viewer:view-pw"), rtReports) << "another name is not held";
  EXPECT_EQ(check("10.0.0.2", "operator:op-secret"), rtConfig | rtUsers) << "nor the name at another address";
  now += 500;
  EXPECT_EQ(check("10.0.0.1", "operator:guess-3"), -1);
  uint32_t due = 0;
  EXPECT_EQ(check("10.0.0.1", "operator:op-secret", &due), -100);
  EXPECT_EQ(due, now + 1000) << "the second failure in a row: 1 s";
  now = due;
  EXPECT_EQ(check("10.0.0.1", "operator:op-secret"), rtConfig | rtUsers);
  EXPECT_EQ(check("10.0.0.1", "operator:guess-4"), -1) << "the success ended the wait";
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
