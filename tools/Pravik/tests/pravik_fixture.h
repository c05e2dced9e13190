// The installation of the meter reader's tests, on both engines: connection 1 without a line
// holding the simulator devices 10 (parameters 101 and 102 read now, 103 every half-hour, the
// service parameters 150..152), 11 of a type without a driver and 12 that answers after half a
// minute; the users "admin" (every right), "viewer" (reports only) and "poller" (polling only),
// logged on through the programs' logon dialog, answered by a scripted prompter, and shared
// with the other programs of the session; helpers that wait for events.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "components/tests/support/scripted_prompter.h"
#include "platform/core/drivers/tests/driver_fixture.h"

namespace pravik::testkit {

class PravikDbTest : public dbtest::DriverDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Logs the user on (nobody for an empty name); the rights.
  int LogOn(const QString& user, const QString& password);
  // Runs the event loop until `done` holds, at most `limit`; false when it did not.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(2));
  // The operator log of the installation.
  std::string OperatorLog() const;

  std::unique_ptr<vgui::testkit::ScriptedPrompter> prompter_;
};

}  // namespace pravik::testkit
