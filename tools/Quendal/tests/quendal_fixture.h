// The installation of the completeness checker's tests, on both engines: the component fixture
// (devices 1 and 2, parameters 10 (half-hours) and 11 (days) of device 1, users "admin" and
// "viewer") plus parameter 40 (half-hours) of device 2, and archive values written through the
// core, which keeps the day counts with them.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "components/tests/support/fixture_config.h"

namespace quendal::testkit {

class QuendalDbTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override;
  // Writes a value at each mark through the core's archive write (value 1).
  void WriteValues(uint32_t oid, const std::vector<uint32_t>& marks);
  // Every half-hour of the local day `days_back` days before the day of `reference`, but the
  // first `skip` of them.
  static std::vector<uint32_t> HalfHoursOfDay(uint32_t reference, int days_back, int skip = 0);
  static QString DataPath();
  int data_ = 0;
};

}  // namespace quendal::testkit
