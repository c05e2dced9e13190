// TestWorkbook: a workbook held in memory that serves the spreadsheet facade, for fast tests of
// the programs above it (link scanner, report fill, template editor). It behaves as the Calc
// side does where the two can be compared: values, texts and formulas (kept, not computed),
// comments with their hidden state, range writes, shifting inserts, colours,
// protection, save and reload. Its files are its own text format whatever their extension;
// SaveAs with format 44 writes an HTML table of the values without comments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "report_generator/spreadsheet/spreadsheet.h"

namespace vsheet {

// The content of a workbook, shared with the Excel test double.
struct TestCell {
  vauto::Variant value;
  std::string formula;  // empty: a constant
  bool has_comment = false;
  std::string comment;
  bool comment_visible = false;
  uint32_t colour = 0;
  bool operator==(const TestCell&) const = default;
};

struct TestSheet {
  std::string name;
  std::map<std::pair<int, int>, TestCell> cells;  // (row, column), 1-based
  bool is_protected = false;
  std::string password;
  std::map<int, double> column_widths;
};

struct TestBook {
  std::vector<TestSheet> sheets;
  std::string path;
  // Reads and writes the test format; false with `error` set on a file that is not one.
  bool Load(const std::string& file, std::string* error);
  bool Write(const std::string& file, std::string* error) const;
  std::string Html() const;
  // Moves the cells of `column` from `row` down by one on sheet `s`.
  void InsertCell(size_t s, int row, int column);
};

class TestWorkbook : public Spreadsheet {
 public:
  TestWorkbook() = default;

  TestBook& Book() { return book_; }
  // How many SetRangeValues calls reached the workbook.
  int RangeWrites() const { return range_writes_; }

  bool Started() const override { return true; }
  std::string OfficeName() const override { return "TestWorkbook"; }
  std::string GetVersion() override { return "1"; }

  bool OpenWorkbook(std::string& path, int hidden) override;
  void NewWorkbook() override;
  void Save() override;
  void SaveAs(const std::string& path, int format) override;
  void CloseWorkbook() override {}
  void CloseWorkbooks() override {}

  int GetSheetCount() override { return static_cast<int>(book_.sheets.size()); }
  void SelectSheet(int n) override;
  std::string GetSheetName() override { return Sheet().name; }

  bool FindFirstComment() override;
  bool FindNextComment() override;
  std::string GetCommentCellRC() override;
  std::string GetCommentCellA1() override;
  std::string GetCommentText() override;
  std::string GetComment(const std::string& cell) override;
  void SetComment(const std::string& cell, const std::string& text, bool visible) override;
  bool IsCommentVisible(const std::string& cell) override;
  int ClearComments() override;

  vauto::Variant GetValue(const std::string& cell) override;
  void SetValue(const std::string& cell, const vauto::Variant& value) override;
  std::string GetFormula(const std::string& cell) override;
  void SetFormula(const std::string& cell, const std::string& formula) override;
  void SetRangeValues(const std::string& range, const vauto::SafeArray& values) override;
  void SetColor(const std::string& cell, uint32_t colour) override;
  void InsertCell(int row, int column) override;
  void SetColumnWidth(const std::string& columns, double width) override;
  void SetHorizontalAlignment(const std::string&, int) override {}
  void SetShrinkToFit(const std::string&, bool) override {}
  void SetOrientation(const std::string&, int) override {}

  void Calculate() override {}
  vauto::Variant RunMacro(const std::string&) override { return vauto::Variant::I4(0); }
  int ProtectAll(const std::string& password) override;
  int UnprotectAll(const std::string& password) override;
  bool IsSheetProtected() override { return Sheet().is_protected; }
  void SetUserControl(bool) override {}
  void SetDisplayAlerts(bool) override {}
  void Quit() override {}
  void ReleaseObjects() override {}
  std::string LastErrorText() const override { return error_; }

  void SetEventSink(EventSink sink) override { sink_ = std::move(sink); }
  int EventFd() const override { return -1; }
  int DispatchEvents() override;

 private:
  TestSheet& Sheet();
  TestCell& CellAt(const std::string& name);
  const TestCell* FindCell(const std::string& name);
  void Changed();

  TestBook book_;
  size_t sheet_ = 0;
  bool selected_ = false;
  std::vector<std::pair<int, int>> walk_;
  size_t walk_index_ = 0;
  int range_writes_ = 0;
  std::string error_ = "OK";
  EventSink sink_;
  std::vector<SpreadsheetEvent> events_;
};

}  // namespace vsheet
