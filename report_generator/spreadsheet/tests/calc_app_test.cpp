// CalcApp against a real headless office: late-bound calls and their error texts, load, sheets
// and store.
#include <gtest/gtest.h>

#include <functional>

#include <com/sun/star/uno/Any.hxx>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace vsheet::testing {
namespace {

using css::uno::Any;

// Checks CalcApp below the facade: the late-bound calls and their error texts, the cell
// operations, and the static helpers for URLs, rounding, plurals and variants. The tests that need
// an office share the one from SharedCalc and open a new workbook first, because earlier tests
// leave sheets, texts and a cleared selection behind. Cell work follows a cursor: a Select call
// chooses the sheet, cell or range, and the calls after it act on that choice. The helper tests
// call static members and start no office.
TEST(CalcApp, AnUnknownMemberRaisesTheLookupTextWithItsNameAndCode) {
  xOffice& office = SharedCalc();
  office.NewWorkbook();
  CalcApp& calc = *office.Calc();
  try {
    // The lookup of the name fails before anything is called, so the text speaks of GetIDsOfNames
    // and not of Invoke.
    calc.AutoWrap(calc.document, vauto::DISPATCH_METHOD, "Foo");
    FAIL() << "no error";
  } catch (const CalcError& e) {
    EXPECT_STREQ(e.what(), "IDispatch::GetIDsOfNames(\"Foo\") failed w/err 0x80020006");
    EXPECT_EQ(calc.ErrorText(), e.what());
  }
  // A member the object has, called wrongly: the office refuses, the call text names it.
  try {
    // The new workbook has no sheet at index 99, so the name is found and it is the call itself
    // that fails.
    calc.AutoWrap(calc.sheets, vauto::DISPATCH_METHOD, "getByIndex", {Any(sal_Int32(99))});
    FAIL() << "no error";
  } catch (const CalcError& e) {
    // Only the start and the end are compared; what stands between "=" and ")" is left open.
    EXPECT_TRUE(std::string(e.what()).starts_with("IDispatch::Invoke(\"getByIndex\"=")) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with(") failed w/err 0x80020009")) << e.what();
  }
  // Member names are found without regard to case, as an automation client finds them.
  AutoValue count = calc.AutoWrap(calc.sheets, vauto::DISPATCH_METHOD, "GETCOUNT");
  // A call that succeeds sets the error text back to "OK", so the failure above does not linger.
  EXPECT_EQ(calc.ErrorText(), "OK");
  // The twin by dispatch id: a known id calls the member, an unknown one raises the bare text.
  const int id = calc.DispatchIdOf(calc.sheets, "GETCOUNT");
  ASSERT_GT(id, 0);
  AutoValue again = calc.AutoWrapById(calc.sheets, vauto::DISPATCH_METHOD, id);
  EXPECT_EQ(again.Any(), count.Any());
  try {
    // The id is printed as eight hex digits, so 0x777 appears as 00000777.
    calc.AutoWrapById(calc.sheets, vauto::DISPATCH_METHOD, 0x777);
    FAIL() << "no error";
  } catch (const CalcError& e) {
    EXPECT_STREQ(e.what(), "IDispatch::Invoke(00000777) failed w/err 0x80020009");
  }
}

TEST(CalcApp, CallsOnAMissingObjectRaiseTheNullText) {
  xOffice& office = SharedCalc();
  office.NewWorkbook();
  CalcApp& calc = *office.Calc();
  // One value is empty, the other holds the number 3, which is no object; both must be refused
  // with the same text.
  AutoValue nothing, number(Any(sal_Int32(3)));
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"a method on nothing", [&] { calc.AutoWrap(nothing, vauto::DISPATCH_METHOD, "getName"); }},
      {"a property of nothing", [&] { calc.AutoWrap(nothing, vauto::DISPATCH_PROPERTYGET, "Name"); }},
      {"a put on a plain value", [&] { calc.AutoWrap(number, vauto::DISPATCH_PROPERTYPUT, "Name", {Any(OUString("x"))}); }},
      {"a call by id on nothing", [&] { calc.AutoWrapById(nothing, vauto::DISPATCH_METHOD, 1); }},
      // The facade's walk over a sheet not yet selected: the caller sees the failure.
      {"the comment walk without a sheet", [&] {
         // Clearing the sheet makes the walk meet a missing object. The next test that needs a
         // sheet has to select one again.
         calc.sheet.Clear();
         office.FindFirstComment();
       }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const SpreadsheetError& e) {
      EXPECT_STREQ(e.what(), "NULL IDispatch passed to AutoWrap()") << c.what;
      // The facade reports the text even for calls made directly on calc, so both share one error
      // state.
      EXPECT_EQ(office.LastErrorText(), "NULL IDispatch passed to AutoWrap()") << c.what;
    }
  }
}

TEST(CalcApp, FileUrlsAreAbsoluteAndEscaped) {
  // A space becomes %20 and each Cyrillic letter becomes its two UTF-8 bytes, so "о" is %D0%BE;
  // the slashes stay.
  EXPECT_EQ(CalcApp::FileUrl("/tmp/a b/отчёт.xls"), "file:///tmp/a%20b/%D0%BE%D1%82%D1%87%D1%91%D1%82.xls");
  EXPECT_TRUE(CalcApp::FileUrl("rel.xls").starts_with("file:///"));
}

TEST(CalcApp, PluralFormAndRounding) {
  struct Case { int n, form; };
  // The last digit picks the form, but 11 and 112 show that the teens take form 3: 21 gives 1, 22
  // gives 2, 112 gives 3.
  for (auto c : {Case{21, 1}, Case{22, 2}, Case{25, 3}, Case{11, 3}, Case{112, 3}, Case{1, 1}, Case{0, 3}, Case{104, 2}})
    EXPECT_EQ(CalcApp::PluralForm(c.n), c.form) << c.n;
  EXPECT_EQ(CalcApp::RoundHalfUp(2.5), 3);
  // Halves go towards plus infinity, not away from zero, so -2.5 becomes -2.
  EXPECT_EQ(CalcApp::RoundHalfUp(-2.5), -2);
  // The second argument is a step, not a count of decimals: 7.6 with step 2 goes to the nearest
  // multiple, 8. Step 0 leaves the value as it is.
  EXPECT_EQ(CalcApp::RoundTo(7.3, 0), 7.3);
  EXPECT_EQ(CalcApp::RoundTo(0.4, 1), 0);
  EXPECT_EQ(CalcApp::RoundTo(7.6, 2), 8);
  EXPECT_EQ(CalcApp::RoundTo(-7.6, 2), -8);
}

TEST(CalcApp, FurtherCellOperationsReachTheSheet) {
  xOffice& office = SharedCalc();
  office.NewWorkbook();
  CalcApp& calc = *office.Calc();
  calc.SelectSheet(0);
  calc.RenameSheet("Data");
  EXPECT_TRUE(calc.HasSheet("Data"));
  calc.AddSheet("Second", 1);
  EXPECT_EQ(calc.SheetCount(), 2);
  calc.SelectSheet(0);
  calc.SetStringAt(0, 0, "name");
  // Positions are column first and count from 0, so (1, 0) is B1; the formula in C1 then gives 2.5
  // * 2 = 5.
  calc.SetValueAt(1, 0, 2.5);
  calc.SetFormula("C1", "=B1*2");
  EXPECT_EQ(calc.GetStringAt(0, 0), "name");
  calc.SelectCellByName("C1");
  EXPECT_EQ(calc.GetValue(), 5.0);
  EXPECT_EQ(calc.CellType(), 10);  // a formula with a number result
  int column = 0, row = 0;
  calc.FindFirst("name", &column, &row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 0);
  calc.FindFirst("absent", &column, &row);
  // A search without a match overwrites the earlier position with -1, so callers can test either
  // number.
  EXPECT_EQ(column, -1);
  EXPECT_EQ(row, -1);
  calc.SelectRangeAt(0, 0, 2, 0);
  calc.SetBold();
  calc.SetBorder(2, 35);
  calc.SetBackColor(255, 0, 0);
  // Two rows go in above row 0, which moves "name" from row 0 to row 2.
  calc.InsertRows(0, 2);
  EXPECT_EQ(calc.GetStringAt(0, 2), "name");
  vauto::SafeArray block = CalcApp::NewArray(2, 2);
  // Elements count from 1 while cells count from 0: element (1, 1) lands in E1 and (2, 2) in F2,
  // the corners of the range selected below.
  CalcApp::PutString(block, 1, 1, "a");
  CalcApp::PutNumber(block, 2, 2, 4.5);
  CalcApp::PutNumber(block, 1, 2, 1);
  CalcApp::PutNumber(block, 2, 1, 2);
  calc.SelectRangeAt(4, 0, 5, 1);
  calc.SetDataArray(block);
  EXPECT_EQ(calc.GetStringAt(4, 0), "a");
  calc.SelectCellAt(5, 1);
  EXPECT_EQ(calc.GetValue(), 4.5);
  // A block copied onto the second sheet, a merged and wrapped title, a wider column.
  calc.CopyRange(0, "E1:F2", 1, 2, 3);
  calc.SelectSheet(1);
  // The target was column 2, row 3 of sheet 1, so E1 arrives in C4.
  EXPECT_EQ(calc.GetStringAt(2, 3), "a");
  calc.SelectRangeAt(0, 0, 2, 0);
  calc.Merge(true);
  calc.SetWrap(true);
  calc.SetColumnWidth(0, 5000);
  AutoValue merged = calc.AutoWrap(calc.cell, vauto::DISPATCH_METHOD, "getIsMerged");
  EXPECT_TRUE(merged.Any().get<bool>());
  calc.SelectCellAt(0, 0);
  AutoValue wrapped = calc.AutoWrap(calc.cell, vauto::DISPATCH_PROPERTYGET, "IsTextWrapped");
  EXPECT_TRUE(wrapped.Any().get<bool>());
}

TEST(CalcApp, VariantsAreReadAsTheirParts) {
  int d = 0, m = 0, y = 0;
  // The fraction is the time of day and is dropped; 15, 3 and 2023 fold into 150323.
  CalcApp::VariantDate(vauto::Variant::Date(45000.75), &d, &m, &y);
  EXPECT_EQ(d * 10000 + m * 100 + y % 100, 150323);  // 2023-03-15
  // A plain number is read as a day count too: day 0 is 1899-12-30, so 2 is 1900-01-01.
  CalcApp::VariantDate(vauto::Variant::R8(2), &d, &m, &y);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19000101);
  EXPECT_EQ(CalcApp::VariantType(vauto::Variant::Str("x")), vauto::VT_BSTR);
  EXPECT_EQ(CalcApp::VariantString(vauto::Variant::R8(2.5)), "2.5");
  EXPECT_EQ(CalcApp::VariantDouble(vauto::Variant::Str("7")), 7);
}

}  // namespace
}  // namespace vsheet::testing
