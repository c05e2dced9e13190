// Dates on the Calc side: a date written into a cell is a day count to Calc, so the cells that
// got dates are given a date format (dd.mm.yyyy, with HH:MM:SS where a time of day is set),
// unless the template formatted them as dates or times already, and a column too narrow for the
// formatted dates is widened (never narrowed), so that they do not show as "###". Saved copies,
// PDF, HTML and the office's window then show dates, not day counts.
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include <cmath>

#include "report_generator/spreadsheet/office_calc.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace vsheet {

using namespace css;
using css::uno::Reference;
using css::uno::UNO_QUERY;

DateKind DateKindOf(const vauto::Variant& value) {
  if (value.Type() == vauto::VT_DATE) {
    const double d = value.AsDouble();
    return std::floor(d) == d ? DateKind::kDay : DateKind::kDayAndTime;
  }
  if (value.Type() == vauto::VT_BSTR || value.IsEmpty()) return DateKind::kNeutral;
  return DateKind::kNone;
}

void CalcSide::FormatDates(int left, int top, const std::vector<std::vector<DateKind>>& kinds) {
  try {
    FormatDateRuns(left, top, kinds);
  } catch (const uno::Exception& e) {
    log_(1, "date format: " + S(e.Message));  // the values are written; only their look is missing
  }
}

void CalcSide::WidenForDates(const Reference<table::XCellRange>& range) {
  Reference<table::XColumnRowRange> rows_and_columns(range, UNO_QUERY);
  if (!rows_and_columns.is()) return;
  Reference<beans::XPropertySet> column(rows_and_columns->getColumns()->getByIndex(0), UNO_QUERY);
  if (!column.is()) return;
  sal_Int32 before = 0, optimal = 0;
  column->getPropertyValue("Width") >>= before;
  // The office measures what the column's contents need as they are now formatted.
  column->setPropertyValue("OptimalWidth", uno::Any(true));
  column->getPropertyValue("Width") >>= optimal;
  if (optimal < before) column->setPropertyValue("Width", uno::Any(before));
}

void CalcSide::FormatDateRuns(int left, int top, const std::vector<std::vector<DateKind>>& kinds) {
  Reference<sheet::XSpreadsheet> sheet(calc.sheet.Any(), UNO_QUERY);
  Reference<util::XNumberFormatsSupplier> supplier(calc.document.Any(), UNO_QUERY);
  if (!sheet.is() || !supplier.is()) return;
  Reference<util::XNumberFormats> formats = supplier->getNumberFormats();
  auto key_of = [&](const char* code) {
    const lang::Locale locale;
    sal_Int32 key = formats->queryKey(OUString::createFromAscii(code), locale, false);
    return key >= 0 ? key : formats->addNew(OUString::createFromAscii(code), locale);
  };
  // A run: cells of one column from the first to the last date, with no number between them.
  auto format_run = [&](int column, int first, int last, bool with_time) {
    Reference<table::XCellRange> range =
        sheet->getCellRangeByPosition(left - 1 + column, top - 1 + first, left - 1 + column, top - 1 + last);
    Reference<beans::XPropertySet> props(range->getCellByPosition(0, 0), UNO_QUERY);
    sal_Int32 present = 0;
    props->getPropertyValue("NumberFormat") >>= present;
    sal_Int16 type = 0;
    try {
      Reference<beans::XPropertySet> format = formats->getByKey(present);
      if (format.is()) format->getPropertyValue("Type") >>= type;
    } catch (const uno::Exception&) {
    }
    if ((type & (util::NumberFormat::DATE | util::NumberFormat::TIME)) != 0) return;  // the template's own
    Reference<beans::XPropertySet> all(range, UNO_QUERY);
    all->setPropertyValue("NumberFormat", uno::Any(key_of(with_time ? "DD.MM.YYYY HH:MM:SS" : "DD.MM.YYYY")));
    WidenForDates(range);
  };
  const int rows = static_cast<int>(kinds.size());
  const int columns = rows > 0 ? static_cast<int>(kinds[0].size()) : 0;
  for (int c = 0; c < columns; ++c) {
    int first = -1, last = -1;
    bool with_time = false;
    for (int r = 0; r <= rows; ++r) {
      const DateKind k = r < rows && c < static_cast<int>(kinds[r].size()) ? kinds[r][c] : DateKind::kNone;
      if (k == DateKind::kDay || k == DateKind::kDayAndTime) {
        if (first < 0) first = r;
        last = r;
        with_time = with_time || k == DateKind::kDayAndTime;
      } else if (k == DateKind::kNone) {
        if (first >= 0) format_run(c, first, last, with_time);
        first = last = -1;
        with_time = false;
      }
    }
  }
}

}  // namespace vsheet
