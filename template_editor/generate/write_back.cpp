// The editor's write-back.
#include "template_editor/generate/write_back.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "appbase/template_links/link_text.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/spreadsheet/cell_names.h"

namespace tavrin {

using vapp::volmora;

namespace {

// An integer key: nullopt when the text is no integer.
std::optional<int> IntegerKey(const std::string& text) {
  // strtol accepts empty text as 0 with end at the terminator, so the check below would let it
  // through.
  if (text.empty()) return std::nullopt;
  // strtol sets errno on overflow but does not clear it on success, so an old error would reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be consumed, so "12x" is refused; the range test matters where long is
  // wider than int.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

kalvor::WriteBackRules EditorWriteBackRules() {
  kalvor::WriteBackRules r;
  r.bad_value_ends_link = false;
  r.numeric_text = true;
  r.bad_date_ends_link = false;
  r.early_dates_refused = false;
  r.split_repeated_hour = false;
  r.attribute_text = "H";
  r.refusal_ends = false;
  return r;
}

WriteBackCount WriteBackLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, volmora& data,
                              const SelectSheet& select_sheet) {
  std::vector<kalvor::WriteLink> links;
  for (const vlinks::wrdef& w : tables.writes) {
    int rows = kWriteBackRows;
    const std::string nrow = vlinks::KeyValue(w.Text, "NROW");
    if (!nrow.empty()) {
      const std::optional<int> n = IntegerKey(nrow);
      // Thrown while the list is still being built, before any link has written to the archive.
      if (!n) throw GenerateError("the write-back link's NROW is no number: " + w.Text);
      // NROW=0 means the same as no NROW: the default limit stays.
      if (*n != 0) rows = *n;
    }
    // Kept in the order of tables.writes, because the callback below finds the sheet by the same
    // index.
    links.push_back({w.ObjId, rows, 0, w.Row, w.Column, w.Text});
  }
  kalvor::FillSettings quiet;
  kalvor::FillLog log(quiet);
  const WriteBackCount count = kalvor::WriteBack(
      book, links, [&](size_t i) { select_sheet(tables.writes[i].SheetName); }, data, EditorWriteBackRules(), log);
  if (count.failed) throw GenerateError(count.error);
  return count;
}

}  // namespace tavrin
