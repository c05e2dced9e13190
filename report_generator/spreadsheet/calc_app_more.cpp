// CalcApp: the further cell, format, print and document operations, and the number helpers.
#include <cmath>

#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/table/BorderLine.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/TableBorder.hpp>
#include <com/sun/star/uno/Sequence.hxx>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace vsheet {

using namespace css::uno;


void CalcApp::SetVisible(bool flag) {
  AutoValue controller = Call(document, "getCurrentController");
  AutoValue frame = Call(controller, "getFrame");
  AutoValue window = Call(frame, "getContainerWindow");
  Call(window, "setVisible", {Any(flag)});
}

void CalcApp::ActivateSheet() {
  AutoValue controller = Call(document, "getCurrentController");
  Call(controller, "setActiveSheet", {sheet.Any()});
}

void CalcApp::RenameSheet(const std::string& name) { PutProp(sheet, "Name", Any(U(name))); }

bool CalcApp::HasSheet(const std::string& name) {
  bool has = false;
  Call(sheets, "hasByName", {Any(U(name))}).Any() >>= has;
  return has;
}

void CalcApp::AddSheet(const std::string& name, int index0) {
  if (HasSheet(name)) return;
  Call(sheets, "insertNewByName", {Any(U(name)), Any(sal_Int16(index0))});
  SelectSheet(index0);
}

void CalcApp::SelectCellAt(int column0, int row0) {
  cell = Call(sheet, "getCellByPosition", {Any(sal_Int32(column0)), Any(sal_Int32(row0))});
}

void CalcApp::SelectCellByName(const std::string& name) { cell = Call(sheet, "getCellRangeByName", {Any(U(name))}); }

void CalcApp::SelectRangeAt(int left, int top, int right, int bottom) {
  cell = Call(sheet, "getCellRangeByPosition",
              {Any(sal_Int32(left)), Any(sal_Int32(top)), Any(sal_Int32(right)), Any(sal_Int32(bottom))});
}

int CalcApp::CellType() {
  css::table::CellContentType type = css::table::CellContentType_EMPTY;
  Call(cell, "getType").Any() >>= type;
  sal_Int32 t = static_cast<sal_Int32>(type);
  if (t == 3) {
    // The result's kind, given as a cell content kind (1 value, 2 text).
    Any kind = GetProp(cell, "FormulaResultType").Any();
    css::table::CellContentType as_type = css::table::CellContentType_EMPTY;
    sal_Int32 result = 0;
    if (kind >>= as_type) result = static_cast<sal_Int32>(as_type);
    else kind >>= result;
    return result * 10;
  }
  if (t == 1) {
    sal_Int32 format = 0;
    GetProp(cell, "NumberFormat").Any() >>= format;
    if (format != 0) t = format;
  }
  return t;
}

void CalcApp::FindFirst(const std::string& text, int* column, int* row) {
  search_descriptor_ = Call(sheet, "createSearchDescriptor");
  PutProp(search_descriptor_, "SearchWords", Any(sal_Int32(0)));
  PutProp(search_descriptor_, "SearchByRow", Any(sal_Int32(1)));
  PutProp(search_descriptor_, "SearchType", Any(sal_Int32(0)));
  PutProp(search_descriptor_, "SearchBackwards", Any(sal_Int32(0)));
  Call(search_descriptor_, "setSearchString", {Any(U(text))});
  found_ = Call(sheet, "findFirst", {search_descriptor_.Any()});
  *column = *row = -1;
  if (!found_.IsObject()) return;
  css::table::CellRangeAddress a;
  Call(found_, "getRangeAddress").Any() >>= a;
  *column = a.EndColumn;
  *row = a.EndRow;
}

void CalcApp::FindNext(int* column, int* row) {
  *column = *row = -1;
  if (!found_.IsObject()) return;
  found_ = Call(sheet, "findNext", {found_.Any(), search_descriptor_.Any()});
  if (!found_.IsObject()) return;
  css::table::CellRangeAddress a;
  Call(found_, "getRangeAddress").Any() >>= a;
  *column = a.EndColumn;
  *row = a.EndRow;
}

std::string CalcApp::GetStringAt(int column0, int row0) {
  SelectCellAt(column0, row0);
  return GetString();
}

std::string CalcApp::GetString() {
  OUString s;
  Call(cell, "getString").Any() >>= s;
  return S(s);
}

double CalcApp::GetValue() {
  double d = 0;
  Call(cell, "getValue").Any() >>= d;
  return d;
}

void CalcApp::SetStringAt(int column0, int row0, const std::string& text) {
  SelectCellAt(column0, row0);
  Call(cell, "setString", {Any(U(text))});
}

void CalcApp::SetString(const std::string& name, const std::string& text) {
  SelectCellByName(name);
  Call(cell, "setString", {Any(U(text))});
}

void CalcApp::SetFormulaAt(int column0, int row0, const std::string& formula) {
  SelectCellAt(column0, row0);
  Call(cell, "setFormula", {Any(U(formula))});
}

void CalcApp::SetFormula(const std::string& name, const std::string& formula) {
  SelectCellByName(name);
  Call(cell, "setFormula", {Any(U(formula))});
}

void CalcApp::SetValueAt(int column0, int row0, double value) {
  SelectCellAt(column0, row0);
  Call(cell, "setValue", {Any(value)});
}

void CalcApp::SetValue(const std::string& name, double value) {
  SelectCellByName(name);
  Call(cell, "setValue", {Any(value)});
}

void CalcApp::SetBorder(int kind, int width) {
  css::table::BorderLine line;
  line.Color = 0;
  line.InnerLineWidth = 0;
  line.LineDistance = 0;
  line.OuterLineWidth = static_cast<sal_Int16>(width);
  css::table::TableBorder border;
  GetProp(cell, "TableBorder").Any() >>= border;
  switch (kind) {
    case 2: border.TopLine = line; border.IsTopLineValid = true; break;
    case 3: border.BottomLine = line; border.IsBottomLineValid = true; break;
    case 4: border.LeftLine = line; border.IsLeftLineValid = true; break;
    case 5: border.RightLine = line; border.IsRightLineValid = true; break;
    case 7: border.VerticalLine = line; border.IsVerticalLineValid = true; break;
    case 8: border.HorizontalLine = line; border.IsHorizontalLineValid = true; break;
    default: return;
  }
  PutProp(cell, "TableBorder", Any(border));
}

void CalcApp::SetCellBorders(int width) {
  css::table::BorderLine line;
  line.OuterLineWidth = static_cast<sal_Int16>(width);
  for (const char* name : {"TopBorder", "BottomBorder", "LeftBorder", "RightBorder"}) PutProp(cell, name, Any(line));
}

void CalcApp::SetColumnWidth(int column0, int width) {
  AutoValue columns = Call(sheet, "getColumns");
  AutoValue column = Call(columns, "getByIndex", {Any(sal_Int32(column0))});
  PutProp(column, "Width", Any(sal_Int32(width)));
}

void CalcApp::InsertRows(int index0, int count) {
  AutoValue rows = Call(sheet, "getRows");
  Call(rows, "insertByIndex", {Any(sal_Int32(index0)), Any(sal_Int32(count))});
}

void CalcApp::Merge(bool flag) { Call(cell, "merge", {Any(flag)}); }
void CalcApp::SetWrap(bool flag) { PutProp(cell, "IsTextWrapped", Any(flag)); }

void CalcApp::SetOptimalHeight(bool flag) {
  AutoValue rows = Call(sheet, "getRows");
  PutProp(rows, "OptimalHeight", Any(flag));
}

void CalcApp::SetDataArray(const Any& rows) { Call(cell, "setDataArray", {rows}); }
void CalcApp::SetFormulaArray(const Any& rows) { Call(cell, "setFormulaArray", {rows}); }
void CalcApp::SetDataArray(const vauto::SafeArray& array) {
  Sequence<Sequence<Any>> rows(array.Count(1));
  for (int i = 0; i < array.Count(1); ++i) {
    Sequence<Any> row(array.Count(2));
    for (int j = 0; j < array.Count(2); ++j) row.getArray()[j] = ToAny(array.At(array.Lower(1) + i, array.Lower(2) + j));
    rows.getArray()[i] = row;
  }
  SetDataArray(Any(rows));
}

void CalcApp::VariantDate(const vauto::Variant& v, int* day, int* month, int* year) {
  // Civil date of a day count from 1899-12-30 (days from 1970-01-01 shifted by 25569).
  long z = static_cast<long>(std::floor(v.AsDouble())) - 25569 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

void CalcApp::SetBold() { PutProp(cell, "CharWeight", Any(float(150))); }

void CalcApp::SetBackColor(int first, int second, int third) {
  sal_Int32 colour = ((third & 0xFF) << 16) | ((second & 0xFF) << 8) | (first & 0xFF);
  PutProp(cell, "CellBackColor", Any(colour));
}

void CalcApp::SetPrintTitleRows(int first, int last) {
  css::table::CellRangeAddress a;
  a.StartRow = first;
  a.EndRow = last;
  Call(sheet, "setPrintTitleRows", {Any(true)});
  Call(sheet, "setTitleRows", {Any(a)});
}

void CalcApp::SetPrintTitleColumns(int first, int last) {
  css::table::CellRangeAddress a;
  a.StartColumn = first;
  a.EndColumn = last;
  Call(sheet, "setPrintTitleColumns", {Any(true)});
  Call(sheet, "setTitleColumns", {Any(a)});
}

void CalcApp::SetHoriJustify(int n) { PutProp(cell, "HoriJustify", Any(sal_Int32(n))); }
void CalcApp::SetVertJustify(int n) { PutProp(cell, "VertJustify", Any(sal_Int32(n))); }

void CalcApp::GetPosition(int* x, int* y) {
  css::awt::Point p;
  Call(cell, "getPropertyValue", {Any(OUString("Position"))}).Any() >>= p;
  *x = p.X;
  *y = p.Y;
}

void CalcApp::InsertImage(const std::string& path, int width, int height, int x, int y) {
  AutoValue linked = Call(document, "createInstance", {Any(OUString("com.sun.star.drawing.GraphicObjectShape"))});
  AutoValue embedded = Call(document, "createInstance", {Any(OUString("com.sun.star.drawing.GraphicObjectShape"))});
  AutoValue page = Call(sheet, "getDrawPage");
  css::awt::Size size;
  size.Width = width;
  size.Height = height;
  css::awt::Point point;
  point.X = x;
  point.Y = y;
  PutProp(linked, "GraphicURL", Any(U(FileUrl(path))));
  Call(page, "add", {linked.Any()});
  Call(linked, "setSize", {Any(size)});
  Call(linked, "setPosition", {Any(point)});
  AutoValue bitmap = GetProp(linked, "GraphicObjectFillBitmap");
  PutProp(embedded, "GraphicObjectFillBitmap", bitmap.Any());
  Call(embedded, "setSize", {Any(size)});
  Call(embedded, "setPosition", {Any(point)});
  Call(page, "add", {embedded.Any()});
  Call(page, "remove", {linked.Any()});
}

void CalcApp::CopyRange(int from_sheet0, const std::string& range, int to_sheet0, int column0, int row0) {
  AutoValue from = Call(sheets, "getByIndex", {Any(sal_Int32(from_sheet0))});
  AutoValue to = Call(sheets, "getByIndex", {Any(sal_Int32(to_sheet0))});
  AutoValue source = Call(from, "getCellRangeByName", {Any(U(range))});
  css::table::CellRangeAddress source_address;
  Call(source, "getRangeAddress").Any() >>= source_address;
  AutoValue target = Call(to, "getCellByPosition", {Any(sal_Int32(column0)), Any(sal_Int32(row0))});
  css::table::CellAddress target_address;
  Call(target, "getCellAddress").Any() >>= target_address;
  Call(to, "copyRange", {Any(target_address), Any(source_address)});
}

void CalcApp::Print(bool all_sheets) {
  AutoValue settings = NewObject("com.sun.star.sheet.GlobalSheetSettings");
  PutProp(settings, "PrintAllSheets", Any(all_sheets));
  Call(document, "print", {Any(Sequence<css::beans::PropertyValue>())});
}

void CalcApp::PrintTo(const std::string& printer, bool all_sheets) {
  AutoValue settings = NewObject("com.sun.star.sheet.GlobalSheetSettings");
  PutProp(settings, "PrintAllSheets", Any(all_sheets));
  css::beans::PropertyValue name;
  name.Name = "Name";
  name.Value <<= U(printer);
  Call(document, "setPrinter", {Any(SeqOf<css::beans::PropertyValue>({name}))});
  Call(document, "print", {Any(Sequence<css::beans::PropertyValue>())});
}

void CalcApp::Close() {
  Call(document, "close", {Any(true)});
  document.Clear();
  sheets.Clear();
}

void CalcApp::Terminate() { Call(desktop, "terminate"); }

int CalcApp::PluralForm(int n) {
  int h = n % 100;
  if (h >= 10 && h <= 20) return 3;
  int d = n % 10;
  if (d == 1) return 1;
  if (d >= 2 && d <= 4) return 2;
  return 3;
}

double CalcApp::RoundHalfUp(double x) { return std::floor(x + 0.5); }

double CalcApp::RoundTo(double x, double step) {
  if (step <= 0) return x;
  if (x > 0 && x < step) return 0;
  return step * std::floor(x / step + 0.5);
}

}  // namespace vsheet
