// Messages posted to the host: their fields and defaults, where each goes, and the reload of the
// started services; and the bit arrays of the alarm timetables.
#include "host/life/host_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/life/host.h"
#include "host/tasks/service_table.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Each row pairs a raw record with the five fields expected from it. A key missing from the record
// must come back as its default, so the empty record checks all the defaults at once.
TEST(HostMessage, FieldsAndDefaults) {
  struct {
    std::string record;
    uint32_t tm;
    int grp, prn;
    std::string sour, txt;
  } const cases[] = {
      {"TM=1700000000 GRP=3 PRN=1 SOUR=Stavlin TXT=\"Meter 5 is silent\"", 1700000000, 3, 1,
       "Stavlin", "Meter 5 is silent"},
      {"GRP=1", 42, 1, 0, "VolmoraHost", "Unknown message"},
      {"", 42, 0, 0, "VolmoraHost", "Unknown message"},
      {"TXT=ACTION2HOST=1", 42, 0, 0, "VolmoraHost", "ACTION2HOST=1"},
      {"grp=7 txt=lower", 42, 7, 0, "VolmoraHost", "lower"},  // keys in any case
      // Too long: the source keeps 63 characters, the text 255.
      {"SOUR=" + std::string(100, 's') + " TXT=" + std::string(400, 't'), 42, 0, 0,
       std::string(63, 's'), std::string(255, 't')},
      {"GRP=2 broken TXT=after", 42, 2, 0, "VolmoraHost", "Unknown message"},  // a bad item ends it
  };
  for (const auto& c : cases) {
    HostMessage m;
    // The 42 stands in for the current time: it must show up in tm when the record has no TM,
    // while the first row's own 1700000000 wins over it.
    ParseHostMessage(c.record.c_str(), 42, &m);
    EXPECT_EQ(m.tm, c.tm) << c.record;
    EXPECT_EQ(m.grp, c.grp) << c.record;
    EXPECT_EQ(m.prn, c.prn) << c.record;
    EXPECT_EQ(m.sour, c.sour) << c.record;
    EXPECT_EQ(m.txt, c.txt) << c.record;
  }
}

// Filled by the two sinks below, in call order, so the comparisons check the order of delivery as
// well as the content.
std::vector<std::string> g_jobs, g_prints;

TEST(HostMessage, AlarmJobsPrintoutsAndReloads) {
  TempHome home;
  MakeHostNodes();
  CreateAlrmJobSink = [](const HostMessage& m) {
    g_jobs.push_back(std::string(m.sour) + ": " + m.txt);
  };
  PrintMsgSink = [](const HostMessage& m) { g_prints.push_back(m.txt); };
  ASSERT_EQ(AddService("PRINTER", "SERVICE=PRINTER PORT=LPT1"), 1);
  ASSERT_EQ(AddService("IEC", "SERVICE=IEC UST=1"), 1);
  // A second entry under the same service name, so the reload loop below also covers a repeated
  // service.
  ASSERT_EQ(AddService("IEC", "SERVICE=IEC UST=2"), 1);

  EXPECT_EQ(AlarmMess_CB("TXT=ACTION2HOST=1", nullptr), 1);
  EXPECT_TRUE(g_jobs.empty());  // a reload is no alarm job
  for (int i = 0; i < nSrvSRI; ++i) EXPECT_EQ(SrvSRI[i].reload.load(), 1) << i;

  // PRN=1 sends this message to both sinks. The next one has no PRN, so it may appear only among
  // the jobs, with the default source and text.
  EXPECT_EQ(AlarmMess_CB("PRN=1 SOUR=Tester TXT=printed", nullptr), 1);
  EXPECT_EQ(AlarmMess_CB("GRP=2", nullptr), 1);
  EXPECT_EQ(g_jobs, (std::vector<std::string>{"Tester: printed", "VolmoraHost: Unknown message"}));
  EXPECT_EQ(g_prints, std::vector<std::string>{"printed"});

  // CheckAlarmMess takes every posted message.
  g_jobs.clear();
  PostHostMessage("SOUR=One TXT=first");
  PostHostMessage("SOUR=Two TXT=second");
  CheckAlarmMess();
  EXPECT_EQ(g_jobs, (std::vector<std::string>{"One: first", "Two: second"}));
  // Emptying the job sink is what sends the next message to the operator log instead of g_jobs.
  CreateAlrmJobSink = nullptr;
  PrintMsgSink = nullptr;

  // Without the alarm service the message goes to the operator log.
  AlarmMess_CB("SOUR=Late TXT=\"no alarm service\"", nullptr);
  EXPECT_NE(
      ReadFile(home.File("Logs/volmora.log")).find("Message to the host from Late (GRP=0 TM="),
      std::string::npos);
  // The tasks are asked to end first, then polled for up to 5 s until none is left, and only then
  // is the task service stopped.
  TaskTerminate(nullptr);
  WaitFor([] { return TaskCheckTerminate(nullptr, nullptr, 0) == 0; }, 5s);
  StopTaskServ();
}

// Bit 13, for example, is in byte 13 / 8 = 1 with mask 0x80 >> 5 = 0x04.
TEST(Bits, MostSignificantBitFirst) {
  unsigned char bytes[3] = {};
  struct {
    int n;
    int byte;
    unsigned char mask;
  } const cases[] = {{0, 0, 0x80}, {7, 0, 0x01}, {8, 1, 0x80}, {13, 1, 0x04}, {23, 2, 0x01}};
  for (const auto& c : cases) {
    EXPECT_EQ(BitTst(bytes, c.n), 0) << c.n;
    BitSet(bytes, c.n);
    EXPECT_EQ(bytes[c.byte], c.mask) << c.n;
    // BitTst returns the masked bit, not 1: for bit 0 it gives 0x80. Callers may only compare it
    // with zero.
    EXPECT_NE(BitTst(bytes, c.n), 0) << c.n;
    for (int other = 0; other < 24; ++other) {
      if (other != c.n) {
        EXPECT_EQ(BitTst(bytes, other), 0) << c.n << " " << other;
      }
    }
    // Clearing leaves the array all zero again, which the next case relies on when it checks the
    // other 23 bits.
    BitClr(bytes, c.n);
    EXPECT_EQ(bytes[c.byte], 0) << c.n;
  }
}

}  // namespace
