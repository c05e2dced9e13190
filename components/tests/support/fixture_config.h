// A small configuration for the component tests, the same on both engines: connections (one in
// a folder), devices (one without a connection), parameters in folders (one Parent cycle, one
// of an unknown device, one of no device), one row of each configuration table, report folders,
// templates and a paper, and two users: "admin" (all rights, password "admin-1") and "viewer"
// (rtReports only, password "viewer-1").
#pragma once

#include <string>

#include "platform/core/db/tests/db_fixture.h"

namespace vgui::testkit {

class ComponentsDbTest : public dbtest::DbTest {
 protected:
  void SetUp() override;
  // Fills "VolmoraCNF" of the installation (or of the connection given) with the fixture rows.
  void FillConfig(int handle);
  // Logs a user on through the core (a scripted logon); the rights returned.
  static int LogOn(const std::string& name, const std::string& password);
  int cnf_ = 0;
};

}  // namespace vgui::testkit
