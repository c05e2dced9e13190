// The workbook export into a real headless Calc on both engines: the header cells, the time texts
// and the values as numbers, saved as xlsx and read back from the saved file.
#include <gtest/gtest.h>

#include "report_generator/spreadsheet/spreadsheet.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"
#include "tools/Quarvis/exports.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/time_merge.h"

namespace quarvis::testkit {
namespace {

class CalcExport : public QuarvisDbTest {};
VOLMORA_ON_BOTH_ENGINES(CalcExport);

TEST_P(CalcExport, TheWorkbookAsSavedByCalc) {
  const std::vector<objinf> listed = TwoListed();
  vsheet::xOffice& calc = vsheet::testing::SharedCalc();
  ArchiveConnections archive;
  ASSERT_EQ(WriteWorkbook(calc, listed, archive), 2);
  vsheet::testing::TempDir dir;
  std::string file = dir.File("Data.xlsx");
  calc.SaveAs(file, vsheet::kFormatXlsx);
  ASSERT_TRUE(calc.OpenWorkbook(file, 1)) << calc.LastErrorText();
  calc.SelectSheet(1);
  EXPECT_EQ(calc.GetValue("A1").Type(), vauto::VT_EMPTY);
  EXPECT_EQ(calc.GetValue("B1").AsText(), "(Счётчик 1)\n[10] А+ 30 мин");
  EXPECT_EQ(calc.GetValue("C1").AsText(), "(Счётчик 1)\n[40] Мощность");
  EXPECT_EQ(calc.GetValue("A2").AsText(), "2024/03/05 10:00:00");
  EXPECT_EQ(calc.GetValue("B2").Type(), vauto::VT_R8);
  EXPECT_EQ(calc.GetValue("B2").AsDouble(), 1.5);
  EXPECT_EQ(calc.GetValue("C2").Type(), vauto::VT_EMPTY);
  EXPECT_EQ(calc.GetValue("A3").AsText(), "2024/03/05 10:30:00");
  EXPECT_EQ(calc.GetValue("C3").AsDouble(), 7.25);
  EXPECT_EQ(calc.GetValue("A4").Type(), vauto::VT_EMPTY);
}

}  // namespace
}  // namespace quarvis::testkit
