// The trend viewer's test database, the same on both engines: the components' fixture
// configuration with a few more parameters (hourly with a unit, manual input, an aggregation of
// three base parameters), archive rows written with a fixed time of writing, and device events.
// The tests run under central European time (summer time from the last Sunday of March), with
// '.' as the program's decimal separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "components/testing/fixture_config.h"
#include "tests/support/time_zone.h"

namespace quarvis::testkit {

// The time of writing of the fixture's archive rows.
inline const uint32_t kEntered = static_cast<uint32_t>(testing_support::Utc(2024, 4, 1, 6, 0));

inline uint32_t At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return static_cast<uint32_t>(testing_support::Utc(year, month, day, hour, minute, second));
}

class QuarvisDbTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override;
  // One archive row (no value when `value` is empty).
  void Store(uint32_t oid, uint32_t time, std::optional<double> value, int attr = 1, uint32_t entered = kEntered);
  // Many half-hour values of a parameter from `from`, value k at row k, in one statement batch.
  void StoreMany(uint32_t oid, uint32_t from, int count, int period = 1800);
  // A device event.
  void Event(int dev, uint32_t time, int level, const std::string& text);
  int data_ = 0;  // "Volmora"
};

}  // namespace quarvis::testkit
