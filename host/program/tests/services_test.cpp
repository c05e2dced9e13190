// The service table: its seventeen rows, AddService with instance names and its refusals, the
// status nodes of started services, and the rows inside VolmoraHost itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/tasks/service_table.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

struct Row {
  const char* name;
  int max;
  const char* description;
};

const Row kRows[] = {
    {"CONSOLE", 1, "Консоль управления"},
    {"DISP", 1, "Диспетчер назначенных заданий"},
    {"ALARM", 1, "Система оповещения"},
    {"GATE", 1, "Мост Incom-->Link"},
    {"Host", 1, "Volmora-сервер"},
    {"IPT", 1, "IP-T сервер"},
    {"VMODEM", 16, "Moxa NPort эмулятор"},
    {"PRINTER", 1, "Печать на системной консоли"},
    {"1107", 16, "МЭК1107 эмулятор"},
    {"AIN", 16, "ABB AIN эмулятор"},
    {"EPQS", 16, "EPQS эмулятор"},
    {"IEC", 2, "IEC-slave протокол"},
    {"IECSRV", 1, "IEC-master протокол"},
    {"IECSRV1", 1, "IEC-master протокол (mode=1)"},
    {"RRAS", 1, "RRAS manager"},
    {"UPPD", 1, "UPPD-сервер"},
    {"WEB2", 1, "Web-контроль"},
};

std::string OperatorLog(const TempHome& home) { return ReadFile(home.File("Logs/volmora.log")); }

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Services : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MakeHostNodes(), 1); }
  // Waits until every task started so far has ended (the rows of this build end at once).
  void WaitForAll(const std::vector<std::string>& names) {
    for (const auto& n : names) {
      _task* t = GetTaskByName(n.c_str());
      ASSERT_NE(t, nullptr) << n;
      ASSERT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 5s)) << n;
    }
  }
  TempHome home_;
};

TEST_F(Services, TheTableHoldsTheSeventeenRowsInOrder) {
  ASSERT_EQ(nDefSrvSRI.load(), 17);
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(kRows[i].name);
    EXPECT_STREQ(DefSrvSRI[i].name, kRows[i].name);
    EXPECT_EQ(DefSrvSRI[i].max, kRows[i].max);
    EXPECT_STREQ(DefSrvSRI[i].description, kRows[i].description);
    EXPECT_NE(DefSrvSRI[i].entry, nullptr);
    EXPECT_EQ(DefSrvSRI[i].spare, 0);
  }
}

TEST_F(Services, AnUnknownNameIsRefusedWithTheListOfRows) {
  EXPECT_EQ(AddService("XYZ", "SERVICE=XYZ"), 0);
  EXPECT_TRUE(Has(OperatorLog(home_),
                  "[notice] VolmoraHost : Service XYZ unknown. Available is CONSOLE DISP ALARM GATE "
                  "Host IPT VMODEM PRINTER 1107 AIN EPQS IEC IECSRV IECSRV1 RRAS UPPD WEB2 \n"))
      << OperatorLog(home_);
}

TEST_F(Services, ANameInAnyCaseStartsItsRowAndTheServiceReportsItsState) {
  // The AIN emulator without its settings file: it starts, says why it cannot run and ends.
  ASSERT_EQ(AddService("ain", "SERVICE=AIN PORT=2"), 1);
  WaitForAll({"AIN"});
  sriserv* row = nullptr;
  for (int i = 0; i < nSrvSRI; ++i) {
    if (std::string(SrvSRI[i].name) == "AIN") row = &SrvSRI[i];
  }
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->param, "SERVICE=AIN PORT=2");
  EXPECT_EQ(row->count, 1);
  auto node = vcore::StatusList("VOLMORAHOST%SERVICES%AIN");
  ASSERT_FALSE(node.empty());
  EXPECT_EQ(node[0].value.text, "ABB AIN Simulator on 'MOXSIM:967/TCP:951/SOCKET:*'");
  EXPECT_EQ(node[0].state, 0x1000019u);  // started, then: stopped by its settings
  char text[64] = "";
  EXPECT_GT(MyRegGetVal(mrTaskList, "AIN", text, sizeof text, 0), 0);
  EXPECT_EQ(std::string(text).rfind(" ThrId=0x", 0), 0u);
  // The next test numbers its AIN instances from the first again.
  EXPECT_EQ(StopTaskServ(), 0);
  for (int i = 0; i < nDefSrvSRI; ++i) {
    if (std::string(DefSrvSRI[i].name) == "AIN") DefSrvSRI[i].count = 0;
  }
}

TEST_F(Services, InstancesAreNumberedAndTheMaximumHolds) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddService("AIN", "SERVICE=AIN PORT=2"), 1);
  ASSERT_EQ(AddService("IEC", "SERVICE=IEC UST=1"), 1);
  ASSERT_EQ(AddService("IEC", "SERVICE=IEC UST=2"), 1);
  EXPECT_EQ(AddService("IEC", "SERVICE=IEC UST=3"), 0);
  EXPECT_TRUE(Has(OperatorLog(home_), "VolmoraHost : Service IEC have maximum 2 instance"));
  for (const char* n : {"IEC", "IEC#2"}) TaskTerminate(GetTaskByName(n));  // built: runs until asked
  WaitForAll({"AIN", "AIN#2", "AIN#3", "IEC", "IEC#2"});
  std::vector<std::string> nodes;
  for (const auto& e : vcore::StatusList("VOLMORAHOST%SERVICES")) nodes.push_back(e.path);
  for (const char* n : {"AIN", "AIN#2", "AIN#3", "IEC", "IEC#2"}) {
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), std::string("VOLMORAHOST%SERVICES%") + n),
              nodes.end()) << n;
  }
  EXPECT_EQ(GetTaskByName("IEC#3"), nullptr);
  for (int i = 0; i < 17; ++i) {
    if (std::string(DefSrvSRI[i].name) == "IEC") {
      EXPECT_EQ(DefSrvSRI[i].count, 3);  // the refused start is counted too
    }
  }
  // Once every task has ended, the stop frees the started rows.
  EXPECT_EQ(StopTaskServ(), 0);
  EXPECT_EQ(nSrvSRI, 0);
}

// The rows must be inside the host program too, not only in this test.
TEST(ServiceTable, IsLinkedIntoVolmoraHost) {
  RunResult r = RunProgram({"/usr/bin/nm", "-C", ProgramPath("VolmoraHost")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* object : {"ConsService", "DispService", "FernAlarmService", "GateService",
                             "HostService", "IptService", "NPortService", "PrintService", "Sim1107",
                             "SimAIN", "SimEPQS", "IECService", "PQEService", "PQE1Service",
                             "RRASService", "UppdService", "Web2Service"}) {
    EXPECT_TRUE(Has(r.out, std::string(" vhost::") + object + "\n")) << object;
  }
}

}  // namespace
