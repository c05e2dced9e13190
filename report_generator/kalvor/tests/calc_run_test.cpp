// The real program with a real headless Calc: a template built in Calc and stored in TB_Reports
// becomes an XLS copy and an HTML page that hold the archive's values (both engines); and the
// web pages of the program through the real host with curl and headless Chromium.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XStorable.hpp>

#include "common/base/textcode.h"
#include "host/life/tests/running_host.h"
#include "platform/core/volmora.h"
#include "report_generator/kalvor/tests/kalvor_fixture.h"
#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/office_process.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_display.h"

using namespace vcommon;

namespace kalvor::test {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using vauto::Variant;

// A month report of a daily parameter: marker DT1 in A1, the days from B3 down with their
// dates in C3 (VIEW 3), their sum in B36, and a write-back link that stores a formula's result.
void BuildMonthTemplate(const std::string& file) {
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  office.SetComment("A1", "DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"Месяц\" DONTASK=0", false);
  office.SetComment("B3", "OID=401 NAME=\"Энергия\" SN=M-1 MEMIND=11 PERIOD=1 FROM=DT1:0 TO=DT1:1 VIEW=3 MLTLINE=1 "
                          "SPLIT=0 IFNO=3 IFNOTXT=\"нет\"", false);
  office.SetFormula("B36", "=SUM(B3:B33)");
  office.SetValue("A36", Variant::Str("Итого"));
  office.SetComment("E3", "WRITEOID=402 NROW=1", false);
  office.SetFormula("E3", "=B36*2");
  office.SetFormula("F3", "=A1");
  office.SaveAs(file, vsheet::kFormatXls);
}

// The workbook as CSV (comma, double quotes around texts, UTF-8), as Calc writes it.
std::string CsvOf(const std::string& workbook) {
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  std::string path = workbook;
  EXPECT_TRUE(office.OpenWorkbook(path, 1)) << office.LastErrorText();
  const std::string csv = workbook + ".csv";
  css::uno::Reference<css::frame::XStorable> storable(office.Calc()->document.Any(), css::uno::UNO_QUERY_THROW);
  css::uno::Sequence<css::beans::PropertyValue> props(2);
  props.getArray()[0].Name = "FilterName";
  props.getArray()[0].Value <<= rtl::OUString("Text - txt - csv (StarCalc)");
  props.getArray()[1].Name = "FilterOptions";
  props.getArray()[1].Value <<= rtl::OUString("44,34,76,1");
  storable->storeToURL(rtl::OUString::fromUtf8(rtl::OString(vsheet::CalcApp::FileUrl(csv).c_str())), props);
  return ReadFile(csv);
}

// A cell's font colour as Calc holds it (0xRRGGBB).
uint32_t CalcColourOf(vsheet::xOffice& office, const std::string& cell) {
  vsheet::CalcApp& calc = *office.Calc();
  calc.SelectCellByName(cell);
  sal_Int32 n = -1;
  calc.AutoWrap(calc.cell, vauto::DISPATCH_PROPERTYGET, "CharColor").Any() >>= n;
  return static_cast<uint32_t>(n);
}

class CalcRun : public KalvorTest {};
VOLMORA_ON_BOTH_ENGINES(CalcRun);

TEST_P(CalcRun, TheProgramFillsATemplateIntoXlsAndHtml) {
  Exec(cnf_, "INSERT INTO TB_Devices (DevId,Name,SerialNumb) VALUES (4,'Meter 4','M-1')");
  AddParam(401, 4, 11, 1);
  AddParam(402, 4, 12, 2);
  for (int d = 1; d <= 31; ++d) {
    if (d != 5) {
      ASSERT_EQ(ODBC_Add2Trend2(data_, 401, Local(2024, 3, d), d + 0.25, 0), 1);
    }
  }
  ASSERT_GE(ODBC_FlushTrend(data_), 0);
  std::string file = Home() + "/month.xls";
  BuildMonthTemplate(file);
  StoreTemplateFile(21, file, 1, "XLS", "DT1=\"@2:Месяц\" ", 0, "Month");

  // VIEW without a display: the program says what it would have shown. A machine whose locale
  // writes dates its own way does not change the copy's name.
  RunResult r = RunProgram({testing_support::ProgramPath("Kalvor"), "VIEW", "RID=21", "DT1=2024/3/1",
                            "XLS=" + Home() + "/out/March $DT1.xls", "HTML=" + Home() + "/out/march.htm", "NOWINDOW"},
                           {{"QUERY_STRING", std::nullopt},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"LC_ALL", "C.UTF-8"}},
                           600s);
  ASSERT_EQ(r.status, 1) << r.err << KalvorLog();
  EXPECT_EQ(KalvorLog().find("  !  "), std::string::npos) << KalvorLog();

  // The copy's name carries the marker's label in the system's date form.
  const std::string copy = Home() + "/out/March 01.03.2024 00_00_00.xls";
  ASSERT_TRUE(std::filesystem::exists(copy)) << RunProgram({"/bin/ls", Home() + "/out"}).out << KalvorLog();
  EXPECT_NE(KalvorLog().find("Нет дисплея, отчёт не показан: " + copy), std::string::npos) << KalvorLog();
  EXPECT_NE(r.err.find("Нет дисплея, отчёт не показан: " + copy), std::string::npos) << r.err;

  // Read back as the operator reads it: the dates are dates, the day without data is red.
  const std::string csv = CsvOf(copy);
  EXPECT_EQ(csv.rfind("01.03.2024", 0), 0u) << "the marker: " << csv.substr(0, 400);
  EXPECT_NE(csv.find(",1.25,01.03.2024"), std::string::npos) << csv.substr(0, 400);
  EXPECT_NE(csv.find(",31.25,31.03.2024"), std::string::npos) << csv.substr(0, 2000);
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  std::string open_copy = copy;
  ASSERT_TRUE(office.OpenWorkbook(open_copy, 1)) << office.LastErrorText();
  office.SelectSheet(1);
  EXPECT_EQ(CalcColourOf(office, "B7"), 0xFF0000u) << "red";
  EXPECT_EQ(CalcColourOf(office, "C7"), 0xFF0000u);
  double sum = 0;
  for (int d = 1; d <= 31; ++d) {
    std::string row = std::to_string(2 + d);
    if (d == 5) {
      EXPECT_EQ(office.GetValue("B" + row), Variant::Str("нет"));
      continue;
    }
    EXPECT_EQ(office.GetValue("B" + row), Variant::R8(d + 0.25)) << "day " << d;
    EXPECT_EQ(office.GetValue("C" + row).AsDouble(), Second2OleDate(Local(2024, 3, d))) << "day " << d;
    sum += d + 0.25;
  }
  EXPECT_EQ(office.GetValue("B36"), Variant::R8(sum));
  // The write-back stored the formula's result at the month's mark.
  EXPECT_EQ(Archive(402), (std::vector<std::pair<int64_t, double>>{{Local(2024, 3, 1), sum * 2}}));

  std::string page = ReadFile(Home() + "/out/march.htm");
  EXPECT_NE(page.find("31.25"), std::string::npos) << page.substr(0, 2000);
  EXPECT_NE(page.find("31.03.2024"), std::string::npos) << "dates as dates: " << page.substr(0, 2000);
  EXPECT_NE(page.find("Итого"), std::string::npos);
  EXPECT_EQ(page.find("MEMIND"), std::string::npos) << "the links leave the page";
  EXPECT_EQ(FilesLike(Home() + "/Patterns", "KLV"), 0);
}

// The copy's format follows its name: an OpenDocument template gives an Excel 97 copy under an
// .xls name, and an OpenDocument one under an .ods name.
TEST_P(CalcRun, TheCopysFormatFollowsItsName) {
  Exec(cnf_, "INSERT INTO TB_Devices (DevId,Name,SerialNumb) VALUES (4,'Meter 4','M-1')");
  AddParam(401, 4, 11, 1);
  AddParam(402, 4, 12, 2);
  const std::string xls = Home() + "/month.xls", ods = Home() + "/month.ods";
  BuildMonthTemplate(xls);
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  std::string path = xls;
  ASSERT_TRUE(office.OpenWorkbook(path, 1)) << office.LastErrorText();
  office.SaveAs(ods, vsheet::kFormatOds);
  struct Case {
    const char* name;
    const char* head;  // the file's first bytes
  } cases[] = {{"copy.xls", "\xD0\xCF\x11\xE0"}, {"copy.ods", "PK\x03\x04"}};
  for (const Case& c : cases) {
    const std::string out = Home() + "/out/" + c.name;
    RunResult r = RunProgram({testing_support::ProgramPath("Kalvor"), "FROMFILE=" + ods, "DT1=2024/3/1", "XLS=" + out,
                              "NOWINDOW"},
                             {{"QUERY_STRING", std::nullopt}}, 600s);
    ASSERT_EQ(r.status, 1) << c.name << r.err << KalvorLog();
    const std::string bytes = ReadFile(out);
    EXPECT_EQ(bytes.substr(0, 4), std::string(c.head, 4)) << c.name;
    if (std::string(c.name) == "copy.ods") {
      EXPECT_NE(bytes.find("opendocument.spreadsheet"), std::string::npos);
    }
  }
}

// VIEW on a display: the copy opens in Calc's own window, in an office that stays when the
// program has ended (its window is in the display's window list afterwards).
TEST_P(CalcRun, ViewShowsTheCopyInCalcsOwnWindow) {
  Exec(cnf_, "INSERT INTO TB_Devices (DevId,Name,SerialNumb) VALUES (4,'Meter 4','M-1')");
  AddParam(401, 4, 11, 1);
  AddParam(402, 4, 12, 2);
  const std::string file = Home() + "/month.xls";
  BuildMonthTemplate(file);
  StoreTemplateFile(21, file, 1, "XLS", "DT1=\"@2:Месяц\" ", 0, "Month");
  testing_support::XvfbDisplay display(1280, 900);
  ASSERT_TRUE(display.Ok()) << display.Error();
  const std::string user = Home() + "/user";  // the office's own profile of the user lies here
  std::filesystem::create_directories(user);
  const std::string copy = Home() + "/out/view.xls";
  RunResult r = RunProgram({testing_support::ProgramPath("Kalvor"), "VIEW", "RID=21", "DT1=2024/3/1", "XLS=" + copy,
                            "NOWINDOW"},
                           {{"QUERY_STRING", std::nullopt},
                            {"DISPLAY", display.Name()},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"HOME", user},
                            {"XDG_CONFIG_HOME", user + "/.config"}},
                           600s);
  ASSERT_EQ(r.status, 1) << r.err << KalvorLog();
  const std::string log = KalvorLog();
  const std::string shown = "Open '" + copy + "' (office pid ";
  const size_t at = log.find(shown);
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t office = static_cast<pid_t>(std::stol(log.substr(at + shown.size())));
  ASSERT_GT(office, 0);
  auto windows = [&] {
    return RunProgram({"/usr/bin/xwininfo", "-root", "-tree", "-display", display.Name()}).out;
  };
  const bool listed = testing_support::WaitFor(
      [&] { return windows().find("view.xls") != std::string::npos; }, std::chrono::seconds(300));
  // The office was started in a process group of its own: it is ended by that group's id.
  for (int sig : {SIGTERM, SIGKILL}) {
    if (vsheet::ProcessGroupMembers(office).empty()) break;
    ::kill(-office, sig);
    testing_support::WaitFor([&] { return vsheet::ProcessGroupMembers(office).empty(); }, std::chrono::seconds(30));
  }
  EXPECT_TRUE(listed) << windows();
  EXPECT_TRUE(vsheet::ProcessGroupMembers(office).empty());
}

// The web pages of the program, run by the host's web server as its report page.
TEST(CalcWeb, ReportPagesThroughTheHostWithCurlAndChromium) {
  testing_support::ZoneGuard zone(testing_support::kZoneCet);
  testing_support::TempHome home;
  int port = host_testing::WriteTestSettings(home.Path(), "Web.AnonymousPages=sz:KALVOR FILES\n").web;
  ASSERT_EQ(::mkdir(home.File("Reports").c_str(), 0755), 0);
  {
    int code = 0;
    int cnf = ODBC_Open("VolmoraCNF", &code), data = ODBC_Open("Volmora", &code);
    ASSERT_GT(cnf, 0);
    ASSERT_GT(data, 0);
    std::string file = home.File("month.xls");
    BuildMonthTemplate(file);
    for (const char* sql :
         {"INSERT INTO TB_Devices (DevId,Name,SerialNumb) VALUES (4,'Meter 4','M-1')",
          "INSERT INTO TB_Objects (ObjId,Name,Type,DevId,MemInd,Period) VALUES (401,'E',1,4,11,1)",
          "INSERT INTO TB_Objects (ObjId,Name,Type,DevId,MemInd,Period) VALUES (402,'W',1,4,12,2)",
          "INSERT INTO TB_Reports (RepId,Parent,Type,Name,Media) VALUES (30,0,0,'Учёт <энергии>','XLS')",
          "INSERT INTO TB_Reports (RepId,Parent,Type,Name,Media,RunCmd) VALUES (31,30,1,'Месячный отчёт','XLS',"
          "'DT1=\"@2:Месяц\" ')"}) {
      ASSERT_NE(ODBC_Execute(cnf, sql), 0) << sql;
    }
    ASSERT_EQ(ODBC_PutLongData(cnf, "UPDATE TB_Reports SET Source=? WHERE RepId=31", file.c_str()), 0);
    for (int d = 1; d <= 31; ++d) ASSERT_EQ(ODBC_Add2Trend2(data, 401, Local(2024, 3, d), d * 10, 0), 1);
    ASSERT_GE(ODBC_FlushTrend(data), 0);
    ODBC_Close(cnf);
    ODBC_Close(data);
  }
  host_testing::RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  ASSERT_TRUE(testing_support::WaitForListener(port));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto get_bytes = [&](const std::string& target) {
    RunResult r = RunProgram({"/usr/bin/curl", "-s", "-S", "--max-time", "600", base + target}, {}, 660s);
    EXPECT_EQ(r.status, 0) << target << r.err;
    return r.out;
  };
  auto get = [&](const std::string& target) { return Cp1251ToUtf8(get_bytes(target)); };

  std::string frames = get("/KALVOR?RID=0&HTML5=1&BODY=0");
  EXPECT_NE(frames.find("src='Kalvor?OID=0&HTML5=1&BODY=2'"), std::string::npos) << frames;
  std::string list = get("/Kalvor?OID=30&HTML5=0&BODY=1");
  EXPECT_NE(list.find(">Учёт &lt;энергии&gt;</A>"), std::string::npos) << list;
  EXPECT_NE(list.find("HREF='Kalvor?OID=30&RID=31&HTML5=0&BODY=1'>*Месячный отчёт</A>"), std::string::npos) << list;
  std::string form = get("/Kalvor?BODY=1&RID=31");
  EXPECT_EQ(host_testing::Count(form, "<OPTION value="), 37u) << form;

  std::string result = get("/Kalvor?BODY=1&DT1=2024.03.01T00%3A00%3A00&RID=31");
  EXPECT_NE(result.find("Генерация отчета 'Месячный отчёт' успешно выполнена"), std::string::npos)
      << result << ReadFile(home.File("Logs/Kalvor.log"));
  size_t at = result.find("HREF='../Temp/");
  ASSERT_NE(at, std::string::npos) << result;
  std::string name = result.substr(at + 14, result.find(".htm'", at) - at - 14);
  std::string report = get("/Temp/" + name + ".htm");
  EXPECT_NE(report.find("310"), std::string::npos) << report.substr(0, 2000);
  std::string xls = get_bytes("/Temp/" + name + ".xls");
  EXPECT_EQ(xls.substr(0, 4), "\xD0\xCF\x11\xE0") << "an Excel 97 workbook";
  EXPECT_TRUE(testing_support::RunProgram({"/bin/ls", home.File("Reports")}).out.empty());

  // Chromium shows the form page; its picture goes to the review folder.
  std::string shots = KALVOR_SCREENSHOTS;
  ::mkdir(shots.c_str(), 0755);
  std::string png = shots + "/kalvor_form.png";
  ::unlink(png.c_str());
  RunResult shot = RunProgram({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                               "--no-first-run", "--disable-background-networking", "--disable-component-update",
                               "--disable-sync", "--hide-scrollbars", "--window-size=900,300",
                               "--user-data-dir=" + home.File("chromium"), "--screenshot=" + png,
                               base + "/Kalvor?BODY=1&RID=31&HTML5=1"},
                              {}, 120s);
  std::string bytes = ReadFile(png);
  EXPECT_GT(bytes.size(), 1000u) << shot.err;
  EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
  RunResult dom = RunProgram({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--user-data-dir=" + home.File("chromium"), "--dump-dom",
                              base + "/Kalvor?OID=30&HTML5=0&BODY=1"},
                             {}, 120s);
  EXPECT_NE(dom.out.find("Учёт &lt;энергии&gt;"), std::string::npos) << dom.out << dom.err;

  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_TRUE(host.child.Wait(60s).has_value());
}

}  // namespace
}  // namespace kalvor::test
