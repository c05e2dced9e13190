// The meter reader's test installation (see pravik_fixture.h).
#include "tools/Pravik/tests/pravik_fixture.h"

#include <QTest>

#include "components/app/application.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"

namespace pravik::testkit {

// Builds the installation in a fixed order. The prompter and the logon dialog come first, because
// LogOn answers the dialog through prompter_. "admin" is created and logged on before the other
// two users are added, and CloseUser then leaves nobody logged on, so a test picks its own user.
void PravikDbTest::SetUp() {
  DriverDbTest::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
  // again here.
  if (IsSkipped() || HasFatalFailure()) return;
  prompter_ = std::make_unique<vgui::testkit::ScriptedPrompter>();
  vgui::InstallLogon();
  ASSERT_GT(AddUser("admin", "adm", "admin-1", 0x7F, 1), 0);
  ASSERT_EQ(LogOn(QStringLiteral("admin"), QStringLiteral("admin-1")), 0x7F);
  ASSERT_GT(AddUser("viewer", "vw", "viewer-1", rtReports, 1), 0);
  ASSERT_GT(AddUser("poller", "pl", "poller-1", rtPolling, 1), 0);
  CloseUser();
  AddConnection(1, 0);
  AddDevice(10, vcore::drv::kTypeSimulator, 1, "SIM10");
  AddParam(101, 10, 1, 0);
  AddParam(102, 10, 2, 0);
  AddParam(103, 10, 3, 1800);
  AddServiceParams(150, 10);
  AddDevice(11, 999, 1, "NODRV");
  AddParam(111, 11, 1, 0);
  AddDevice(12, vcore::drv::kTypeSimulator, 1, "SLOW", "SIMDELAY=30000");
  AddParam(121, 12, 1, 0);
  AddServiceParams(125, 12);
  RefreshCash(0);
}

void PravikDbTest::TearDown() {
  // The logon prompt is taken out while the prompter still exists; the base goes last.
  CloseUser();
  SetLogonPrompt(nullptr, nullptr);
  prompter_.reset();
  DriverDbTest::TearDown();
}

// The earlier user is logged off even for an empty name, which gives 0. The answer is queued
// before GetRights asks for it.
int PravikDbTest::LogOn(const QString& user, const QString& password) {
  CloseUser();
  if (user.isEmpty()) return 0;
  prompter_->AnswerLogon(user, password);
  return GetRights("logon", 1, 0);
}

bool PravikDbTest::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

std::string PravikDbTest::OperatorLog() const { return testing_support::ReadFile(vcore::OperatorLogPath()); }

}  // namespace pravik::testkit
