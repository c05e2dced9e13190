// AT modem links against the fake Hayes modem on a pseudo-terminal: initialisation and dial,
// the modem's failure answers, the far side hanging up, hanging up with DTR and "+++" between
// guard times, and "+++" inside data.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/comm/comm.h"
#include "platform/comm/tests/comm_fixture.h"

namespace {

using namespace comm_test;
using testing_support::WaitFor;

std::string Param(int h, const char* name) {
  char v[kVTextMax + 1] = "";
  return Vgetpar(h, name, v) > 0 ? v : "";
}

int OpenModem(const FakeModem& modem, const std::string& phone, const std::string& extra = "") {
  return Vopen(("ATMODEM:" + phone + extra + "/ASYNC/SPEED:115200/DEV:" + modem.Line()).c_str());
}

// Dials `phone` and waits until the line is up and writable; the handle, or -1.
int DialUp(const FakeModem& modem, EventRecorder* events, const std::string& phone) {
  int h = OpenModem(modem, phone);
  if (h <= 0) return -1;
  events->Attach(h);
  return events->WaitKind(kVEventWrite) ? h : -1;
}

TEST(Modem, DialsConnectsAndCarriesData) {
  FakeModem modem;
  int h = OpenModem(modem, "5551234");
  ASSERT_GT(h, 0) << LastError(-1);
  EventRecorder events;
  events.Attach(h);
  ASSERT_TRUE(events.WaitKind(kVEventWrite));
  EXPECT_EQ(Param(h, "MODEM.RESULT"), "CONNECT 9600");
  EXPECT_TRUE(modem.WaitLog("ATE0V1Q0\nATD5551234\n"));
  ASSERT_TRUE(events.WaitKind(kVEventNonstd));
  EXPECT_EQ(Param(h, "NONSTD"), "MODEM.RESULT");

  ASSERT_EQ(Vwrite(h, "through the modem", 17), 17);
  ASSERT_TRUE(events.WaitData(17));
  EXPECT_EQ(events.Data(), "through the modem");  // the far side loops back
  EXPECT_EQ(events.Kinds()[0], kVEventConnect);
  Vclose(h);
}

TEST(Modem, FailedDialsRaiseTheErrorEventWithTheModemsAnswer) {
  FakeModem modem({"--busy", "201", "--nodialtone", "202", "--nocarrier", "203"});
  struct Case {
    const char* phone;
    const char* answer;
  } cases[] = {{"201", "BUSY"}, {"202", "NO DIALTONE"}, {"203", "NO CARRIER"}};
  for (const auto& c : cases) {
    int h = OpenModem(modem, c.phone);
    ASSERT_GT(h, 0) << LastError(-1);
    EventRecorder events;
    events.Attach(h);
    ASSERT_TRUE(events.WaitKind(kVEventError)) << c.phone;
    EXPECT_EQ(Verror(h, nullptr), kVErrModem);
    EXPECT_EQ(LastError(h), c.answer);
    EXPECT_EQ(Param(h, "MODEM.RESULT"), c.answer);
    EXPECT_EQ(events.Count(kVEventConnect), 0);
    EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
    Vclose(h);
  }
}

TEST(Modem, TheFarSideHangingUpEndsTheConnection) {
  FakeModem modem;
  EventRecorder events;
  int h = DialUp(modem, &events, "77");
  ASSERT_GT(h, 0) << LastError(h);
  ASSERT_EQ(Vwrite(h, "HANGUP", 6), 6);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
  EXPECT_NE(events.Data().find("HANGUP"), std::string::npos);
  Vclose(h);
}

TEST(Modem, DisconnectEscapesWithGuardTimesAndHangsUp) {
  FakeModem modem({"--guard", "0.3"});
  EventRecorder events;
  int h = DialUp(modem, &events, "88");
  ASSERT_GT(h, 0) << LastError(h);
  ASSERT_EQ(Vctl(h, kVCtlGuardTime, 800), 1);
  ASSERT_EQ(Vwrite(h, "bye", 3), 3);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Vctl(h, V_DISCONNECT, 0), 1);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  auto spent = std::chrono::steady_clock::now() - start;
  // Our silence before "+++" (800 ms), then the modem's after it (300 ms) before its OK; the
  // modem takes the escape only with both. Ours is the longer, as the modem times the silence
  // from its own reads, which a busy machine delays.
  EXPECT_GE(spent, 1050ms);
  EXPECT_TRUE(modem.WaitLog("ESCAPE\nATH\nHUNG UP\n")) << modem.Log();
  EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
  Vclose(h);
}

TEST(Modem, PlusesInsideDataStayData) {
  FakeModem modem({"--guard", "0.3"});
  EventRecorder events;
  int h = DialUp(modem, &events, "99");
  ASSERT_GT(h, 0) << LastError(h);
  ASSERT_EQ(Vwrite(h, "a+++b", 5), 5);
  ASSERT_TRUE(events.WaitData(5));
  ASSERT_EQ(Vwrite(h, "+++x", 4), 4);  // no silence after the pluses
  ASSERT_TRUE(events.WaitData(9));
  EXPECT_EQ(events.Data(), "a+++b+++x");
  EXPECT_EQ(modem.Log().find("ESCAPE"), std::string::npos);
  EXPECT_EQ(Vstat(h, kVStatLineUp), 1);
  Vclose(h);
}

TEST(Modem, AnUnansweredDialEndsAfterTheWaitOrOnRequest) {
  FakeModem modem({"--silent", "404,405"});
  int h = OpenModem(modem, "404", "/WAIT:1");
  ASSERT_GT(h, 0);
  EventRecorder events;
  events.Attach(h);
  ASSERT_TRUE(events.WaitKind(kVEventError));
  EXPECT_EQ(LastError(h), "no answer to the dial within 1 s");
  EXPECT_TRUE(modem.WaitLog("ATD404\nABORT\n")) << modem.Log();
  Vclose(h);

  h = OpenModem(modem, "405");
  ASSERT_GT(h, 0);
  EventRecorder cancelled;
  cancelled.Attach(h);
  ASSERT_TRUE(modem.WaitLog("ATD405\n"));
  ASSERT_EQ(Vctl(h, V_DISCONNECT, 0), 1);
  ASSERT_TRUE(cancelled.WaitKind(kVEventDisconnect, 5s));
  EXPECT_EQ(cancelled.Count(kVEventError), 0);
  EXPECT_TRUE(modem.WaitLog("ATD405\nABORT\n")) << modem.Log();
  Vclose(h);
}

TEST(Modem, OwnInitStringAndAModemThatDoesNotAnswer) {
  {
    FakeModem modem;
    int h = OpenModem(modem, "1", "/INIT:AT&FE0S0=0");
    ASSERT_GT(h, 0);
    EventRecorder events;
    events.Attach(h);
    ASSERT_TRUE(events.WaitKind(kVEventConnect));
    EXPECT_TRUE(modem.WaitLog("AT&FE0S0=0\nATD1\n")) << modem.Log();
    Vclose(h);
  }
  FakeModem mute({"--mute"});
  int h = OpenModem(mute, "1");
  ASSERT_GT(h, 0);
  EventRecorder events;
  events.Attach(h);
  ASSERT_TRUE(events.WaitKind(kVEventError));
  EXPECT_EQ(LastError(h), "the modem does not answer ATE0V1Q0");
  Vclose(h);
}

}  // namespace
