// The recording test double of the Excel application object.
#include "report_generator/spreadsheet/excel_test_double.h"

#include <algorithm>
#include <fstream>

#include "report_generator/spreadsheet/cell_names.h"

namespace vsheet {

using vauto::CallKind;
using vauto::ComError;
using vauto::Variant;

struct RecordingExcelDouble::State {
  std::vector<std::string> calls;
  TestBook book;
  bool open = false;
  bool display_alerts = true;
};

std::string RecordedArgument(const Variant& v) {
  switch (v.Type()) {
    case vauto::VT_BSTR: return "STR:\"" + v.Text() + "\"";
    case vauto::VT_I2: return "I2:" + v.AsText();
    case vauto::VT_I4: return "I4:" + v.AsText();
    case vauto::VT_R8: return "R8:" + v.AsText();
    case vauto::VT_DATE: return "DATE:" + v.AsText();
    case vauto::VT_BOOL: return std::string("BOOL:") + (v.AsBool() ? "True" : "False");
    case vauto::VT_EMPTY: return "EMPTY";
    case vauto::VT_ARRAY:
      return "ARRAY:" + std::to_string(v.ArrayValue()->Count(1)) + "x" + std::to_string(v.ArrayValue()->Count(2));
    case vauto::VT_DISPATCH: return "OBJECT";
    case vauto::VT_ERROR: return v.IsMissing() ? "MISSING" : "ERROR";
    default: return "?";
  }
}

namespace {

using StatePtr = std::shared_ptr<RecordingExcelDouble::State>;

Variant Arg(const std::vector<Variant>& args, size_t i) { return i < args.size() ? args[i] : Variant::Missing(); }

// Base of the double's objects: records each call, then answers it.
class Recorded : public vauto::DispatchTable {
 public:
  Recorded(StatePtr state, std::string cls) : state_(std::move(state)), class_(std::move(cls)) {}

 protected:
  Variant Call(const std::string& member, CallKind kind, const std::vector<Variant>& args) final {
    std::string line = class_ + "." + member;
    if (kind == vauto::DISPATCH_PROPERTYPUT) {
      line += "=" + RecordedArgument(Arg(args, 0));
    } else if (!args.empty()) {
      line += "(";
      for (size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + RecordedArgument(args[i]);
      line += ")";
    }
    state_->calls.push_back(line);
    return Answer(member, kind, args);
  }
  virtual Variant Answer(const std::string& member, CallKind kind, const std::vector<Variant>& args) = 0;
  TestBook& Book() { return state_->book; }
  StatePtr state_;

 private:
  std::string class_;
};

[[noreturn]] void Fail(const std::string& text) { throw ComError(vauto::DISP_E_EXCEPTION, text); }

class CommentObject : public Recorded {
 public:
  CommentObject(StatePtr s, size_t sheet, int row, int column) : Recorded(std::move(s), "Comment"), sheet_(sheet), row_(row), column_(column) {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Text", "Visible"};
    return m;
  }
  Variant Answer(const std::string& member, CallKind kind, const std::vector<Variant>& args) override {
    TestCell& c = Book().sheets.at(sheet_).cells[{row_, column_}];
    if (member == "Text") return Variant::Str(c.comment);
    if (kind == vauto::DISPATCH_PROPERTYPUT) {
      c.comment_visible = Arg(args, 0).AsBool();
      return {};
    }
    return Variant::Bool(c.comment_visible);
  }

 private:
  size_t sheet_;
  int row_, column_;
};

class FontObject : public Recorded {
 public:
  FontObject(StatePtr s, size_t sheet, CellRange r) : Recorded(std::move(s), "Font"), sheet_(sheet), range_(r) {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Color"};
    return m;
  }
  Variant Answer(const std::string&, CallKind kind, const std::vector<Variant>& args) override {
    auto& cells = Book().sheets.at(sheet_).cells;
    if (kind == vauto::DISPATCH_PROPERTYPUT) {
      for (int i = range_.top; i <= range_.bottom; ++i)
        for (int j = range_.left; j <= range_.right; ++j) cells[{i, j}].colour = static_cast<uint32_t>(Arg(args, 0).AsInt());
      return {};
    }
    return Variant::I4(static_cast<int32_t>(cells[{range_.top, range_.left}].colour));
  }

 private:
  size_t sheet_;
  CellRange range_;
};

class RangeObject : public Recorded {
 public:
  RangeObject(StatePtr s, size_t sheet, CellRange r) : Recorded(std::move(s), "Range"), sheet_(sheet), range_(r) {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Value2", "Formula", "Find", "FindNext", "Address", "Comment",
                                               "ClearComments", "AddComment", "Insert", "Font", "ColumnWidth",
                                               "HorizontalAlignment", "ShrinkToFit", "Orientation"};
    return m;
  }
  Variant Answer(const std::string& member, CallKind kind, const std::vector<Variant>& args) override {
    auto& sheet = Book().sheets.at(sheet_);
    auto key = std::make_pair(range_.top, range_.left);
    if (member == "Value2" && kind == vauto::DISPATCH_PROPERTYPUT) {
      Variant v = Arg(args, 0);
      if (v.Type() == vauto::VT_ARRAY) {
        const auto& a = *v.ArrayValue();
        if (a.Count(1) != range_.Rows() || a.Count(2) != range_.Columns()) Fail("array does not fit the range");
        for (int i = 0; i < a.Count(1); ++i)
          for (int j = 0; j < a.Count(2); ++j)
            sheet.cells[{range_.top + i, range_.left + j}].value = a.At(a.Lower(1) + i, a.Lower(2) + j);
      } else {
        sheet.cells[key].value = v;
      }
      return {};
    }
    if (member == "Value2") {
      auto it = sheet.cells.find(key);
      return it == sheet.cells.end() ? Variant() : it->second.value;
    }
    if (member == "Formula") {
      if (kind == vauto::DISPATCH_PROPERTYPUT) {
        sheet.cells[key].formula = Arg(args, 0).AsText();
        return {};
      }
      auto it = sheet.cells.find(key);
      if (it == sheet.cells.end()) return Variant::Str("");
      return Variant::Str(it->second.formula.empty() ? it->second.value.AsText() : it->second.formula);
    }
    if (member == "Find" || member == "FindNext") {
      std::vector<std::pair<int, int>> commented;
      for (const auto& [rc, c] : sheet.cells)
        if (c.has_comment) commented.push_back(rc);  // by rows, then columns
      if (commented.empty()) return Variant();
      std::pair<int, int> after = {range_.top, range_.left};
      if (member == "FindNext") {
        auto* cell = dynamic_cast<RangeObject*>(Arg(args, 0).Dispatch().get());
        if (!cell) Fail("FindNext needs the cell found last");
        after = {cell->range_.top, cell->range_.left};
      }
      auto it = std::upper_bound(commented.begin(), commented.end(), after);
      if (it == commented.end()) it = commented.begin();  // the search goes round
      return Variant::Object(std::make_shared<RangeObject>(state_, sheet_, CellRange{it->first, it->second, it->first, it->second}));
    }
    if (member == "Address") {
      // ReferenceStyle 1 gives A1, anything else the R1C1 form.
      return Variant::Str(Arg(args, 2).AsInt() == 1 ? AbsoluteA1(range_.top - 1, range_.left - 1)
                                                    : R1C1(range_.top - 1, range_.left - 1));
    }
    if (member == "Comment") {
      auto it = sheet.cells.find(key);
      if (it == sheet.cells.end() || !it->second.has_comment) return Variant();
      return Variant::Object(std::make_shared<CommentObject>(state_, sheet_, range_.top, range_.left));
    }
    if (member == "ClearComments") {
      for (auto& [rc, c] : sheet.cells)
        if (rc.first >= range_.top && rc.first <= range_.bottom && rc.second >= range_.left && rc.second <= range_.right) {
          c.has_comment = false;
          c.comment.clear();
          c.comment_visible = false;
        }
      return {};
    }
    if (member == "AddComment") {
      TestCell& c = sheet.cells[key];
      if (c.has_comment) Fail("the cell already has a comment");
      c.has_comment = true;
      c.comment = Arg(args, 0).AsText();
      c.comment_visible = false;
      return Variant::Object(std::make_shared<CommentObject>(state_, sheet_, range_.top, range_.left));
    }
    if (member == "Insert") {
      Book().InsertCell(sheet_, range_.top, range_.left);
      return Variant::Bool(true);
    }
    if (member == "Font") return Variant::Object(std::make_shared<FontObject>(state_, sheet_, range_));
    if (member == "ColumnWidth" && kind == vauto::DISPATCH_PROPERTYPUT) {
      for (int c = range_.left; c <= range_.right; ++c) sheet.column_widths[c] = Arg(args, 0).AsDouble();
      return {};
    }
    return {};  // formatting the double does not keep
  }

 private:
  size_t sheet_;
  CellRange range_;
};

class WorksheetObject : public Recorded {
 public:
  WorksheetObject(StatePtr s, size_t sheet) : Recorded(std::move(s), "Worksheet"), sheet_(sheet) {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Name", "UsedRange", "Range", "Protect", "Unprotect", "ProtectContents"};
    return m;
  }
  Variant Answer(const std::string& member, CallKind, const std::vector<Variant>& args) override {
    auto& sheet = Book().sheets.at(sheet_);
    if (member == "Name") return Variant::Str(sheet.name);
    if (member == "UsedRange") {
      CellRange used{1, 1, 1, 1};
      if (!sheet.cells.empty()) {
        used = {sheet.cells.begin()->first.first, 16384, sheet.cells.rbegin()->first.first, 1};
        for (const auto& [rc, c] : sheet.cells) {
          used.left = std::min(used.left, rc.second);
          used.right = std::max(used.right, rc.second);
        }
      }
      return Variant::Object(std::make_shared<RangeObject>(state_, sheet_, used));
    }
    if (member == "Range") {
      std::string name = Arg(args, 0).AsText();
      auto r = ParseRange(name);
      if (!r && name.find_first_of("0123456789") == std::string::npos) {
        auto colon = name.find(':');
        auto a = ParseRange(name.substr(0, colon) + "1");
        auto b = ParseRange((colon == std::string::npos ? name : name.substr(colon + 1)) + "1048576");
        if (a && b) r = CellRange{1, a->left, 1048576, b->left};
      }
      if (!r) Fail("no such range: " + name);
      return Variant::Object(std::make_shared<RangeObject>(state_, sheet_, *r));
    }
    if (member == "Protect") {
      sheet.is_protected = true;
      sheet.password = Arg(args, 0).IsMissing() ? std::string() : Arg(args, 0).AsText();
      return {};
    }
    if (member == "Unprotect") {
      std::string pw = Arg(args, 0).IsMissing() ? std::string() : Arg(args, 0).AsText();
      if (sheet.is_protected && pw != sheet.password) Fail("The password you supplied is not correct.");
      sheet.is_protected = false;
      return {};
    }
    return Variant::Bool(sheet.is_protected);
  }

 private:
  size_t sheet_;
};

class WorksheetsObject : public Recorded {
 public:
  explicit WorksheetsObject(StatePtr s) : Recorded(std::move(s), "Worksheets") {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Count", "Item"};
    return m;
  }
  Variant Answer(const std::string& member, CallKind, const std::vector<Variant>& args) override {
    if (member == "Count") return Variant::I4(static_cast<int32_t>(Book().sheets.size()));
    int n = Arg(args, 0).AsInt();
    if (n < 1 || static_cast<size_t>(n) > Book().sheets.size()) Fail("Subscript out of range");
    return Variant::Object(std::make_shared<WorksheetObject>(state_, static_cast<size_t>(n - 1)));
  }
};

class WorkbookObject : public Recorded {
 public:
  explicit WorkbookObject(StatePtr s) : Recorded(std::move(s), "Workbook") {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Worksheets", "Save", "SaveAs", "Close"};
    return m;
  }
  Variant Answer(const std::string& member, CallKind, const std::vector<Variant>& args) override {
    std::string error;
    if (member == "Worksheets") return Variant::Object(std::make_shared<WorksheetsObject>(state_));
    if (member == "Save") {
      if (!Book().Write(Book().path, &error)) Fail(error);
    } else if (member == "SaveAs") {
      std::string path = Arg(args, 0).AsText();
      if (Arg(args, 1).AsInt() == 44) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << Book().Html();
        if (!f) Fail("cannot write " + path);
      } else if (!Book().Write(path, &error)) {
        Fail(error);
      }
    } else if (member == "Close") {
      state_->open = false;
    }
    return {};
  }
};

class WorkbooksObject : public Recorded {
 public:
  explicit WorkbooksObject(StatePtr s) : Recorded(std::move(s), "Workbooks") {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Open", "Add", "Close", "Count"};
    return m;
  }
  Variant Answer(const std::string& member, CallKind, const std::vector<Variant>& args) override {
    if (member == "Open") {
      TestBook book;
      if (!book.Load(Arg(args, 0).AsText(), nullptr)) return Variant();  // no workbook
      state_->book = std::move(book);
      state_->open = true;
      return Variant::Object(std::make_shared<WorkbookObject>(state_));
    }
    if (member == "Add") {
      state_->book = TestBook();
      state_->book.sheets.push_back(TestSheet{"Sheet1", {}, false, {}, {}});
      state_->open = true;
      return Variant::Object(std::make_shared<WorkbookObject>(state_));
    }
    if (member == "Close") state_->open = false;
    return Variant::I4(state_->open ? 1 : 0);
  }
};

class ApplicationObject : public Recorded {
 public:
  explicit ApplicationObject(StatePtr s) : Recorded(std::move(s), "Application") {}

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Visible", "Workbooks", "DisplayAlerts", "Version", "Calculate",
                                               "Run", "UserControl", "Quit"};
    return m;
  }
  Variant Answer(const std::string& member, CallKind, const std::vector<Variant>& args) override {
    if (member == "Workbooks") return Variant::Object(std::make_shared<WorkbooksObject>(state_));
    if (member == "Version") return Variant::Str("16.0");
    if (member == "Run") return Variant::Str("ran " + Arg(args, 0).AsText());
    return {};
  }
};

}  // namespace

RecordingExcelDouble::RecordingExcelDouble() : state_(std::make_shared<State>()) {}
RecordingExcelDouble::~RecordingExcelDouble() = default;

std::unique_ptr<vauto::ScopedClass> RecordingExcelDouble::Install() {
  auto state = state_;
  return std::make_unique<vauto::ScopedClass>("Excel.Application",
                                             [state] { return std::make_shared<ApplicationObject>(state); });
}

const std::vector<std::string>& RecordingExcelDouble::Calls() const { return state_->calls; }
void RecordingExcelDouble::Clear() { state_->calls.clear(); }
TestBook& RecordingExcelDouble::Book() { return state_->book; }

}  // namespace vsheet
