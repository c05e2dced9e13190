// The in-memory test workbook and its file format.
#include "report_generator/spreadsheet/test_workbook.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os/text_escape.h"
#include "report_generator/spreadsheet/cell_names.h"

namespace vsheet {
namespace {

// Keeps a workbook in memory as sheets of sparse cells and stores it as tab-separated text lines,
// which TestBook writes and reads. TestWorkbook answers the facade's calls from that book: a sheet
// must be selected before its cells can be used, names are parsed into 1-based row and column
// keys, and failures set error_ before they are thrown. Opening a workbook and most edits queue
// events, which wait until DispatchEvents hands them to the sink. The comment walk has its own
// list of positions, filled by FindFirstComment.
constexpr const char* kMagic = "volmora-test-workbook 1";
// 64 MiB, 67,108,864 bytes; Load gives up once the lines read so far exceed it.
constexpr size_t kMaxFile = 64u << 20;

// Leaves no raw tab or line break in a field, since these separate fields and lines in the file.
// The backslash is doubled so that Unescape can tell a real one from an escape.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the end of the field has nothing to escape and stays as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    // Any character other than t, n and r stands for itself, which is also how a doubled backslash
    // becomes one.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Splits at raw tabs first and unescapes each piece afterwards, so an escaped tab inside a text
// does not split it. The result has at least one field, even for an empty line, so the caller may
// read f[0] unchecked.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    f.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return f;
    start = tab + 1;
  }
}

// The first letter carries the type, so the text "12" is stored as "s12" and the number 12 as
// "n12", and an empty text ("s") stays distinct from an empty cell ("e").
std::string ValueText(const vauto::Variant& v) {
  if (v.Type() == vauto::VT_BSTR) return "s" + v.Text();
  if (v.IsEmpty()) return "e";
  char buf[64];
  // Gives the shortest digits that read back as the same double, whatever the locale; 64
  // characters are ample for that.
  auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
  return "n" + std::string(buf, r.ptr);
}

vauto::Variant ValueOf(const std::string& t) {
  if (t.empty() || t[0] == 'e') return vauto::Variant();
  if (t[0] == 's') return vauto::Variant::Str(t.substr(1));
  return vauto::Variant::R8(std::strtod(t.c_str() + 1, nullptr));
}

}  // namespace

// The line of a sheet comes before its widths and cells, because Load adds those to the sheet read
// last. The book's own path is left alone.
bool TestBook::Write(const std::string& file, std::string* error) const {
  std::ostringstream out;
  out << kMagic << "\n";
  for (const auto& s : sheets) {
    out << "sheet\t" << Escape(s.name) << "\t" << (s.is_protected ? 1 : 0) << "\t" << Escape(s.password) << "\n";
    for (const auto& [col, width] : s.column_widths) out << "width\t" << col << "\t" << width << "\n";
    for (const auto& [rc, c] : s.cells) {
      out << "cell\t" << rc.first << "\t" << rc.second << "\t" << Escape(ValueText(c.value)) << "\t"
          << Escape(c.formula) << "\t" << (c.has_comment ? 1 : 0) << "\t" << (c.comment_visible ? 1 : 0) << "\t"
          << Escape(c.comment) << "\t" << c.colour << "\n";
    }
  }
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << out.str();
  if (!f) {
    if (error) *error = "cannot write " + file;
    return false;
  }
  return true;
}

bool TestBook::Load(const std::string& file, std::string* error) {
  std::ifstream f(file, std::ios::binary);
  std::string line;
  if (!f || !std::getline(f, line) || line != kMagic) {
    if (error) *error = "not a test workbook: " + file;
    return false;
  }
  // Filled apart and moved into this object only at the end, so a failed load leaves the present
  // book as it was.
  TestBook book;
  size_t read = line.size();
  while (std::getline(f, line)) {
    if ((read += line.size() + 1) > kMaxFile) {
      if (error) *error = "test workbook too large: " + file;
      return false;
    }
    // Hides the stream f within the loop body only; the loop condition still reads from the
    // stream.
    auto f = Fields(line);
    if (f[0] == "sheet" && f.size() == 4) {
      book.sheets.push_back(TestSheet{f[1], {}, f[2] == "1", f[3], {}});
    } else if (f[0] == "width" && f.size() == 3 && !book.sheets.empty()) {
      book.sheets.back().column_widths[std::atoi(f[1].c_str())] = std::strtod(f[2].c_str(), nullptr);
    } else if (f[0] == "cell" && f.size() == 9 && !book.sheets.empty()) {
      TestCell c;
      c.value = ValueOf(f[3]);
      c.formula = f[4];
      c.has_comment = f[5] == "1";
      c.comment_visible = f[6] == "1";
      c.comment = f[7];
      c.colour = static_cast<uint32_t>(std::strtoul(f[8].c_str(), nullptr, 10));
      // A later line for the same row and column replaces the earlier one.
      book.sheets.back().cells[{std::atoi(f[1].c_str()), std::atoi(f[2].c_str())}] = c;
    } else {
      if (error) *error = "broken line in test workbook " + file;
      return false;
    }
  }
  book.path = file;
  *this = std::move(book);
  return true;
}

// Relies on the cells being ordered by row and then column. Only stored cells are written, so A1
// and C1 alone become two neighbouring table cells.
std::string TestBook::Html() const {
  std::string out = "<html><body>\n";
  for (const auto& s : sheets) {
    out += "<h1>" + vos::HtmlText(s.name) + "</h1>\n<table>\n";
    // 0 means that no table row is open yet, as rows count from 1.
    int row = 0;
    for (const auto& [rc, c] : s.cells) {
      if (rc.first != row) {
        if (row) out += "</tr>\n";
        out += "<tr>";
        row = rc.first;
      }
      out += "<td>" + vos::HtmlText(c.value.AsText()) + "</td>";
    }
    if (row) out += "</tr>\n";
    out += "</table>\n";
  }
  return out + "</body></html>\n";
}

void TestBook::InsertCell(size_t s, int row, int column) {
  auto& cells = sheets.at(s).cells;
  // The shifted cells are collected first: put back during the walk, A2 moved to A3 would
  // overwrite the old A3 or be met again and moved further. Inserting at row 2 turns A2 and A3
  // into A3 and A4 and leaves no entry at A2. Formula texts move unchanged.
  std::map<std::pair<int, int>, TestCell> moved;
  for (auto it = cells.begin(); it != cells.end();) {
    if (it->first.second == column && it->first.first >= row) {
      moved[{it->first.first + 1, column}] = std::move(it->second);
      it = cells.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [rc, c] : moved) cells[rc] = std::move(c);
}

bool TestWorkbook::OpenWorkbook(std::string& path, int) {
  // The caller's string is changed even when the load then fails.
  for (auto& c : path) if (c == '\\') c = '/';
  TestBook book;
  if (!book.Load(path, &error_)) return false;
  book_ = std::move(book);
  // The caller must select a sheet of the new book before using cells.
  selected_ = false;
  error_ = "OK";
  events_.push_back({SpreadsheetEvent::kWorkbookOpened, path});
  return true;
}

void TestWorkbook::NewWorkbook() {
  book_ = TestBook();
  book_.sheets.push_back(TestSheet{"Sheet1", {}, false, {}, {}});
  sheet_ = 0;
  selected_ = true;
}

void TestWorkbook::Save() {
  if (book_.path.empty()) throw SpreadsheetError(error_ = "the workbook has no file yet");
  if (!book_.Write(book_.path, &error_)) throw SpreadsheetError(error_);
}

// The HTML format gives a page; every other number gives the test format. The book keeps its path,
// so a later Save still goes to the file it was opened from.
void TestWorkbook::SaveAs(const std::string& path, int format) {
  if (format == kFormatHtml) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << book_.Html();
    if (!f) throw SpreadsheetError(error_ = "cannot write " + path);
    return;
  }
  if (!book_.Write(path, &error_)) throw SpreadsheetError(error_);
}

void TestWorkbook::SelectSheet(int n) {
  if (n < 1 || static_cast<size_t>(n) > book_.sheets.size()) throw SpreadsheetError(error_ = "no sheet " + std::to_string(n));
  sheet_ = static_cast<size_t>(n - 1);
  selected_ = true;
}

TestSheet& TestWorkbook::Sheet() {
  if (!selected_ || sheet_ >= book_.sheets.size()) throw SpreadsheetError(error_ = "no sheet selected");
  return book_.sheets[sheet_];
}

// Creates the cell when it is absent, so it serves the writing members. A range name stands for
// its top left cell.
TestCell& TestWorkbook::CellAt(const std::string& name) {
  auto r = ParseRange(name);
  if (!r) throw SpreadsheetError(error_ = "not a cell name: " + name);
  return Sheet().cells[{r->top, r->left}];
}

// Unlike CellAt it adds nothing, so reading an absent cell leaves no empty entry to turn up in the
// saved file or the HTML page.
const TestCell* TestWorkbook::FindCell(const std::string& name) {
  auto r = ParseRange(name);
  if (!r) throw SpreadsheetError(error_ = "not a cell name: " + name);
  auto& cells = Sheet().cells;
  auto it = cells.find({r->top, r->left});
  return it == cells.end() ? nullptr : &it->second;
}

void TestWorkbook::Changed() { events_.push_back({SpreadsheetEvent::kSheetChanged, std::string()}); }

// Takes down the positions of all commented cells at once, row by row. The getters look these up
// in the sheet selected at that moment, so a walk must be started anew after SelectSheet.
bool TestWorkbook::FindFirstComment() {
  walk_.clear();
  walk_index_ = 0;
  if (!selected_) return false;
  for (const auto& [rc, c] : Sheet().cells)
    if (c.has_comment) walk_.push_back(rc);
  return !walk_.empty();
}

// Once this has returned false, the getters throw std::out_of_range until a new walk finds a
// comment.
bool TestWorkbook::FindNextComment() { return ++walk_index_ < walk_.size(); }

std::string TestWorkbook::GetCommentCellRC() {
  auto [r, c] = walk_.at(walk_index_);
  return R1C1(r - 1, c - 1);
}

std::string TestWorkbook::GetCommentCellA1() {
  auto [r, c] = walk_.at(walk_index_);
  return AbsoluteA1(r - 1, c - 1);
}

std::string TestWorkbook::GetCommentText() { return Sheet().cells.at(walk_.at(walk_index_)).comment; }

std::string TestWorkbook::GetComment(const std::string& cell) {
  const TestCell* c = FindCell(cell);
  return c && c->has_comment ? c->comment : std::string();
}

void TestWorkbook::SetComment(const std::string& cell, const std::string& text, bool visible) {
  TestCell& c = CellAt(cell);
  c.has_comment = !text.empty();
  c.comment = text;
  c.comment_visible = visible && !text.empty();
  Changed();
}

bool TestWorkbook::IsCommentVisible(const std::string& cell) {
  const TestCell* c = FindCell(cell);
  return c && c->has_comment && c->comment_visible;
}

int TestWorkbook::ClearComments() {
  for (auto& s : book_.sheets)
    for (auto& [rc, c] : s.cells) {
      c.has_comment = false;
      c.comment.clear();
      c.comment_visible = false;
    }
  return 0;
}

vauto::Variant TestWorkbook::GetValue(const std::string& cell) {
  const TestCell* c = FindCell(cell);
  return c ? c->value : vauto::Variant();
}

void TestWorkbook::SetValue(const std::string& cell, const vauto::Variant& value) {
  TestCell& c = CellAt(cell);
  // An empty text empties the cell, and a date is kept as its day count.
  c.value = value.Type() == vauto::VT_BSTR ? (value.Text().empty() ? vauto::Variant() : value)
            : value.IsEmpty()             ? vauto::Variant()
                                          : vauto::Variant::R8(value.AsDouble());
  c.formula.clear();
  Changed();
}

std::string TestWorkbook::GetFormula(const std::string& cell) {
  const TestCell* c = FindCell(cell);
  if (!c) return std::string();
  return c->formula.empty() ? c->value.AsText() : c->formula;
}

void TestWorkbook::SetFormula(const std::string& cell, const std::string& formula) {
  TestCell& c = CellAt(cell);
  if (!formula.empty() && formula[0] == '=') {
    c.formula = formula;
    // Nothing is calculated here, so GetValue gives empty for a formula set this way; a loaded
    // file may hold a value beside the formula.
    c.value = vauto::Variant();
  } else {
    char* end = nullptr;
    double d = std::strtod(formula.c_str(), &end);
    c.formula.clear();
    c.value = formula.empty() ? vauto::Variant()
              : (end && *end == 0) ? vauto::Variant::R8(d)
                                   : vauto::Variant::Str(formula);
  }
  Changed();
}

void TestWorkbook::SetRangeValues(const std::string& range, const vauto::SafeArray& values) {
  auto r = ParseRange(range);
  if (!r) throw SpreadsheetError(error_ = "not a range name: " + range);
  // The bounds start at 0, so "A1:C5" needs upper bounds 4 and 2. The size is checked before any
  // cell is touched.
  const int rows = values.Upper(1) + 1, columns = values.Upper(2) + 1;
  if (rows != r->Rows() || columns != r->Columns())
    throw SpreadsheetError(error_ = "the array does not fit the range " + range);
  auto& cells = Sheet().cells;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      const vauto::Variant& v = values.At(i, j);
      TestCell& c = cells[{r->top + i, r->left + j}];
      c.formula.clear();
      // An empty text stays a text here, unlike in SetValue.
      c.value = v.Type() == vauto::VT_BSTR ? v : v.IsEmpty() ? vauto::Variant() : vauto::Variant::R8(v.AsDouble());
    }
  // Counts calls, not cells; likewise one change event covers the whole range.
  ++range_writes_;
  Changed();
}

void TestWorkbook::SetColor(const std::string& cell, uint32_t colour) {
  auto r = ParseRange(cell);
  if (!r) return;
  for (int i = r->top; i <= r->bottom; ++i)
    for (int j = r->left; j <= r->right; ++j) Sheet().cells[{i, j}].colour = colour;
}

void TestWorkbook::InsertCell(int row, int column) {
  // Called for its check alone: it throws when no sheet is selected, before sheet_ is used as an
  // index.
  Sheet();
  book_.InsertCell(sheet_, row, column);
  Changed();
}

void TestWorkbook::SetColumnWidth(const std::string& columns, double width) {
  auto colon = columns.find(':');
  // A row number makes each column name a cell name: "B:Z" is parsed as "B1" and "Z1", giving
  // columns 2 to 26. Without a colon both ends are the same column.
  auto first = ParseRange(columns.substr(0, colon) + "1");
  auto last = ParseRange((colon == std::string::npos ? columns : columns.substr(colon + 1)) + "1");
  if (!first || !last) throw SpreadsheetError(error_ = "no such columns: " + columns);
  for (int c = first->left; c <= last->left; ++c) Sheet().column_widths[c] = width;
}

int TestWorkbook::ProtectAll(const std::string& password) {
  for (auto& s : book_.sheets) {
    s.is_protected = true;
    s.password = password;
  }
  return 1;
}

int TestWorkbook::UnprotectAll(const std::string& password) {
  // All passwords are checked before any sheet is changed, so a wrong one leaves every sheet as it
  // was. Unprotected sheets accept any password.
  for (auto& s : book_.sheets)
    if (s.is_protected && s.password != password) throw SpreadsheetError(error_ = "wrong password for sheet " + s.name);
  for (auto& s : book_.sheets) {
    s.is_protected = false;
    s.password.clear();
  }
  return 1;
}

int TestWorkbook::DispatchEvents() {
  // The queue is emptied before the sink runs, so events that the sink's own calls cause wait for
  // the next dispatch and do not disturb this loop. Without a sink the events are dropped but
  // still counted.
  auto taken = std::move(events_);
  events_.clear();
  if (sink_)
    for (const auto& e : taken) sink_(e);
  return static_cast<int>(taken.size());
}

}  // namespace vsheet
