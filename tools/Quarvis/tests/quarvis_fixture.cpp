// The trend viewer's test database (see quarvis_fixture.h).
#include "tools/Quarvis/tests/quarvis_fixture.h"

#include <cmath>
#include <cstdio>

#include "components/widgets/format_settings.h"
#include "platform/core/volmora.h"

namespace quarvis::testkit {

void QuarvisDbTest::SetUp() {
  ComponentsDbTest::SetUp();
  // A fatal assertion in the base SetUp only returns from that function, so without this check the
  // statements below would run on a half-made fixture.
  if (HasFatalFailure()) return;
  // Numbers with '.' whatever the machine's locale (as after the chart window was first made).
  vgui::SetDecimalSeparator(QLatin1Char('.'));
  // Object 42 draws on 10, 40 and 32 as its variables 1 to 3. Only 40 is inserted here; the other
  // two belong to the base configuration.
  const char* rows[] = {
      "INSERT INTO TB_Dim(DimId, Name) VALUES(2, 'кВт')",
      "UPDATE TB_Objects SET DimId=1 WHERE ObjId=10",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, DimId, Calc) "
      "VALUES(40, 0, 'Мощность', 1, 1, 40, 3600, 2, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, DimId, Calc) "
      "VALUES(41, 0, 'Показание вручную', 1, 2, 41, 0, 0, 5)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, DimId, Calc) "
      "VALUES(42, 0, 'Баланс', 1, 2, 42, 1800, 0, 2)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(42, 1, 10, 0)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(42, 2, 40, 0)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(42, 3, 32, 0)",
  };
  for (const char* sql : rows) Exec(cnf_, sql);
  // Runs after the configuration rows are in, so that it works from the finished configuration.
  RefreshCash(0);
  // The storing helpers all write through this handle, so they can be used only after SetUp.
  data_ = Open("Volmora");
}

// An empty value leaves the text at NULL. Seventeen significant digits bring back the same double,
// whereas std::to_string keeps six decimals and would turn -1e-7 into -0.000000.
void QuarvisDbTest::Store(uint32_t oid, uint32_t time, std::optional<double> value, int attr, uint32_t entered) {
  char text[32] = "NULL";
  if (value) std::snprintf(text, sizeof text, "%.17g", *value);  // the double itself
  Exec(data_, "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(" + std::to_string(oid) + ", " +
                  std::to_string(time) + ", " + text + ", " +
                  std::to_string(attr) + ", " + std::to_string(entered) + ")");
}

void QuarvisDbTest::StoreMany(uint32_t oid, uint32_t from, int count, int period) {
  for (int k = 0; k < count; ++k) {
    ASSERT_EQ(ODBC_Add2Trend2(data_, oid, from + static_cast<uint32_t>(k * period), k, 1), 1);
  }
  // The flush has to account for every row added above; a smaller number means some were not
  // written.
  ASSERT_EQ(ODBC_FlushTrend(data_), count);
}

// Returns a value, so the fatal ASSERT macros cannot be used here; failures are recorded and the
// loop goes on.
std::vector<double> QuarvisDbTest::StoreReadings(uint32_t oid, uint32_t from, int count, int period) {
  std::vector<double> values;
  for (int k = 0; k < count; ++k) {
    // A thousandth to a billion, three decimals, every other one negative, some of them the
    // readings six digits used to spoil.
    const double mantissas[] = {1.234, 9.87654321, 4.9, 1.0000005};
    // The exponent runs from -3 to 9 and repeats every 13 rows, the mantissa every 4. Row 1 is
    // 9.87654321 * 0.01, rounded to 0.099 and then negated.
    const double magnitude = std::pow(10.0, k % 13 - 3);
    double v = std::round(mantissas[k % 4] * magnitude * 1000) / 1000;
    if (k % 7 == 3) v = 1235115.891;
    if (k % 7 == 5) v = 100000.50 + k;
    // The sign comes after the two replacements, so these alternate too: 1235115.891 is negative
    // at row 3 and positive at row 10.
    if (k % 2 == 1) v = -v;
    values.push_back(v);
    if (ODBC_Add2Trend2(data_, oid, from + static_cast<uint32_t>(k * period), v, 1) != 1) ADD_FAILURE() << Error(data_);
  }
  EXPECT_EQ(ODBC_FlushTrend(data_), count);
  return values;
}

// Goes through Store, so the exact doubles reach the table. The times rise by half an hour per
// value, which lets tests match row r with kAwkward[r].
void QuarvisDbTest::StoreAwkward(uint32_t oid, uint32_t from) {
  uint32_t t = from;
  for (const Awkward& a : kAwkward) {
    Store(oid, t, a.value);
    t += 1800;
  }
}

void QuarvisDbTest::Event(int dev, uint32_t time, int level, const std::string& text) {
  Exec(data_, "INSERT INTO DevLogs(DevId, DT, Lev, Code, Text) VALUES(" + std::to_string(dev) + ", " +
                  std::to_string(time) + ", " + std::to_string(level) + ", 0, '" + text + "')");
}

// The span runs from local midnight to local midnight, 23:00 UTC on both ends. The two values
// stand at different times, so a merge gives two rows with one empty field each. Each call inserts
// the rows again.
std::vector<objinf> QuarvisDbTest::TwoListed() {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  Store(10, At(2024, 3, 5, 9, 0), 1.5);
  Store(40, At(2024, 3, 5, 9, 30), 7.25);
  return {Listed(10, "А+ 30 мин", day, next, {.device = "Счётчик 1"}),
          Listed(40, "Мощность", day, next, {.device = "Счётчик 1"})};
}

}  // namespace quarvis::testkit
