// The trend viewer's test database, the same on both engines: the components' fixture
// configuration with a few more parameters (hourly with a unit, manual input, an aggregation of
// three base parameters), archive rows written with a fixed time of writing, and device events.
// The tests run under central European time (summer time from the last Sunday of March), with
// '.' as the program's decimal separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "components/tests/support/fixture_config.h"
#include "tools/Quarvis/listed_parameters.h"
#include "tests/support/time_zone.h"

namespace quarvis::testkit {

// The time of writing of the fixture's archive rows.
inline const uint32_t kEntered = static_cast<uint32_t>(testing_support::Utc(2024, 4, 1, 6, 0));

inline uint32_t At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return static_cast<uint32_t>(testing_support::Utc(year, month, day, hour, minute, second));
}

// A listed parameter as a pick makes it (id, name, span), with what the configuration adds.
struct Configured {
  const char* device = "";
  const char* unit = "";
  int period = -1;
};
inline objinf Listed(uint32_t oid, const char* name, uint32_t from, uint32_t to, Configured c = {}) {
  objinf r;
  r.ObjId = oid;
  r.Name = QString::fromUtf8(name);
  r.DevName = QString::fromUtf8(c.device);
  r.DimName = QString::fromUtf8(c.unit);
  r.Period = c.period;
  r.TimeFrom = from;
  r.TimeTo = to;
  return r;
}

// Values whose texts are easily got wrong (tiny ones that took an exponent, long ones cut in a
// narrow column, binary noise), each with its text: the stored double to 15 significant digits,
// in plain notation, with '.' decimals.
struct Awkward {
  double value;
  const char* text;
};
inline constexpr Awkward kAwkward[] = {
    {0.000123456789, "0.000123456789"}, {-1e-7, "-0.0000001"},
    {-2.5e-6, "-0.0000025"},            {1e-5, "0.00001"},
    {12345678901.2345, "12345678901.2345"}, {98765432.1234, "98765432.1234"},
    {999999999, "999999999"},           {1235115.891, "1235115.891"},
    {123456.789012, "123456.789012"},   {1.2e10, "12000000000"},
    {0.1 + 0.2, "0.3"},                 {-0.0, "0"},
};

class QuarvisDbTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override;
  // One archive row (no value when `value` is empty).
  void Store(uint32_t oid, uint32_t time, std::optional<double> value, int attr = 1, uint32_t entered = kEntered);
  // Many half-hour values of a parameter from `from`, value k at row k, in one statement batch.
  void StoreMany(uint32_t oid, uint32_t from, int count, int period = 1800);
  // Half-hour meter readings of every magnitude (a thousandth to a billion, three decimals,
  // negative ones among them) written through the core: the values in order.
  std::vector<double> StoreReadings(uint32_t oid, uint32_t from, int count, int period = 1800);
  // The awkward values as half-hour values of `oid` from `from`, in the table's order.
  void StoreAwkward(uint32_t oid, uint32_t from);
  // A device event.
  void Event(int dev, uint32_t time, int level, const std::string& text);
  // Two parameters of "Счётчик 1" listed over 5 March 2024 (local), each with one value: 1.5 at
  // 10:00 and 7.25 at 10:30.
  std::vector<objinf> TwoListed();
  int data_ = 0;  // "Volmora"
};

}  // namespace quarvis::testkit
