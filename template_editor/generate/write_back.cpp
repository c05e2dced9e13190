// The editor's write-back.
#include "template_editor/generate/write_back.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/core/volmora.h"
#include "report_generator/fill/fill_markers.h"
#include "appbase/template_links/link_text.h"
#include "report_generator/spreadsheet/cell_names.h"

namespace tavrin {

using vapp::volmora;

namespace {

// An integer key: nullopt when the text is no integer.
std::optional<int> IntegerKey(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// A cell value as a number: a number, or a text that is one (a decimal point or comma).
std::optional<double> NumberOf(const vauto::Variant& v) {
  if (v.IsNumber()) return v.AsDouble();
  if (v.Type() != vauto::VT_BSTR) return std::nullopt;
  std::string text = v.Text();
  std::replace(text.begin(), text.end(), ',', '.');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return d;
}

}  // namespace

WriteBackCount WriteBackLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, volmora& data,
                              const SelectSheet& select_sheet) {
  WriteBackCount count;
  for (const vlinks::wrdef& w : tables.writes) {
    select_sheet(w.SheetName);
    int rows = kWriteBackRows;
    const std::string nrow = vlinks::KeyValue(w.Text, "NROW");
    if (!nrow.empty()) {
      const std::optional<int> n = IntegerKey(nrow);
      if (!n) throw GenerateError("the write-back link's NROW is no number: " + w.Text);
      if (*n != 0) rows = *n;
    }
    for (int r = 0; r < rows; ++r) {
      const vauto::Variant value = book.GetValue(vsheet::CellAddr(w.Row + r, w.Column));
      if (value.IsEmpty() || (value.Type() == vauto::VT_BSTR && value.Text().empty())) break;
      const std::optional<double> v = NumberOf(value);
      const vauto::Variant when = book.GetValue(vsheet::CellAddr(w.Row + r, w.Column + 1));
      const uint32_t mark = when.IsNumber() ? kalvor::OleDateToMark(when.AsDouble()) : 0;
      if (!v || mark == 0 || !data.Add2Trend(w.ObjId, mark, *v, "H")) {
        ++count.skipped;
        continue;
      }
      ++count.written;
    }
  }
  if (!tables.writes.empty() && !data.FlushTrend()) throw GenerateError(data.ErrorText());
  return count;
}

}  // namespace tavrin
