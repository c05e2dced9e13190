// The completeness checker's test installation (see quendal_fixture.h).
#include "tools/Quendal/tests/quendal_fixture.h"

#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace quendal::testkit {

void QuendalDbTest::SetUp() {
  ComponentsDbTest::SetUp();
  // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
  // here before cnf_ is used.
  if (IsSkipped() || HasFatalFailure()) return;
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) "
             "VALUES(40, 0, 'Напряжение', 1, 2, 40, 1800)");
  RefreshCash(0);
  data_ = Open("Volmora");
}

void QuendalDbTest::WriteValues(uint32_t oid, const std::vector<uint32_t>& marks) {
  // A failed ASSERT leaves only this helper; the calling test continues.
  for (uint32_t t : marks) ASSERT_EQ(ODBC_Add2Trend2(data_, oid, t, 1.0, 1), 1) << t;
  ASSERT_GE(ODBC_FlushTrend(data_), 0) << Error(data_);
}

std::vector<uint32_t> QuendalDbTest::HalfHoursOfDay(uint32_t reference, int days_back, int skip) {
  const uint32_t start = ReduceSecond(reference, 1, -days_back);
  // The end is the next local midnight, not start plus 86400, so a 23-hour day gives 46 marks and
  // a 25-hour day 50.
  const uint32_t end = ReduceSecond(start, 1, 1);
  std::vector<uint32_t> marks;
  for (uint32_t t = start; t < end; t += 1800) marks.push_back(t);
  // Capped at the number of marks; skipping 10 of 48 leaves 38.
  marks.erase(marks.begin(), marks.begin() + std::min<size_t>(static_cast<size_t>(skip), marks.size()));
  return marks;
}

QString QuendalDbTest::DataPath() { return vgui::CoreSetting(QStringLiteral("DataPath")).value_or(QString()); }

}  // namespace quendal::testkit
