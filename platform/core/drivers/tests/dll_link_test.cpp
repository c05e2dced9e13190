// Direct device-driver links on both engines, used as the meter reader and the client-request
// server use them: open, options, request items, runs and their messages, busy and bad calls,
// a close that stops a run, the clock setting of an IEC 62056-21 meter over TCP.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <ctime>
#include <string>

#include "platform/core/drivers/driver.h"
#include "platform/core/drivers/tests/driver_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"

using namespace vcommon;

namespace {

using namespace vcore::drv;
using dbtest::DriverDbTest;
using dbtest::LinkMessage;
using dbtest::LinkMessagesUntil;
using dbtest::PythonMeter;

std::string Texts(const std::vector<LinkMessage>& messages) {
  std::string s;
  for (const LinkMessage& m : messages) s += std::to_string(m.type) + ":" + m.text + "\n";
  return s;
}

int Count(const std::vector<LinkMessage>& messages, int type) {
  int n = 0;
  for (const LinkMessage& m : messages) n += m.type == type;
  return n;
}

intptr_t Text(const char* text) { return reinterpret_cast<intptr_t>(text); }

class DllLinks : public DriverDbTest {
 protected:
  void SetUp() override {
    DriverDbTest::SetUp();
    if (IsSkipped()) return;
    AddConnection(1, 0);
    AddDevice(10, kTypeSimulator, 1, "SIM10");
    AddParam(101, 10, 1, 0);
    AddParam(102, 10, 2, 0);
    AddParam(103, 10, 3, 1800);
    AddServiceParams(150, 10);
  }
  // A link a failed test left open is closed: its thread ends before the next test.
  void TearDown() override {
    for (int link : opened_) DLL_Close(link);
    DriverDbTest::TearDown();
  }
  // Opens a link on the connection and waits for the port message.
  int OpenLink(int conn, const char* expect = "PORTCONNECTED=1") {
    int error = 99;
    int link = DLL_Open(conn, &error, nullptr);
    if (link > 0) opened_.push_back(link);
    EXPECT_GT(link, 0) << DLL_GetError(error);
    EXPECT_EQ(error, 0);
    auto messages = LinkMessagesUntil(link, kMsgPort, kMsgPort);
    EXPECT_EQ(messages.empty() ? "" : messages.back().text, expect) << Texts(messages);
    return link;
  }

  std::vector<int> opened_;
};
VOLMORA_ON_BOTH_ENGINES(DllLinks);

TEST_P(DllLinks, CurrentDataWithReportLines) {
  int link = OpenLink(1);
  EXPECT_EQ(DLL_Control(link, -2, 5, 0x42), 0x42);
  EXPECT_EQ(DLL_Control(link, -2, 10, 0x40), 0x02);
  ASSERT_EQ(DLL_Control(link, 10, 1, 8), 1);
  auto messages = LinkMessagesUntil(link, kMsgDone, kMsgFailed);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().type, kMsgDone) << Texts(messages);
  EXPECT_EQ(messages.back().text, "request done: 2 values");
  EXPECT_EQ(Count(messages, kMsgReport), 2) << Texts(messages);
  EXPECT_EQ(Count(messages, kMsgDebug), 0);  // the debug bit was cleared again
  EXPECT_EQ(Archive(101).size(), 1u);
  EXPECT_EQ(Archive(102).size(), 1u);
  EXPECT_TRUE(Archive(103).empty());
  EXPECT_EQ(DLL_Close(link), 1);
  EXPECT_EQ(DLL_Close(link), kErrNoLink);  // twice is harmless
  int type;
  char text[16];
  EXPECT_EQ(DLL_CheckMsg(link, &type, text, sizeof text), kErrNoLink);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0][0], "10");
  EXPECT_EQ(logs[0][2], "1");
}

TEST_P(DllLinks, StoredDataOfListedIntervalsFromTheStartMark) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t half = ReduceSecond(now, 1800, 0);
  int link = OpenLink(1);
  ASSERT_EQ(DLL_Control(link, 10, 4, Text("JOB=0,0")), 1);
  std::string a = "JOB=" + std::to_string(half - 6 * 1800) + ",3";
  std::string b = "JOB=" + std::to_string(half - 3 * 1800) + ",3";
  ASSERT_EQ(DLL_Control(link, 10, 4, Text(a.c_str())), 1);
  ASSERT_EQ(DLL_Control(link, 10, 4, Text(b.c_str())), 1);
  ASSERT_EQ(DLL_Control(link, 10, 2, static_cast<intptr_t>(half - 10 * 1800)), 1);
  ASSERT_EQ(DLL_Control(link, 10, 1, 16), 1);
  auto messages = LinkMessagesUntil(link, kMsgDone, kMsgFailed);
  EXPECT_EQ(messages.back().type, kMsgDone) << Texts(messages);
  auto rows = Archive(103);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, half - 6 * 1800);
  EXPECT_EQ(rows[1].first, half - 3 * 1800);
  EXPECT_TRUE(Archive(101).empty());

  // Without items every interval from the start mark is read; the items were used up.
  ASSERT_EQ(DLL_Control(link, 10, 2, static_cast<intptr_t>(half - 4 * 1800)), 1);
  ASSERT_EQ(DLL_Control(link, 10, 1, 16), 1);
  messages = LinkMessagesUntil(link, kMsgDone, kMsgFailed);
  EXPECT_EQ(messages.back().type, kMsgDone) << Texts(messages);
  EXPECT_EQ(Archive(103).size(), 5u);  // half-6, half-4 .. half-1
  DLL_Close(link);
}

TEST_P(DllLinks, TheMessageDescriptorIsReadableWhileMessagesWait) {
  int error = 0;
  int link = DLL_Open(1, &error, nullptr);
  ASSERT_GT(link, 0) << DLL_GetError(error);
  opened_.push_back(link);
  int fd = DLL_MessageFd(link);
  ASSERT_GE(fd, 0);
  auto readable = [&](int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1 && (p.revents & POLLIN) != 0;
  };
  // The port message wakes the waiter; taking every message makes it quiet again.
  ASSERT_TRUE(readable(60000));
  int type = 0;
  char text[256];
  while (DLL_CheckMsg(link, &type, text, sizeof text) > 0) {
  }
  EXPECT_FALSE(readable(0));
  ASSERT_EQ(DLL_Control(link, 10, 1, 8), 1);
  std::vector<int> types;
  while (types.empty() || types.back() != kMsgDone) {
    ASSERT_TRUE(readable(60000)) << types.size();
    while (DLL_CheckMsg(link, &type, text, sizeof text) > 0) types.push_back(type);
  }
  EXPECT_FALSE(readable(0));
  EXPECT_EQ(DLL_MessageFd(link + 1000), kErrNoLink);
  DLL_Close(link);
}

TEST_P(DllLinks, BadCallsGetTheirCodes) {
  int link = OpenLink(1);
  struct Case {
    int device, command;
    intptr_t argument;
    int result;
  } cases[] = {
      {10, 3, 0, kErrCommand},
      {10, 1, 7, kErrArgument},
      {99, 1, 8, kErrNoDevice},
      {10, 4, 0, kErrArgument},
      {10, 4, Text("JOB=x"), kErrArgument},
      {10, 4, Text("JOB=1,2,3"), kErrArgument},
      {10, 4, Text("SYNCH=2"), kErrArgument},
      {10, 2, -5, kErrArgument},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DLL_Control(link, c.device, c.command, c.argument), c.result) << c.command << " " << c.argument;
  EXPECT_EQ(DLL_Control(link + 1000, 10, 1, 8), kErrNoLink);
  int type;
  EXPECT_EQ(DLL_CheckMsg(link, &type, nullptr, 10), kErrArgument);
  char small[8];
  EXPECT_EQ(DLL_CheckMsg(link, &type, small, sizeof small), 0);  // nothing waits
  DLL_Close(link);
}

TEST_P(DllLinks, ARunningRequestMakesTheLinkBusyAndACloseStopsIt) {
  AddConnection(2, 0);
  AddDevice(20, kTypeSimulator, 2, "SLOW", "SIMDELAY=30000");
  AddParam(201, 20, 1, 0);
  AddServiceParams(250, 20);
  int link = OpenLink(2);
  ASSERT_EQ(DLL_Control(link, 20, 1, 8), 1);
  EXPECT_EQ(DLL_Control(link, 20, 1, 8), kErrBusy);
  auto started = LinkMessagesUntil(link, kMsgStatus, kMsgStatus);  // the run has begun
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back().text, "device 20 'device 20' (SLOW), simulator");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(DLL_Close(link), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_TRUE(Archive(201).empty());
  ASSERT_EQ(Archive(252).size(), 1u);
  EXPECT_EQ(Archive(252)[0].second, kErrAborted);
}

TEST_P(DllLinks, OpenFailuresComeBackAsCodes) {
  int error = 0;
  EXPECT_EQ(DLL_Open(404, &error, nullptr), 0);
  EXPECT_EQ(error, kErrNoConnection);
  EXPECT_STREQ(DLL_GetError(error), "no such connection");
  EXPECT_EQ(DLL_Open(1, &error, "elsewhere"), 0);
  EXPECT_EQ(error, kErrServer);
  EXPECT_STREQ(DLL_GetError(0), "NO ERROR");
  EXPECT_STREQ(DLL_GetError(-999), "unknown error");
}

TEST_P(DllLinks, AMeterOverTcpIsReadAndItsClockSet) {
  PythonMeter meter({"--tcp", "0", "--clock-offset", "3600", "--password", "4711"});
  AddModem(1, 'L', meter.Port(), 0, "127.0.0.1");
  AddConnection(3, 1);
  AddDevice(30, kTypeIec62056, 3, "M30", "RESP=2000 PASS=4711");
  AddParam(301, 30, 1, 0);
  AddServiceParams(350, 30);
  int link = OpenLink(3);
  ASSERT_EQ(DLL_Control(link, 30, 4, Text("SYNCH=1")), 1);
  ASSERT_EQ(DLL_Control(link, 30, 1, 8), 1);
  auto messages = LinkMessagesUntil(link, kMsgDone, kMsgFailed);
  ASSERT_EQ(messages.back().type, kMsgDone) << Texts(messages) << meter.Log();
  EXPECT_EQ(Archive(301).at(0).second, 123.456);
  EXPECT_NEAR(Archive(350).at(0).second, 3600, 2);  // the difference before the setting
  EXPECT_EQ(meter.Count("password ok"), 1);
  // The meter writes its log line for the break after the driver has gone on: wait for it.
  EXPECT_TRUE(testing_support::WaitFor([&] { return meter.Count("break") == 1; }, std::chrono::seconds(30))) << meter.Log();
  std::string log = meter.Log();
  size_t last = log.rfind("clock offset ");
  ASSERT_NE(last, std::string::npos) << log;
  EXPECT_NEAR(std::stoi(log.substr(last + 13)), 0, 2) << log;
  auto devlogs = DevLogs(30);
  ASSERT_EQ(devlogs.size(), 2u);
  EXPECT_EQ(devlogs[1][2], "3");
  // Whole seconds of a clock an hour ahead: 3599 when the host's second turned between the reads.
  const std::string said = devlogs[1][3];
  const size_t at = said.find("the difference was ");
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_NEAR(std::stoi(said.substr(at + 19)), 3600, 2) << said;
  // The next run reads the corrected clock; the synchronisation was for that run only.
  ASSERT_EQ(DLL_Control(link, 30, 1, 8), 1);
  messages = LinkMessagesUntil(link, kMsgDone, kMsgFailed);
  EXPECT_EQ(messages.back().type, kMsgDone) << Texts(messages);
  EXPECT_NEAR(Archive(350).back().second, 0, 2);
  EXPECT_EQ(meter.Count("programming"), 1);
  DLL_Close(link);
}

TEST_P(DllLinks, ALinksLineIsHeldUntilItIsClosed) {
  PythonMeter meter({"--tcp", "0"});
  AddModem(3, 'L', meter.Port(), 0, "127.0.0.1");
  AddConnection(5, 3);
  AddDevice(50, kTypeIec62056, 5, "M50");
  int first = OpenLink(5);
  int second = OpenLink(5, "PORTCONNECTED=0");  // the modem's port is the first link's
  EXPECT_EQ(DLL_Close(first), 1);
  EXPECT_EQ(DLL_Close(second), 1);
  int third = OpenLink(5);  // a client that opens again after closing gets the line
  EXPECT_EQ(DLL_Close(third), 1);
}

TEST_P(DllLinks, ALineThatCannotOpenIsReportedAsNotConnected) {
  AddModem(2, 'L', testing_support::FreeTcpPort(), 0, "127.0.0.1");
  AddConnection(4, 2);
  AddDevice(40, kTypeIec62056, 4, "M40");
  int link = OpenLink(4, "PORTCONNECTED=0");
  DLL_Close(link);
}

}  // namespace
