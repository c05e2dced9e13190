// The tests of Tavrin's storage, generation and batch mode: a configuration and archive on both
// database engines, templates in the in-memory test workbook (or real Calc), and the editor's
// dialogs scripted and recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/archive/tests/archive_fixture.h"
#include "report_generator/spreadsheet/test_workbook.h"
#include "template_editor/storage/editor_session.h"
#include "tests/support/time_zone.h"

namespace tavrin::test {

// The editor's dialogs, answered from scripts and recorded.
class ScriptedUi : public EditorUi {
 public:
  struct Box {
    std::string caption, text;
  };
  std::vector<Box> boxes;             // every Ask and ShowError (caption "error")
  std::deque<vlinks::Answer> answers;  // answers of Ask in order; then Yes for questions, OK else
  std::vector<std::string> progress;  // progress lines
  std::string open_file, save_file;   // what the file dialogs choose ("" cancel)
  std::deque<double> dates;           // the date prompt's choices; empty: cancelled
  int save_questions = 0;

  vlinks::Answer Ask(vlinks::Buttons buttons, vlinks::Icon, const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& text) override { boxes.push_back({"error", text}); }
  std::string ChooseOpenFile(const std::string&, const std::string&) override { return open_file; }
  std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return save_file;
  }
  bool AskDate(const vlinks::dtdef&, int, double* moment) override;
  void AskSaveChanges() override { ++save_questions; }
  void Progress(const std::string& line) override { progress.push_back(line); }
  // Whether a box's caption or text holds the text.
  bool Shown(const std::string& text) const;
};

// Local time of the tests (central Europe).
using testing_support::Local;
// An OLE date of local time.
double Ole(int year, int month, int day, int hour = 0, int minute = 0);

class TavrinTest : public dbtest::ArchiveTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Configuration rows.
  void Device(int devid, const std::string& serial);
  void Parameter(uint32_t oid, int devid, int memind, int period);
  void Property(int devid, const std::string& key, const std::string& value);
  // A TB_Reports row (Source NULL when `source` is empty).
  void Report(int rid, int parent, int type, const std::string& name, const std::string& media,
              const std::string& source = {});
  // Archive values, written at once.
  void Values(uint32_t oid, const std::vector<std::pair<int64_t, double>>& values);

  // Template cells of the test workbook: sheets are added in order and numbered from 1.
  int Sheet(const std::string& name);
  void Comment(int sheet, int row, int column, const std::string& text);
  void Put(int sheet, int row, int column, const vauto::Variant& value);
  vauto::Variant At(int sheet, int row, int column);
  uint32_t Colour(int sheet, int row, int column);
  // The test workbook's file bytes (what a stored Source holds for it).
  std::string BookBytes();

  testing_support::ZoneGuard zone_{testing_support::kZoneCet};
  int cnf = 0, data = 0;
  vsheet::TestWorkbook book;
  ScriptedUi ui;
  EditorSession session;
  OpenTemplate t;
};

}  // namespace tavrin::test
