// The fixture of the editor's tests with a real office: the components' database fixture, a
// private folder for the run's files and the template those tests open (row 2, which holds no
// workbook yet: a month marker in A1 of the first sheet, a caption in B3).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "components/tests/support/fixture_config.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/window/editor_workbook.h"

namespace tavrin::test {

inline const char* const kMonthMarker = "DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"Месяц\" DONTASK=0";

class EditorDbTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    if (HasFatalFailure()) return;
    char pattern[] = "/tmp/tavrin-editor-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "temp");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    ComponentsDbTest::TearDown();
  }

  // Makes the template in the office, saves it as <dir>/balance.xlsx and closes it.
  std::filesystem::path MakeTemplate(EditorWorkbook& book) {
    vsheet::Spreadsheet& office = book.Office();
    office.NewWorkbook();
    office.SelectSheet(1);
    office.SetValue("A1", vauto::Variant::R8(46000));
    office.SetComment("A1", kMonthMarker, false);
    office.SetValue("B3", vauto::Variant::Str("Итого за месяц"));
    const std::filesystem::path file = dir_ / "balance.xlsx";
    office.SaveAs(file.string(), vsheet::kFormatXlsx);
    book.Close();
    return file;
  }

  std::filesystem::path dir_;
};

}  // namespace tavrin::test
