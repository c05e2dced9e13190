// The control console service inside this process: the logon, the menus, the log viewer, the
// status command and the task consoles, spoken to over a plain socket.
#include "host/console/console.h"
#include "host/console/logon_delay.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/chat/chat_list.h"
#include "host/life/host.h"
#include "host/life/tests/running_host.h"
#include "host/tasks/task_console.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace host_testing;
using namespace std::chrono_literals;

namespace {

const std::string kMainMenu =
    "\n\r--- Main menu\n\r0 Return to main menu\r\n1 VolmoraHost control\r\n2 LOG viewer\r\n"
    "3 Status and task consoles\r\n4 Chat\r\n";

// An operator's connection: what it sends and what arrives.
class Operator {
 public:
  explicit Operator(int port) : fd_(ConnectTcp(port)) {}
  ~Operator() {
    if (fd_ >= 0) close(fd_);
  }
  bool Send(const std::string& text) { return SendAll(fd_, text); }
  // Waits until `text` has arrived; returns everything up to and including it (and drops it).
  std::string Until(const std::string& text, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (got_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::string more = ReceiveFor(fd_, 100ms, 1);
      if (more.empty() && Closed()) break;
      got_ += more;
    }
    size_t at = got_.find(text);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing: " << text << "\nreceived: " << got_;
      return "";
    }
    std::string out = got_.substr(0, at + text.size());
    got_.erase(0, at + text.size());
    return out;
  }
  // What arrives within `limit`.
  std::string Within(std::chrono::milliseconds limit) {
    got_ += ReceiveFor(fd_, limit, 1u << 20);
    std::string out;
    out.swap(got_);
    return out;
  }
  bool Closed() {
    char c;
    return recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  }
  void LogOn(const std::string& user = "operator", const std::string& password = "op-secret") {
    Until("User: ");
    Send(user + "\r\n");
    Until("Password: ");
    Send(password + "\r\n");
  }

 private:
  int fd_;
  std::string got_;
};

class ConsoleService : public ::testing::Test {
 protected:
  void SetUp() override {
    AddConsoleUsers();
    MakeHostNodes();
    std::snprintf(VolmoraPath, sizeof VolmoraPath, "%s", home_.Path().c_str());
    std::string five;
    for (int i = 1; i <= 5; ++i) five += "line " + std::to_string(i) + "\n";
    WriteFile(home_.File("Logs/five.log"), five);
    port_ = FreeTcpPort();
    std::string start = "SERVICE=CONSOLE PORT=" + std::to_string(port_);
    ASSERT_EQ(AddService("CONSOLE", start.c_str()), 1);
    ASSERT_TRUE(WaitForListener(port_));
  }
  void TearDown() override {
    TaskTerminate(nullptr);
    WaitFor([] { return TaskCheckTerminate(nullptr, nullptr, 0) == 0; }, 5s);
    StopTaskServ();
  }

  TempHome home_;
  int port_ = 0;
};

TEST_F(ConsoleService, LogsOnAndWalksTheMenus) {
  Operator op(port_);
  EXPECT_EQ(op.Until("User: "), "VolmoraHost control console\r\nUser: ");
  op.Send("operator\r\n");
  EXPECT_EQ(op.Until("Password: "), "\xFF\xFB\x01Password: ");  // the client stops echoing
  op.Send("op-secret\r\n");
  EXPECT_EQ(op.Until("4 Chat\r\n"), "\xFF\xFC\x01\r\n" + kMainMenu);

  op.Send("9\r\n");  // beyond the menu: nothing
  EXPECT_EQ(op.Within(300ms), "");
  op.Send("x\r\n");  // no number: the main menu
  EXPECT_EQ(op.Until("4 Chat\r\n"), kMainMenu);
  op.Send("1\r\n");
  EXPECT_EQ(op.Until("3 Shutdown\r\n"),
            "\n\r--- VolmoraHost control\n\r0 Return to main menu\r\n1 Refresh\r\n2 Restart\r\n"
            "3 Shutdown\r\n");
  op.Send("0\r\n");
  op.Until("4 Chat\r\n");

  // With one operator connected and one connection waiting, one user is active.
  int32_t active = -1;
  EXPECT_TRUE(WaitFor(
      [&] {
        return MyRegGetVal(0, "VOLMORAHOST%SERVICES%CONSOLE%ActiveUsers", &active, 4, 0) == 4 &&
               active == 1;
      },
      5s))
      << active;
  EXPECT_TRUE(Contains(ReadFile(home_.File("Logs/volmora.log")),
                       "CONSOLE service: operator logged on from 127.0.0.1"));
}

TEST_F(ConsoleService, LogViewerShowsTheLastLinesAndTheFilesAgain) {
  Operator op(port_);
  op.LogOn();
  op.Until("4 Chat\r\n");
  op.Send("2\r\n");
  std::string files = op.Until("0 Return to main menu\r\n");
  EXPECT_TRUE(Contains(files, "--- LOG viewer")) << files;
  std::string listing = op.Within(500ms);
  size_t at = listing.find(" five.log\r\n");
  ASSERT_NE(at, std::string::npos) << listing;
  size_t line_start = listing.rfind('\n', at) + 1;
  std::string number = listing.substr(line_start, at - line_start);
  EXPECT_TRUE(Contains(listing, " volmora.log\r\n"));

  op.Send(number + "\r\n");
  std::string shown = op.Until("000005: line 5\r\n");
  std::string expected = "---- five.log\r\n";
  for (int i = 0; i < 15; ++i) expected += "000000: \r\n";
  for (int i = 1; i <= 5; ++i)
    expected += "00000" + std::to_string(i) + ": line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(shown, expected);
  // The file menu again, titled by the file; no paging legend.
  std::string again = op.Until(" five.log\r\n");
  EXPECT_EQ(again.rfind("\n\r--- five.log\n\r0 Return to main menu\r\n", 0), 0u) << again;
  EXPECT_FALSE(Contains(again, "PgUp"));

  // A file that went away meanwhile.
  std::remove(home_.File("Logs/five.log").c_str());
  op.Within(200ms);
  op.Send(number + "\r\n");
  EXPECT_TRUE(Contains(op.Until("0 Return to main menu\r\n"),
                       "==> File open error " + home_.File("Logs/five.log") + "\n"));
}

// The console's clock during a test: it moves only when the test moves it.
std::atomic<uint32_t> g_clock{1000};
uint32_t TestClock() { return g_clock.load(); }

TEST_F(ConsoleService, RefusedLogons) {
  ConsoleClock = TestClock;
  Operator op(port_);
  op.Until("User: ");
  op.Send(std::string(70, 'u') + "\r\n");
  EXPECT_TRUE(Contains(op.Until("User: "), "Too long"));
  op.Send("\xFF\xFD\x01");  // only the client's negotiation: no answer
  EXPECT_EQ(op.Within(300ms), "");
  op.Send("operator\r\n");
  op.Until("Password: ");
  op.Send("wrong\r\n");
  EXPECT_TRUE(Contains(op.Until("Logon failed\r\n"), "\r\n"));
  // The address is held for a second: what it types meanwhile is not read, and another
  // connection from it gets no prompt either.
  op.Send("operator\r\nop-secret\r\n");
  Operator second(port_);
  EXPECT_EQ(second.Until("VolmoraHost control console\r\n"), "VolmoraHost control console\r\n");
  EXPECT_EQ(op.Within(300ms), "");
  EXPECT_FALSE(Contains(second.Within(10ms), "User: "));
  g_clock += LogonDelays::kFirstHoldMs;
  op.Until("User: ");
  second.Until("User: ");
  op.Send("viewer\r\nview-pw\r\n");  // both lines in one piece
  EXPECT_TRUE(Contains(op.Until("The user has no right to configure the system\r\n"), ""));
  // The second failure holds the address twice as long.
  g_clock += LogonDelays::kFirstHoldMs;
  EXPECT_EQ(op.Within(300ms), "");
  g_clock += LogonDelays::kFirstHoldMs;
  EXPECT_EQ(ConsoleLogonDelays.Left("127.0.0.1", g_clock), 0u) << g_clock;
  op.Until("User: ");
  op.Send("nobody\r\n");
  op.Until("Password: ");
  op.Send("x\r\n");
  EXPECT_TRUE(Contains(op.Until("Too many failed logons\r\n"), "Logon failed\r\n"));
  EXPECT_TRUE(WaitFor([&] { return op.Closed(); }, 5s));
  std::string log = ReadFile(home_.File("Logs/volmora.log"));
  EXPECT_TRUE(Contains(log, "CONSOLE service: logon of viewer from 127.0.0.1 refused"));
  EXPECT_EQ(Count(log, "CONSOLE service: logon of"), 3u);
  EXPECT_FALSE(Contains(log, "wrong"));
  EXPECT_FALSE(Contains(log, "view-pw"));
  // The other connection, prompted before, is held too: its try is not read.
  second.Send("operator\r\n");
  EXPECT_EQ(second.Within(300ms), "");
  // A good logon from the address ends its hold.
  g_clock += 8 * LogonDelays::kFirstHoldMs;
  second.LogOn();
  second.Until(kMainMenu);
  EXPECT_EQ(ConsoleLogonDelays.Left("127.0.0.1", g_clock), 0u);
  ConsoleClock = TickCount;
}

TEST_F(ConsoleService, ListensOnLoopbackOnlyByDefault) {
  EXPECT_EQ(ConnectTcpTo("127.0.0.2", port_), -1);
  int fd = ConnectTcp(port_);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST(ConsoleListen, TheSettingOpensItOnEveryAddress) {
  TempHome home;
  MakeHostNodes();
  char every[] = "*";
  ASSERT_EQ(RgGet("Console.Listen", every, -1), 1);
  int port = FreeTcpPort();
  std::string start = "SERVICE=CONSOLE PORT=" + std::to_string(port);
  ASSERT_EQ(AddService("CONSOLE", start.c_str()), 1);
  ASSERT_TRUE(WaitForListener(port));
  int fd = ConnectTcpTo("127.0.0.2", port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  TaskTerminate(nullptr);
  WaitFor([] { return TaskCheckTerminate(nullptr, nullptr, 0) == 0; }, 5s);
  StopTaskServ();
}

// A port that another program holds is logged once and tried again until it is free: the pause
// is shortened and the failed tries counted, so the retry is seen without waiting for the clock.
TEST(ConsoleListen, APortThatIsTakenIsLoggedOnceAndTriedAgain) {
  TempHome home;
  MakeHostNodes();
  std::snprintf(VolmoraPath, sizeof VolmoraPath, "%s", home.Path().c_str());
  const int port = FreeTcpPort();
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const uint32_t saved = ConsoleRetryOpenMs.exchange(100);
  const uint32_t before = ConsoleFailedOpens;
  std::string start = "SERVICE=CONSOLE PORT=" + std::to_string(port);
  ASSERT_EQ(AddService("CONSOLE", start.c_str()), 1);
  EXPECT_TRUE(WaitFor([&] { return ConsoleFailedOpens - before >= 3; }, 30s));
  const std::string line = "CONSOLE service: TCP port " + std::to_string(port) + " cannot be opened";
  EXPECT_EQ(Count(ReadFile(home.File("Logs/volmora.log")), line), 1u);
  close(holder);
  EXPECT_TRUE(WaitForListener(port));
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(home.File("Logs/volmora.log")),
                                            "CONSOLE service: listening on TCP port"); }, 30s));
  TaskTerminate(nullptr);
  WaitFor([] { return TaskCheckTerminate(nullptr, nullptr, 0) == 0; }, 5s);
  StopTaskServ();
  ConsoleRetryOpenMs = saved;
}

TEST_F(ConsoleService, ChatViewShowsMessagesRingsAndSendsTheOperatorsAnswers) {
  chat::Clear();
  Operator op(port_);
  op.LogOn();
  op.Until("4 Chat\r\n");
  // In the menus a new message rings and is announced in one line.
  chat::Add("10.1.2.3", "Здравствуйте");
  EXPECT_EQ(op.Until("*** Chat: a new message from 10.1.2.3\r\n"), "\a*** Chat: a new message from 10.1.2.3\r\n");
  op.Send("4\r\n");
  std::string view = op.Until("Здравствуйте\r\n");
  EXPECT_TRUE(Contains(view, "--- Chat (")) << view;
  EXPECT_TRUE(Contains(view, "  10.1.2.3\r\nЗдравствуйте\r\n")) << view;
  // The operator's line joins the chat as "Server" and comes back with its head line.
  op.Send("Добрый день\r\n");
  EXPECT_TRUE(Contains(op.Until("Добрый день\r\n"), "  Server\r\n"));
  std::vector<chat::chatmsg> all = chat::Since(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].author, "Server");
  EXPECT_EQ(all[1].text, "Добрый день\r\n");
  // A message from the web while the view is open: a bell and the message.
  chat::Add("10.1.2.3", "<b>two\r\nlines</b>");
  std::string more = op.Until("lines</b>\r\n");
  EXPECT_EQ(more.front(), '\a') << more;
  EXPECT_TRUE(Contains(more, "10.1.2.3\r\n<b>two\r\nlines</b>\r\n")) << more;
  // An empty line ends the view.
  op.Send("\r\n");
  EXPECT_TRUE(Contains(op.Until("4 Chat\r\n"), "--- end of the chat view\r\n"));
  EXPECT_TRUE(Contains(ReadFile(home_.File("Logs/volmora.log")), "CHAT: сообщение"));
}

// What a web visitor, a client of the web server or a log file holds reaches the operator's
// terminal as text: escape sequences, bells and other control characters in a visible form.
TEST_F(ConsoleService, ShowsOnlyTextOfLogsChatsAndTaskConsoles) {
  const std::string attack = "\x1B[2J\x1B]0;owned\x07\x9B" "5n\rX";
  const std::string shown = "^[[2J^[]0;owned^G\xE2\x80\xBA" "5n^MX";  // 0x9B read as CP1251 '›'
  chat::Clear();
  WriteFile(home_.File("Logs/esc.log"), "2026-01-01 10:00:00 [7] GET /ERROR?" + attack + "\n");
  Operator op(port_);
  op.LogOn();
  op.Until("4 Chat\r\n");
  std::string seen;
  chat::Add("10.0.0.9\x1B[31m", "hi " + attack);
  seen += op.Until("*** Chat: a new message from 10.0.0.9^[[31m\r\n");
  op.Send("4\r\n");
  seen += op.Until("hi " + shown + "\r\n");
  op.Send("\r\n");
  seen += op.Until("4 Chat\r\n");
  op.Send("2\r\n");
  std::string listing = op.Until("0 Return to main menu\r\n");
  listing += op.Within(500ms);  // the file items
  seen += listing;
  size_t at = listing.find(" esc.log\r\n");
  ASSERT_NE(at, std::string::npos) << listing;
  size_t line_start = listing.rfind('\n', at) + 1;
  op.Send(listing.substr(line_start, at - line_start) + "\r\n");
  seen += op.Until("000001: 2026-01-01 10:00:00 [info 7] GET /ERROR?" + shown + "\r\n");
  op.Send("0\r\n");
  seen += op.Until("4 Chat\r\n");

  // A task that writes what its clients sent: shown as text too; a character cut between two
  // writes comes whole once its rest is there.
  static std::atomic<int> step{0};
  struct Writer {
    static void Body(void*) {
      _task* self = GetCurTask();
      TaskAllocConsole(self);
      CCputs(self, "from a client: \x1B]0;owned\x07 \xD0");
      step = 1;
      while (!self->stop && step < 2) TaskSleep(20, 1);
      CCputs(self, "\x96 end\n");
      while (!self->stop) TaskSleep(50, 1);
    }
  };
  ASSERT_NE(TaskInstall(Writer::Body, 0, nullptr, "Writer", -1), nullptr);
  ASSERT_TRUE(WaitFor([] { return step.load() == 1; }, 10s));
  op.Send("3\r\n");
  std::string menu = op.Until(" Writer console\r\n");
  seen += menu;
  size_t end = menu.size() - std::strlen(" Writer console\r\n");
  size_t item = menu.rfind("\r\n", end - 1) + 2;
  op.Send(menu.substr(item, end - item) + "\r\n");
  seen += op.Until("from a client: ^[]0;owned^G ");
  EXPECT_EQ(op.Within(300ms), "") << "the first byte of a character is held back";
  step = 2;
  seen += op.Until("\xD0\x96 end\r\n");
  op.Send("\r\n");
  seen += op.Until("--- end of the console view\r\n");
  // Only the console's own bell (a chat message's) rings; nothing else of the texts is a control.
  for (char control : {'\x1B', '\x9B'}) EXPECT_EQ(seen.find(control), std::string::npos) << seen;
  EXPECT_EQ(seen.find('\x07'), seen.find("\a*** Chat: a new message from")) << seen;
  EXPECT_EQ(seen.find('\x07', seen.find('\x07') + 1), std::string::npos) << seen;
}

std::atomic<int> g_ticks{0};

void Ticker(void*) {
  _task* self = GetCurTask();
  TaskAllocConsole(self);
  CCprintf(self, "tick %d\n", ++g_ticks);
}

TEST_F(ConsoleService, StatusAndTaskConsoles) {
  ASSERT_NE(TaskInstall(Ticker, 100, nullptr, "Ticker", -1), nullptr);
  ASSERT_TRUE(WaitFor([] { return g_ticks > 3; }, 5s));
  Operator op(port_);
  op.LogOn();
  op.Until("4 Chat\r\n");
  op.Send("3\r\n");
  EXPECT_EQ(op.Until("3 Ticker console\r\n"),
            "\n\r--- Status and task consoles\n\r0 Return to main menu\r\n1 Status\r\n"
            "2 CONSOLE-->File: off\r\n3 Ticker console\r\n");
  op.Send("1\r\n");
  std::string status = op.Until("3 Ticker console\r\n");
  EXPECT_TRUE(Contains(status, "NAME=Volmora ")) << status;
  EXPECT_TRUE(Contains(status, "VERSHI=3 VERSLO=1 Threads 0\r\n")) << status;
  op.Send("2\r\n");
  EXPECT_TRUE(Contains(op.Until("3 Ticker console\r\n"), "2 CONSOLE-->File: on\r\n"));
  EXPECT_EQ(FileLogSwitch.load(), 1);
  EXPECT_TRUE(
      WaitFor([&] { return Contains(ReadFile(home_.File("Logs/Ticker.LOG")), "tick"); }, 5s));
  op.Send("2\r\n");
  op.Until("2 CONSOLE-->File: off\r\n");

  op.Send("3\r\n");
  EXPECT_TRUE(Contains(op.Until("tick 3\r\n"), "--- Console for Ticker ---"));
  int now = g_ticks;
  op.Until("tick " + std::to_string(now + 2) + "\r\n");  // new output follows
  op.Send("\r\n");
  EXPECT_TRUE(Contains(op.Until("3 Ticker console\r\n"), "--- end of the console view\r\n"));
}

}  // namespace
