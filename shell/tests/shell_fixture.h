// The installation of the shell's journeys, on both engines: the component fixture (users
// "admin"/"admin-1" with every right and "viewer"/"viewer-1" with reports only, connections,
// devices, parameters, a job) plus what the shell reads: the session and poll-result parameters
// of device 1, its poll results and sessions of yesterday, the protocols of the device, of its
// line and of the job in Logs, the start picture and a help page in the data folder. The
// program is named "Stavlin" and shares the logon of desktop session "stavlin-test".
#pragma once

#include <QString>
#include <cstdint>

#include "components/tests/support/fixture_config.h"
#include "components/tests/support/scripted_prompter.h"

namespace stavlin::testkit {

class ShellDbTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Logs a user on through the core, keeping the logon dialog of the programs installed.
  static int LogOn(const std::string& name, const std::string& password);

  // Yesterday 00:00 local: the moments of the fixture's protocols are counted from it.
  uint32_t Base() const { return base_; }
  static QString DataPath();
  // Writes a file of the installation's data folder.
  static void WriteDataFile(const QString& relative, const QByteArray& bytes);

  static constexpr uint32_t kT1 = 3600, kT2 = 7200, kT3 = 14400, kT4 = 18000, kT5 = 10800, kT6 = 21600;
  static const char* const kTextProtocol;
  static const char* const kXmlProtocol;

 private:
  uint32_t base_ = 0;
};

}  // namespace stavlin::testkit

