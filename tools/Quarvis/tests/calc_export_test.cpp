// The workbook export into a real headless Calc on both engines: the header cells, the time texts
// and the values as numbers, saved as xlsx and read back from the saved file, every value the
// archive's own double; the saved workbook shown in Calc's own window on a display, or its place
// told without one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "report_generator/spreadsheet/office_options.h"
#include "report_generator/spreadsheet/office_process.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"
#include "tools/Quarvis/exports.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/time_merge.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_display.h"

namespace quarvis::testkit {
namespace {

// Writes archive values into a workbook through a shared Calc, saves it, opens the saved file
// again and compares its cells with what was stored. The database tests run on both engines;
// CalcShow needs no database and tests how a finished file is shown, first without and then with a
// display. EnvGuard serves that last test by changing the environment for one scope at a time.
class CalcExport : public QuarvisDbTest {};
VOLMORA_ON_BOTH_ENGINES(CalcExport);

TEST_P(CalcExport, TheWorkbookAsSavedByCalc) {
  const std::vector<objinf> listed = TwoListed();
  vsheet::xOffice& calc = vsheet::testing::SharedCalc();
  ArchiveConnections archive;
  // The result counts the time rows: 10:00 and 10:30 give 2, in sheet rows 2 and 3 below the
  // captions.
  ASSERT_EQ(WriteWorkbook(calc, listed, archive), 2);
  vsheet::testing::TempDir dir;
  std::string file = dir.File("Data.xlsx");
  calc.SaveAs(file, vsheet::kFormatXlsx);
  // Opening the file again makes the checks below read what was saved and not the sheet still held
  // in memory.
  ASSERT_TRUE(calc.OpenWorkbook(file, 1)) << calc.LastErrorText();
  calc.SelectSheet(1);
  EXPECT_EQ(calc.GetValue("A1").Type(), vauto::VT_EMPTY);
  EXPECT_EQ(calc.GetValue("B1").AsText(), "(Счётчик 1)\n[10] А+ 30 мин");
  EXPECT_EQ(calc.GetValue("C1").AsText(), "(Счётчик 1)\n[40] Мощность");
  EXPECT_EQ(calc.GetValue("A2").AsText(), "2024/03/05 10:00:00");
  // The type is checked apart from the value, because a number stored as text could look the same.
  EXPECT_EQ(calc.GetValue("B2").Type(), vauto::VT_R8);
  EXPECT_EQ(calc.GetValue("B2").AsDouble(), 1.5);
  // The second parameter has no value at 10:00, and its cell must stay empty instead of showing 0.
  EXPECT_EQ(calc.GetValue("C2").Type(), vauto::VT_EMPTY);
  EXPECT_EQ(calc.GetValue("A3").AsText(), "2024/03/05 10:30:00");
  EXPECT_EQ(calc.GetValue("C3").AsDouble(), 7.25);
  // An empty A4 shows that no third time row follows.
  EXPECT_EQ(calc.GetValue("A4").Type(), vauto::VT_EMPTY);
}

TEST_P(CalcExport, EverySavedValueIsTheArchivesOwn) {
  // The span is 24 hours, which at 48 readings makes one for each half hour.
  const uint32_t from = At(2024, 3, 4, 23), to = At(2024, 3, 5, 23);
  const std::vector<double> stored = StoreReadings(10, from, 48);
  const std::vector<objinf> listed = {Listed(10, "А+ 30 мин", from, to)};
  vsheet::xOffice& calc = vsheet::testing::SharedCalc();
  ArchiveConnections archive;
  ASSERT_EQ(WriteWorkbook(calc, listed, archive), 48);
  vsheet::testing::TempDir dir;
  std::string file = dir.File("Readings.xlsx");
  calc.SaveAs(file, vsheet::kFormatXlsx);
  ASSERT_TRUE(calc.OpenWorkbook(file, 1)) << calc.LastErrorText();
  calc.SelectSheet(1);
  // Ordering by time makes row r of the result the sheet's row r + 2, as row 1 holds the captions:
  // r = 0 is B2 and r = 47 is B49.
  const auto rows = Query(data_, "SELECT Val FROM Trend WHERE ObjId=10 ORDER BY DT");
  ASSERT_EQ(rows.size(), stored.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string cell = "B" + std::to_string(r + 2);
    const vauto::Variant v = calc.GetValue(cell);
    ASSERT_EQ(v.Type(), vauto::VT_R8) << cell;
    // Each cell is compared twice and without a tolerance: with the number the database returns as
    // text, and with the double that was handed to it.
    EXPECT_EQ(v.AsDouble(), std::stod(rows[r][0])) << cell;
    EXPECT_EQ(v.AsDouble(), stored[r]) << cell;
  }
}

// Sets an environment variable for the life of the object (nothing: unset) and restores it.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string, since a later setenv may invalidate the pointer from
    // getenv. An unset variable leaves saved_ empty, which tells the destructor to unset it again.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(CalcShow, TheSavedWorkbookIsShownInCalcsOwnWindowOrItsPlaceIsTold) {
  vsheet::xOffice& calc = vsheet::testing::SharedCalc();
  vsheet::testing::TempDir dir;
  std::string file = dir.File("Data_shown.xlsx");
  calc.NewWorkbook();
  calc.SetValue("A1", vauto::Variant::R8(1235115.891));
  calc.SaveAs(file, vsheet::kFormatXlsx);
  // The shared Calc lets go of the workbook before ShowWorkbook is asked to open the same file.
  calc.CloseWorkbook();
  const vsheet::OfficeOptions options = vsheet::OperatorOfficeOptions();
  // Starting at -1 makes the later check for 0 prove that the call itself set it.
  int pid = -1;
  {
    // Both variables are unset, as either could name a display. The block ends their guards, so
    // the environment is restored before the second half sets its own.
    EnvGuard x11("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(ShowWorkbook(QString::fromStdString(file), options, &pid),
              QStringLiteral("Данные сохранены в %1 (нет дисплея, книга не открыта)").arg(QString::fromStdString(file)));
    EXPECT_EQ(pid, 0);
  }
  testing_support::XvfbDisplay display(1280, 900);
  ASSERT_TRUE(display.Ok()) << display.Error();
  const std::string user = dir.File("user");  // the office's own profile of the user lies here
  std::filesystem::create_directories(user);
  // Without WAYLAND_DISPLAY the office has to use the X display, where xwininfo looks for its
  // window. HOME and the configuration folder point into the temporary folder, so the real user's
  // profile is not touched.
  EnvGuard x11("DISPLAY", display.Name()), wayland("WAYLAND_DISPLAY", std::nullopt), home("HOME", user),
      config("XDG_CONFIG_HOME", user + "/.config");
  EXPECT_EQ(ShowWorkbook(QString::fromStdString(file), options, &pid), QString());
  // This must stop the test before the signals below: kill with a group of 0 would hit the test's
  // own process group.
  ASSERT_GT(pid, 0);
  auto windows = [&] {
    return testing_support::RunProgram({"/usr/bin/xwininfo", "-root", "-tree", "-display", display.Name()}).out;
  };
  // The outcome is kept and checked only after the office has been ended, so that a missing window
  // does not leave its processes running.
  const bool listed = testing_support::WaitFor([&] { return windows().find("Data_shown") != std::string::npos; },
                                               std::chrono::seconds(300));
  // The office leads a process group of its own: it is ended by the group's id.
  for (int sig : {SIGTERM, SIGKILL}) {
    // SIGTERM gets up to 30 seconds; SIGKILL follows only if the group still has members.
    if (vsheet::ProcessGroupMembers(pid).empty()) break;
    ::kill(-pid, sig);
    testing_support::WaitFor([&] { return vsheet::ProcessGroupMembers(pid).empty(); }, std::chrono::seconds(30));
  }
  EXPECT_TRUE(listed) << windows();
  EXPECT_TRUE(vsheet::ProcessGroupMembers(pid).empty());
}

}  // namespace
}  // namespace quarvis::testkit
