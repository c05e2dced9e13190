// The logon gate in a running server against the user table of both database engines: 401 with a
// realm without valid credentials, 403 without the page's right, the page with it; pages opened
// to anonymous users by the setting; credentials never in a console, log or thread log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/base/thread_log.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"
#include "web/server/tests/web_fixture.h"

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

VOLMORA_ON_BOTH_ENGINES(WebGate);

}  // namespace
