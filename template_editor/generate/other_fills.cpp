// Query links, property links and write-back of the editor's generation.
#include "template_editor/generate/other_fills.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/fill/fill_queries.h"
#include "report_generator/links/link_text.h"
#include "report_generator/links/query_link.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "template_editor/generate/param_fill.h"

namespace tavrin {

using vapp::volmora;

namespace {

// An integer key: nullopt when the text is no integer.
std::optional<int> IntegerKey(const std::string& text) {
  // strtol reads an empty text as 0 with its end at the terminator, which would pass the checks
  // below, so it is refused here.
  if (text.empty()) return std::nullopt;
  // strtol sets errno on overflow but does not clear it on success, so an old value would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be used and fit 32 bits: "12" gives 12, while "12a", "12 " and
  // "3000000000" give nullopt.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// A mark as local date and time, the way the editor shows dates.
std::string LocalDateTime(uint32_t mark) {
  vcommon::SYSTEMTIME t{};
  Second2SystemTime(mark, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

// A cell value as a number: a number, or a text that is one (a decimal point or comma).
std::optional<double> NumberOf(const vauto::Variant& v) {
  if (v.IsNumber()) return v.AsDouble();
  if (v.Type() != vauto::VT_BSTR) return std::nullopt;
  std::string text = v.Text();
  // Commas become points before strtod: "1,5 " reads as 1.5, but "1,234.5" turns into "1.234.5",
  // where strtod stops early, and is refused.
  std::replace(text.begin(), text.end(), ',', '.');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Without this check a text of spaces alone would come out as the number 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return d;
}

}  // namespace

// Each link gets its own connection. Its keys and its SQL are checked before that connection is
// opened, so a malformed link fails without reaching the database; links earlier in the table are
// already filled by then.
void FillQueryLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, const std::string& server,
                    const SelectSheet& select_sheet) {
  kalvor::FillSettings settings;
  settings.server = server;
  for (const vlinks::dsndef& q : tables.queries) {
    select_sheet(q.SheetName);
    const std::optional<int> as_time = IntegerKey(vlinks::KeyValue(q.Text, "ASTIME"));
    if (!as_time) throw GenerateError("the query link's ASTIME is no number: " + q.Text);
    const std::string limit_text = vlinks::KeyValue(q.Text, "LIMIT");
    // An absent LIMIT, a zero and a negative one all mean the default; a LIMIT that is present but
    // no integer ends the fill.
    int limit = kEditorQueryLimit;
    if (!limit_text.empty()) {
      const std::optional<int> l = IntegerKey(limit_text);
      if (!l) throw GenerateError("the query link's LIMIT is no number: " + q.Text);
      if (*l > 0) limit = *l;
    }
    const std::string shift = vlinks::KeyValue(q.Text, "SHIFT");
    const std::optional<std::string> sql = vlinks::PrepareSQL(q.Text, tables.markers);
    if (!sql) throw GenerateError("a marker reference of the query has a shift that is no integer: " + q.Text);
    if (kalvor::HasSecondStatement(*sql)) throw GenerateError("more than one statement in the query: " + *sql);
    volmora db;
    // With throwing off, failures show in return values, so Execute and Fetch are tested below and
    // ErrorText gives the reason.
    db.SetThrow(false);
    try {
      kalvor::OpenReadOnly(db, settings, vlinks::KeyValue(q.Text, "DSN"));
    } catch (const std::exception& e) {
      // Callers are promised GenerateError, so whatever the opening throws is passed on as that
      // type with its text.
      throw GenerateError(e.what());
    }
    // The SQL goes in as an argument to "%s", so a percent sign in it, as in a LIKE pattern, is
    // not taken for a format.
    if (!db.Execute("%s", sql->c_str())) throw GenerateError(db.ErrorText());
    const int columns = std::max(1, db.ColNumbers());
    int rows = 0;
    int r;
    // Fetch gives 0 for a row and 100 at the end. Rows past the limit are still fetched and
    // counted, so that the overflow message can give the full number.
    while ((r = db.Fetch()) == 0) {
      if (rows < limit) {
        for (int c = 1; c <= columns; ++c) {
          // The first row takes the link's own cell and its neighbours. For each later row the
          // cells below are moved down first, unless SHIFT is exactly "0".
          if (rows > 0 && shift != "0") book.InsertCell(q.Row + rows, q.Column + c - 1);
          // Columns count from 1, so an ASTIME of 0 matches none and the row is written as plain
          // text.
          const std::string text =
              c == *as_time ? LocalDateTime(static_cast<uint32_t>(db.GetInt(c))) : std::string(db.GetString(c));
          book.SetValue(vsheet::CellAddr(q.Row + rows, q.Column + c - 1), vauto::Variant::Str(text));
        }
      }
      ++rows;
    }
    if (r != 100) throw GenerateError(db.ErrorText());
    // With a limit of 3 and 5 rows fetched, rows 0 to 2 are written and the message "(3) overflow
    // (5)" goes into the link's column three rows below its first cell.
    if (rows > limit) {
      char text[96];
      std::snprintf(text, sizeof text, "-- row limit (%d) overflow (%d) --", limit, rows);
      book.SetValue(vsheet::CellAddr(q.Row + limit, q.Column), vauto::Variant::Str(text));
    }
  }
}

void FillPropertyLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, const std::string& server,
                       const SelectSheet& select_sheet) {
  // A template without property links needs no connection to the configuration database.
  if (tables.props.empty()) return;
  volmora cnf;
  cnf.SetThrow(false);
  cnf.SetServer(server.c_str());
  if (!cnf.Open("VolmoraCNF")) throw GenerateError(cnf.ErrorText());
  using vcore::odbc::Param;
  for (const vlinks::propdef& p : tables.props) {
    select_sheet(p.SheetName);
    // Key and serial number are bound as parameters, so a quote in either cannot change the
    // statement. The last one is the offset between a device's DevId and the Id its properties are
    // stored under.
    const Param params[] = {Param::Text(p.PropKey), Param::Text(p.SN), Param::Int(0x10000000)};
    if (!cnf.ExecuteBound("SELECT PrpVal FROM TB_Prop,TB_Devices WHERE (PrpKey=?) AND (SerialNumb=?) AND "
                          "(Id=(DevId+?))",
                          params, 3)) {
      throw GenerateError(cnf.ErrorText());
    }
    const int r = cnf.Fetch();
    // 100 means that no row matched, which is a normal result shown as "(none)"; other nonzero
    // codes are database failures. If several rows match, the first one is used.
    if (r != 0 && r != 100) throw GenerateError(cnf.ErrorText());
    const std::string value = r == 0 ? std::string(cnf.GetString(1)) : std::string("(none)");
    book.SetValue(vsheet::CellAddr(p.Row, p.Column), vauto::Variant::Str(value));
  }
  cnf.Close();
}

// Each link is a column of values with their times in the column to its right. Rows are read
// downwards until the row count is reached or a value cell is empty, and the archive is flushed
// once after the last link.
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
      // NROW 0 means the same as no NROW: up to kWriteBackRows rows.
      if (*n != 0) rows = *n;
    }
    for (int r = 0; r < rows; ++r) {
      const vauto::Variant value = book.GetValue(vsheet::CellAddr(w.Row + r, w.Column));
      // An empty value cell ends this link's column even when NROW asks for more rows, and does
      // not count as skipped. A cell that holds text which is no number is skipped and the reading
      // goes on.
      if (value.IsEmpty() || (value.Type() == vauto::VT_BSTR && value.Text().empty())) break;
      const std::optional<double> v = NumberOf(value);
      const vauto::Variant when = book.GetValue(vsheet::CellAddr(w.Row + r, w.Column + 1));
      // A time cell must hold a numeric date; 0 stands for no usable time and makes the row a
      // skipped one.
      const uint32_t mark = when.IsNumber() ? kalvor::OleDateToMark(when.AsDouble()) : 0;
      // The order of the tests matters: *v is read and the archive called only once the value and
      // the time are both known to be good.
      if (!v || mark == 0 || !data.Add2Trend(w.ObjId, mark, *v, "H")) {
        ++count.skipped;
        continue;
      }
      ++count.written;
    }
  }
  // The flush covers the values of all links together, so its failure ends the generation rather
  // than counting as skipped rows.
  if (!tables.writes.empty() && !data.FlushTrend()) throw GenerateError(data.ErrorText());
  return count;
}

}  // namespace tavrin
