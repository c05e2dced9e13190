// The report run with the test workbook as the office: the re-poll through the core's poll of
// the device simulator (a device that answers, one that never does), the write-back with its
// summer-time split, the choice of the office, a failed save, and the output paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "common/time/oledate.h"
#include "common/xml/zulxml.h"
#include "platform/com/dispatch.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_report.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/kalvor/kalvor_generate.h"
#include "report_generator/kalvor/kalvor_repoll.h"
#include "report_generator/kalvor/tests/kalvor_fixture.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace kalvor::test {
namespace {

using vcore::drv::kTypeSimulator;
using testing_support::ReadFile;
using vauto::Variant;

// Runs whole reports against the test workbook and the device simulator, and checks the result
// code, the files, the log and the archive. A test stores a template, sets Args and the member
// dates, and calls Generate, which leaves the link tables of the run in tables. Some tests stop at
// the re-poll job: they pass link tables to BuildRepollJob and read the XML it makes. Settings in
// Args have to follow any ResetRun, which puts them back to defaults, while dates and tables
// belong to the fixture and stay.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Built from clock fields with no zone, as a date in a cell is. For a repeated autumn hour it does
// not say which of the two moments is meant, and the write-back has to settle that.
Variant Ole(int year, int month, int day, int hour) {
  double d = 0;
  OleDateFromTm(year, month, day, hour, 0, 0, &d);
  return Variant::Date(d);
}

// Sets up two simulated devices on one connection: SIM1 with the hourly parameter 201, which
// answers, and DEAD with 202, which does not. Both parameters have memory index 2, so DayReport
// can serve either one by its object and serial number.
class Run : public KalvorTest {
 protected:
  void SetUp() override {
    KalvorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddConnection(1, 0);
    AddDevice(1, kTypeSimulator, 1, "SIM1");
    AddDevice(2, kTypeSimulator, 1, "DEAD", "SIMDEAD=1 RESP=20 RETRY=1");
    AddParam(201, 1, 2, 3600);
    AddParam(202, 2, 2, 3600);
    ::mkdir((Home() + "/out").c_str(), 0755);
  }
  // A day report of the hourly parameter of a device: marker DT1 in A1, the hours from B3 down.
  vsheet::TestBook DayReport(uint32_t oid, const std::string& serial) {
    SheetBuilder s;
    s.Comment(1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 QUERY=\"День\" DONTASK=0");
    // FROM=DT1:0 TO=DT1:1 spans the marker's day up to the start of the next. Hour h of that day
    // lands in row 3 + h of column 2.
    s.Comment(3, 2, "OID=" + std::to_string(oid) + " NAME=\"E\" SN=" + serial + " MEMIND=2 PERIOD=3600 FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 SPLIT=0");
    vsheet::TestBook book;
    book.sheets.push_back(s.sheet);
    return book;
  }
  int Generate(int rid, const std::string& xls, const std::string& html) {
    GenerateRequest r;
    r.rid = rid;
    r.xls = xls;
    r.html = html;
    r.dates = dates;
    // The tables are a member, so a test can look at the markers and links after the run has
    // ended.
    return GenerateReport(r, &tables);
  }
  // The DT<n>= dates of the next run, and the link tables of the last one.
  std::vector<std::pair<int, uint32_t>> dates;
  FillTables tables;
  static vsheet::TestBook Load(const std::string& file) {
    vsheet::TestBook book;
    std::string error;
    EXPECT_TRUE(book.Load(file, &error)) << error;
    return book;
  }
  int Count(const std::string& text) const {
    // The log is read anew at each call, so the count covers what has been written up to now.
    std::string log = KalvorLog();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};
VOLMORA_ON_BOTH_ENGINES(Run);

TEST_P(Run, MissingHoursAreRepolledAndTheReportHoldsTheArchive) {
  // A finished day, so the simulator can be asked for its last hours too.
  const uint32_t day = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1);
  // Taken from the two day starts, because a day on which the clock changes has 23 or 25 hours
  // instead of 24.
  const int hours = static_cast<int>((ReduceSecond(day, 1, 1) - day) / 3600);
  std::vector<std::pair<int64_t, double>> stored;
  // Leaves the last four hours out. On a 24-hour day the hours 0 to 19 get 1000 to 1019, and 20 to
  // 23 are the gap.
  for (int h = 0; h < hours - 4; ++h) stored.emplace_back(day + 3600 * h, 1000 + h);
  for (const auto& [t, v] : stored) ASSERT_EQ(ODBC_Add2Trend2(data_, 201, static_cast<uint32_t>(t), v, 0), 1);
  ASSERT_GE(ODBC_FlushTrend(data_), 0);
  StoreTemplate(11, DayReport(201, "SIM1"));
  Args().repoll_mode = 2;
  Args().markers.push_back({1, day, 0, ""});
  dates = {{1, day}};

  const std::string xls = Home() + "/out/Day $DT1.xls", html = Home() + "/out/day.htm";
  std::vector<std::string> status;
  // The sink holds a reference to the local vector and ResetRun does not remove it. It is
  // therefore taken off right after the run, before an ASSERT can leave the test.
  SetStatusSink([&](const std::string& text) { status.push_back(text); });
  int result = Generate(11, xls, html);
  SetStatusSink(nullptr);
  ASSERT_EQ(result, 1) << KalvorLog();
  // The status line follows the run's steps.
  size_t step = 0;
  // The position moves forward only, so the texts must come in this order, with other lines
  // allowed between them. Once a text is not found, the position stays at the end and the later
  // ones fail as well.
  for (const char* text : {"Чтение шаблона", "Запуск..", "Формируем XML-задание", "Довычитывание данных",
                           "Excel.Calculate", "Protect..", "Save '", "Copy to '", "SaveAs '"}) {
    while (step < status.size() && status[step].rfind(text, 0) != 0) ++step;
    EXPECT_LT(step, status.size()) << text;
  }
  // The first poll fills the gap, so no second attempt is made.
  EXPECT_EQ(RepollAttempts(), 1);
  EXPECT_EQ(Count("Довычитывание данных"), 1) << KalvorLog();
  EXPECT_EQ(Count("Код завершения 1"), 1) << KalvorLog();
  EXPECT_EQ(KalvorLog().find("  !  "), std::string::npos) << KalvorLog();

  ASSERT_EQ(tables.markers.size(), 1u);
  std::string copy = ExpandOutPath(xls, tables.markers);
  // The cut keeps the last '/' and the four characters "Day " after it, so the check does not
  // depend on how the date is written in the label.
  EXPECT_EQ(copy.substr(0, copy.rfind('/') + 5), Home() + "/out/Day ");
  ASSERT_TRUE(Exists(copy)) << copy << "\n" << KalvorLog();
  auto archive = Archive(201);
  // An ASSERT, because the loop below indexes the archive by hour.
  ASSERT_EQ(archive.size(), static_cast<size_t>(hours)) << "the four missing hours were polled";
  vsheet::TestBook book = Load(copy);
  const auto& cells = book.sheets.at(0).cells;
  for (int h = 0; h < hours; ++h) {
    auto it = cells.find({3 + h, 2});
    ASSERT_NE(it, cells.end()) << h;
    // The cells are compared with the archive after the run, so stored and polled hours are
    // checked in the same way, the polled ones without knowing the simulator's values.
    EXPECT_EQ(it->second.value, Variant::R8(archive[static_cast<size_t>(h)].second)) << "hour " << h;
    EXPECT_EQ(archive[static_cast<size_t>(h)].first, day + 3600 * h);
  }
  // The first hour still has the value stored before the run; the poll did not write over it.
  EXPECT_EQ(archive[0].second, 1000);
  std::string page = ReadFile(html);
  EXPECT_NE(page.find(Variant::R8(archive.back().second).AsText()), std::string::npos) << page;
  EXPECT_EQ(page.find("MEMIND"), std::string::npos) << "the links leave the page";
  // The job file and the working copy of the template are gone from the folder once the run has
  // ended.
  EXPECT_EQ(FilesLike(Home() + "/Patterns", "JOB"), 0);
  EXPECT_EQ(FilesLike(Home() + "/Patterns", "KLV"), 0);
}

// A half-hour parameter with a half-hour link and an hourly average on it: the re-poll asks the
// meter for the union of both links' gaps, each in its own period's slots (the hourly link's
// missing hour is both its half-hours), and for nothing between them; every value stored before
// the run is still there after it, unchanged, and the gaps hold what the meter sent.
TEST_P(Run, TheRepollAsksForTheUnionOfTheRealGapsAndChangesNoStoredValue) {
  AddParam(211, 1, 11, 1800);
  const uint32_t day = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -2);
  const uint32_t next_day = ReduceSecond(day, 1, 1);
  std::vector<uint32_t> slots;
  // Steps from slot to slot through ReduceSecond, so the list follows the same slot rules as the
  // links.
  for (uint32_t t = day; t < next_day; t = ReduceSecond(t, 1800, 1)) slots.push_back(t);
  // Even a day of 23 hours has 46 half hours, so the indexes used below exist.
  ASSERT_GE(slots.size(), 46u);
  // The gaps: the whole 05:00 hour, the half hour 08:30 and the day's last half hour.
  const uint32_t five = slots[10], half_past_eight = slots[17], last = slots.back();
  const std::set<uint32_t> gaps{five, slots[11], half_past_eight, last};
  std::map<int64_t, double> stored;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Slot 5 gets 14.25 and the others 100 plus their index, so a value that moved to another slot
    // or was changed shows in the final comparison.
    if (gaps.count(slots[i]) == 0) stored[slots[i]] = i == 5 ? 14.25 : 100 + static_cast<double>(i);
  }
  for (const auto& [t, v] : stored) ASSERT_EQ(ODBC_Add2Trend2(data_, 211, static_cast<uint32_t>(t), v, 0), 1);
  ASSERT_GE(ODBC_FlushTrend(data_), 0);
  SheetBuilder s;
  s.Comment(1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 QUERY=\"День\" DONTASK=0");
  const std::string link = "OID=211 NAME=\"P\" SN=SIM1 MEMIND=11 PERIOD=1800 FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 ";
  s.Comment(3, 2, link);
  s.Comment(3, 4, link + "NEWPERIOD=3600 FUNC=2");  // the hourly average, after the half-hour link
  vsheet::TestBook book;
  book.sheets.push_back(s.sheet);
  StoreTemplate(18, book);
  dates = {{1, day}};

  // Without the re-poll: the job the gaps make.
  ASSERT_EQ(Generate(18, "", ""), 1) << KalvorLog();
  ASSERT_EQ(tables.cells.size(), 2u);
  zulxml job;
  // Three ranges from four missing slots, since 05:00 and 05:30 touch and become one.
  EXPECT_EQ(BuildRepollJob(job, tables), 3);
  std::vector<std::pair<uint32_t, uint32_t>> asked;
  xmlNodePtr select = zulxml::FindChild(zulxml::FindChild(job.Root(), "query", 0), "select", 0);
  xmlNodePtr device = job.FindChildByKey(select, "device", "serialnumb", "SIM1");
  ASSERT_NE(device, nullptr);
  for (xmlNodePtr p = zulxml::Children(device); p != nullptr; p = zulxml::Next(p)) {
    if (p->type != XML_ELEMENT_NODE) continue;
    EXPECT_STREQ(job.GetPropA(p, "memind"), "11");
    asked.emplace_back(ScanDate(job.GetPropA(p, "from")), ScanDate(job.GetPropA(p, "to")));
  }
  // The hours from 08:00 and from 23:00 still have one stored half each, so the hourly link does
  // not widen those ranges: 08:30 to 09:00 is asked for, not 08:00 to 09:00.
  const std::vector<std::pair<uint32_t, uint32_t>> union_of_gaps{
      {five, ReduceSecond(five, 3600, 1)}, {half_past_eight, ReduceSecond(half_past_eight, 1800, 1)}, {last, next_day}};
  EXPECT_EQ(asked, union_of_gaps);

  // With it: the gaps are polled, every stored value stays as it was.
  ResetRun();
  // Set after the reset, which would otherwise put the mode back to its default. The dates are a
  // fixture member and still hold the day.
  Args().repoll_mode = 2;
  ASSERT_EQ(Generate(18, "", ""), 1) << KalvorLog();
  EXPECT_EQ(RepollAttempts(), 1) << KalvorLog();
  std::map<int64_t, double> expected = stored;
  // The simulator's value is computed from the object and the moment, so the polled slots can be
  // predicted exactly.
  for (uint32_t t : gaps) expected[t] = vcore::drv::SimulatedValue(211, t);
  const auto rows = Archive(211);
  const std::map<int64_t, double> archive(rows.begin(), rows.end());
  // Comparing whole maps also catches a row at a moment nobody asked for, besides a changed or
  // missing one.
  EXPECT_EQ(archive, expected);
}

// One link naming a marker the template does not have: its cell says so, every other link is
// filled, the report is written and the run ends with the code that tells of errors. The
// workbook copy and the page get the installation's one mode, whatever the umask.
TEST_P(Run, ABadLinkSpoilsOneCellAndTheRunSaysTheReportHasErrors) {
  const uint32_t day = Local(2024, 3, 1);
  ASSERT_EQ(ODBC_Add2Trend2(data_, 201, day, 42, 0), 1);
  ASSERT_GE(ODBC_FlushTrend(data_), 0);
  SheetBuilder s;
  s.Comment(1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 QUERY=\"День\" DONTASK=0");
  const std::string link = "OID=201 NAME=\"E\" SN=SIM1 MEMIND=2 PERIOD=3600 VIEW=1 ";
  // With no TO the link gives a single cell, the hour at the start of the marker's day.
  s.Comment(3, 2, link + "FROM=DT1:0");
  s.Comment(3, 3, link + "FROM=DT9:0");
  s.Comment(3, 4, link + "FROM=DT1:0");
  vsheet::TestBook book;
  book.sheets.push_back(s.sheet);
  StoreTemplate(19, book);
  dates = {{1, day}};
  const std::string xls = Home() + "/out/errors.xls", html = Home() + "/out/errors.htm";
  // Under this umask a file created in the usual way would get 0664, so finding 0640 below shows
  // that the mode was set on purpose. The mask belongs to the whole process and is put back before
  // the first check.
  const mode_t umask_was = ::umask(002);
  const int result = Generate(19, xls, html);
  ::umask(umask_was);
  // The files are still written, but the code differs from the 1 of a clean run, so a caller can
  // tell the two apart.
  EXPECT_EQ(result, kProducedWithErrors) << KalvorLog();
  vsheet::TestBook copy = Load(xls);
  const auto& cells = copy.sheets.at(0).cells;
  EXPECT_EQ(cells.at({3, 2}).value, Variant::R8(42));
  EXPECT_EQ(cells.at({3, 3}).value, Variant::Str("Date DT9 not found"));
  EXPECT_EQ(cells.at({3, 4}).value, Variant::R8(42)) << "the link after the bad one is filled";
  EXPECT_EQ(Count("Date DT9 not found"), 1) << KalvorLog();
  for (const std::string& file : {xls, html}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask 07777 takes in the set-id and sticky bits as well as the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
  }
}

TEST_P(Run, ADeviceThatNeverAnswersEndsWithoutTheXlsCopy) {
  StoreTemplate(12, DayReport(202, "DEAD"));
  Args().repoll_mode = 2;
  // The value 1 arms the guard. The run changes it to 2 when polling has failed, and then the xls
  // copy is left out.
  Args().noxls_guard = 1;  // AUTOREAD=6
  const uint32_t day = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1);
  dates = {{1, day}};
  const std::string xls = Home() + "/out/dead.xls", html = Home() + "/out/dead.htm";
  // The result is still 1: a silent device costs the copy, but the page is made and the run counts
  // as done.
  EXPECT_EQ(Generate(12, xls, html), 1) << KalvorLog();
  // No attempt closes the gap, so the run polls again until it reaches the limit.
  EXPECT_EQ(RepollAttempts(), kMaxRepolls);
  EXPECT_EQ(Count("Довычитывание данных"), kMaxRepolls) << KalvorLog();
  EXPECT_EQ(Count("Неудачное довычитывание, XLS-файл не генерируется"), 1) << KalvorLog();
  EXPECT_EQ(Args().noxls_guard, 2);
  EXPECT_FALSE(Exists(xls));
  EXPECT_TRUE(Exists(html));
  EXPECT_TRUE(Archive(202).empty());
  EXPECT_EQ(FilesLike(Home() + "/Patterns", "JOB"), 0);
}

TEST_P(Run, AskedRepollAnsweredNoPollsNothing) {
  StoreTemplate(13, DayReport(201, "SIM1"));
  Args().repoll_mode = 1;
  Args().noxls_guard = 1;
  dates = {{1, ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1)}};
  std::string title, question;
  // Returning false refuses the poll. The texts are kept to check that the question names the
  // attempt and the device.
  SetRepollAsk([&](const std::string& t, const std::string& q) {
    title = t;
    question = q;
    return false;
  });
  // The report goes on with the gaps it has. The guard reacts to a failed poll, not to a refused
  // one, so the copy is written.
  EXPECT_EQ(Generate(13, Home() + "/out/asked.xls", ""), 1);
  EXPECT_EQ(title, "Kalvor: Автоопрос, попытка №1");
  EXPECT_EQ(question,
            "Для генерации отчета необходимо доопросить устройства:\nСер.номер SIM1 (device 1)\nВыполнять доопрос?");
  EXPECT_EQ(RepollAttempts(), 0);
  EXPECT_EQ(Args().noxls_guard, 1) << "armed, not tripped";
  EXPECT_TRUE(Exists(Home() + "/out/asked.xls"));
  EXPECT_TRUE(Archive(201).empty());
}

TEST_P(Run, TheRepollJobHoldsTheUnionOfTheGapsOfEachParameter) {
  AddParam(203, 1, 3, 0);     // not periodic: never polled
  AddParam(204, 1, 4, 3600);
  using Gaps = std::vector<std::pair<uint32_t, uint32_t>>;
  FillTables t;
  // Makes a filled link by hand. The gaps must be given in time order, as Missing runs from the
  // start of the first to the end of the last; it is worked out before the list is moved away.
  auto link = [](uint32_t oid, const char* sn, int memind, int period, Gaps gaps, int calc = 0) {
    celldef c;
    c.ObjId = oid;
    c.SN = sn;
    c.MemInd = memind;
    c.Period = period;
    c.Calc = calc;
    c.DevId = 1;
    if (!gaps.empty()) c.Missing = {gaps.front().first, gaps.back().first};
    c.Gaps = std::move(gaps);
    return c;
  };
  const uint32_t a = Local(2024, 3, 1), b = Local(2024, 3, 2);
  // Parameter 201 comes twice with overlapping gaps: a to a+7200 and a+3600 to a+10800 should join
  // into a to a+10800, while the gap at b stays on its own.
  t.cells = {link(201, "SIM1", 2, 3600, {{a, a + 7200}}), link(201, "SIM1", 2, 3600, {{a + 3600, a + 10800}, {b, b + 3600}}),
             link(203, "SIM1", 3, 0, {{a, b}}), link(204, "SIM1", 4, 3600, {{a, a + 3600}}), link(205, "X", 5, 3600, {}),
             link(206, "SIM1", 6, 3600, {{a, b}}, 1)};
  zulxml job;
  // Two ranges for memory index 2 and one for index 4; the other links add nothing.
  EXPECT_EQ(BuildRepollJob(job, t), 3);
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpMemory(job.Document(), &bytes, &size);
  std::string text(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
  xmlFree(bytes);
  // The job goes through its text form and is parsed again, so the checks see what a reader of the
  // written XML would see.
  zulxml back(text.c_str());
  xmlNodePtr select = zulxml::FindChild(zulxml::FindChild(back.Root(), "query", 0), "select", 0);
  ASSERT_NE(select, nullptr) << text;
  xmlNodePtr device = back.FindChildByKey(select, "device", "serialnumb", "SIM1");
  ASSERT_NE(device, nullptr) << text;
  EXPECT_STREQ(back.GetPropA(device, "name"), "device 1");
  std::map<std::string, Gaps> pars;
  for (xmlNodePtr p = zulxml::Children(device); p != nullptr; p = zulxml::Next(p)) {
    if (p->type != XML_ELEMENT_NODE) continue;
    // Gathers the ranges by memory index in document order, so the comparison below also checks
    // their order.
    pars[back.GetPropA(p, "memind")].emplace_back(ScanDate(back.GetPropA(p, "from")), ScanDate(back.GetPropA(p, "to")));
  }
  EXPECT_EQ(pars["2"], (Gaps{{a, a + 10800}, {b, b + 3600}})) << "both links' gaps, the overlap once: " << text;
  EXPECT_EQ(pars["4"], (Gaps{{a, a + 3600}}));
  EXPECT_EQ(pars.count("3"), 0u) << "not periodic";
  EXPECT_EQ(pars.count("6"), 0u) << "Calc 1 is not polled";
  // The link on X has no gaps, so its device does not appear in the job at all.
  EXPECT_EQ(back.FindChildByKey(select, "device", "serialnumb", "X"), nullptr);

  FillTables complete;
  complete.cells = {link(201, "SIM1", 2, 3600, {})};
  zulxml empty;
  // A zero tells the caller that there is nothing to poll.
  EXPECT_EQ(BuildRepollJob(empty, complete), 0);
}

TEST_P(Run, AComputedParameterIsPolledThroughTheSourceOfItsMissingMoment) {
  AddParam(204, 1, 4, 3600);
  const uint32_t a = Local(2024, 3, 1), b = Local(2024, 3, 2);
  Exec(cnf_, "INSERT INTO TB_Objects (ObjId,Name,Type,Calc,Period) VALUES (210,'selector',1,4,3600)");
  Exec(cnf_, "INSERT INTO TB_Depend (ObjId,VarNumb,BaseId,DT) VALUES (210,1,201,0)");
  // Variable 2 takes over from moment b, while variable 1 has DT 0 and holds for the time before
  // it.
  Exec(cnf_, "INSERT INTO TB_Depend (ObjId,VarNumb,BaseId,DT) VALUES (210,2,204," + std::to_string(b) + ")");
  celldef c;
  c.ObjId = 210;
  c.Period = 3600;
  c.Calc = 4;
  // The missing hour lies on 1 March, before b, so the source has to be 201, which is memory index
  // 2 of SIM1. The gap ends one period later, at a+7200.
  c.Missing = {a + 3600, a + 3600};
  c.Gaps = {{a + 3600, a + 7200}};
  FillTables t;
  t.cells = {c};
  zulxml job;
  ASSERT_EQ(BuildRepollJob(job, t), 1);
  xmlNodePtr select = zulxml::FindChild(zulxml::FindChild(job.Root(), "query", 0), "select", 0);
  xmlNodePtr device = job.FindChildByKey(select, "device", "serialnumb", "SIM1");
  ASSERT_NE(device, nullptr);
  xmlNodePtr par = job.FindChildByKey(device, "par", "memind", "2");
  ASSERT_NE(par, nullptr) << "the source valid before " << b;
  EXPECT_EQ(ScanDate(job.GetPropA(par, "from")), a + 3600);
  EXPECT_EQ(ScanDate(job.GetPropA(par, "to")), a + 7200);
  // Parameter 204 would be the source from b on, so it must not be asked for an earlier moment.
  EXPECT_EQ(job.FindChildByKey(device, "par", "memind", "4"), nullptr) << "valid only from " << b;
}

TEST_P(Run, WriteBackSplitsTheRepeatedHour) {
  AddParam(301, 1, 30, 3600);
  AddParam(302, 1, 31, 0);
  SheetBuilder s;
  // NROW=5 covers rows 3 to 7, with the value in column 3 and its date in column 4.
  s.Comment(3, 3, "WRITEOID=301 NROW=5");
  s.Put(3, 3, Variant::R8(10)).Put(3, 4, Ole(2014, 10, 26, 3));
  s.Put(4, 3, Variant::R8(10)).Put(4, 4, Ole(2025, 10, 26, 3));  // an autumn of this decade
  s.Put(5, 3, Variant::R8(7)).Put(5, 4, Ole(2014, 10, 26, 4));
  // The empty value stops the link before its five rows are used up, so the 99 in row 7 is never
  // written.
  s.Put(6, 4, Ole(2014, 10, 26, 5));  // no value: the link ends
  s.Put(7, 3, Variant::R8(99)).Put(7, 4, Ole(2014, 10, 26, 6));
  s.Comment(3, 6, "WRITEOID=302");
  s.Put(3, 6, Variant::R8(10)).Put(3, 7, Ole(2014, 10, 26, 3));
  // A text where a number is expected is logged with its cell, column 6 and row 4 being F4, and
  // leaves no row in the archive.
  s.Put(4, 6, Variant::Str("n/a")).Put(4, 7, Ole(2014, 10, 26, 4));
  s.Comment(3, 9, "WRITEOID=301 NROW=2");
  s.Put(3, 9, Variant::R8(1)).Put(3, 10, Ole(1970, 1, 1, 12));  // too early: the link ends
  vsheet::TestBook book;
  book.sheets.push_back(s.sheet);
  StoreTemplate(14, book);

  // A web request writes nothing.
  Args().cgi = true;
  // The result is 1 although the values are held back; the log line below is what tells of it.
  EXPECT_EQ(Generate(14, "", ""), 1) << KalvorLog();
  EXPECT_TRUE(Archive(301).empty());
  EXPECT_NE(KalvorLog().find("Write-back links are not written for a web request"), std::string::npos);

  // Clears the web-request flag, so the same template now writes its values.
  ResetRun();
  EXPECT_EQ(Generate(14, "", ""), 1) << KalvorLog();
  const int64_t m = Local(2014, 10, 26, 3);
  const int64_t m25 = Local(2025, 10, 26, 3);
  // The 10 at 03:00 is shared out as 5 at m - 3600 and 5 at m, which keeps the sum. The 7 at 04:00
  // is not in the repeated hour and goes in whole at m + 3600.
  EXPECT_EQ(Archive(301), (std::vector<std::pair<int64_t, double>>{
                              {m - 3600, 5}, {m, 5}, {m + 3600, 7}, {m25 - 3600, 5}, {m25, 5}}))
      << "the clock's repeated hour of each year, from the zone's rules";
  // The same 10 at the same clock time stays in one piece here, because parameter 302 has period
  // 0.
  EXPECT_EQ(Archive(302), (std::vector<std::pair<int64_t, double>>{{m, 10}})) << "not periodic: never split";
  EXPECT_NE(KalvorLog().find("  ?  Write2Volmora(): value error in F4"), std::string::npos) << KalvorLog();
  auto attr = Query(data_, "SELECT Attr FROM Trend WHERE ObjId=302");
  ASSERT_EQ(attr.size(), 1u);
  EXPECT_EQ(attr[0][0], "3");
}

// An office whose program does not start.
class NotStarted : public vsheet::TestWorkbook {
 public:
  bool Started() const override { return false; }
};
// An office that cannot save.
class CannotSave : public vsheet::TestWorkbook {
 public:
  // Everything but Save is inherited, so the fill and the page work as usual and this one step
  // fails.
  void Save() override { throw vsheet::SpreadsheetError("disk full"); }
};

TEST_P(Run, TheOfficeModeChoosesTheOfficeAndAFailedStartFailsTheRun) {
  vsheet::TestBook book;
  book.sheets.push_back(SheetBuilder().Put(1, 1, Variant::R8(1)).sheet);
  StoreTemplate(15, book);
  // In tried, 1 is a request for Calc and 0 for the other office. With no setting or mode 0 Calc
  // comes first and the other is the fallback; mode 1 asks for the other alone, mode 2 for Calc
  // alone, and 7 for neither.
  struct Case {
    int mode;  // -1: no setting
    bool calc_starts;
    std::vector<uint32_t> tried;
    int result;
  } cases[] = {
      {-1, true, {1}, 1},    {-1, false, {1, 0}, kOfficeFailed}, {0, false, {1, 0}, kOfficeFailed},
      {1, true, {0}, kOfficeFailed}, {2, false, {1}, kOfficeFailed}, {2, true, {1}, 1},
      {7, true, {}, kOfficeFailed},
  };
  for (const Case& c : cases) {
    ResetRun();
    if (c.mode >= 0) {
      ASSERT_GT(MyRegCrKey(0, "CONFIG%OfficeMode", 3, &c.mode), 0);
    } else {
      MyRegNode node = MyRegCrKey(0, "CONFIG", 3, &c.mode);
      // The setting outlives ResetRun, so the case without one has to delete it. The key is made
      // first so that there is a node to delete.
      MyRegDelKey(MyRegCrKey(node, "OfficeMode", 3, &c.mode), 0);
    }
    std::vector<uint32_t> tried;
    // The factory refers to variables of this turn of the loop; the ResetRun of the next turn, or
    // of TearDown, replaces it before it could be called again.
    SetOfficeFactory([&](uint32_t use_calc) -> std::unique_ptr<vsheet::Spreadsheet> {
      tried.push_back(use_calc);
      // The other office fails in every case, so a run succeeds only where Calc is asked for and
      // starts.
      if (use_calc == 0) throw vauto::ComError(0x800401F3, "Invalid class string");
      if (!c.calc_starts) return std::make_unique<NotStarted>();
      return std::make_unique<vsheet::TestWorkbook>();
    });
    const std::string xls = Home() + "/out/mode.xls";
    EXPECT_EQ(Generate(15, xls, ""), c.result) << c.mode << " " << c.calc_starts << "\n" << KalvorLog();
    EXPECT_EQ(tried, c.tried) << c.mode;
    // The cases share one path. The first writes the file and the second expects none, so a failed
    // run must not leave an earlier copy behind.
    EXPECT_EQ(Exists(xls), c.result == 1);
  }
  EXPECT_NE(KalvorLog().find("  !  Error while start xOffice"), std::string::npos);
  EXPECT_NE(KalvorLog().find("  ?  Excel: Invalid class string"), std::string::npos) << KalvorLog();
  EXPECT_EQ(FilesLike(Home() + "/Patterns", "KLV"), 0);
}

TEST_P(Run, AWorkbookThatCannotBeSavedGivesNoCopy) {
  vsheet::TestBook book;
  book.sheets.push_back(SheetBuilder().Put(1, 1, Variant::R8(1)).sheet);
  StoreTemplate(16, book);
  SetOfficeFactory([](uint32_t) { return std::make_unique<CannotSave>(); });
  const std::string xls = Home() + "/out/unsaved.xls";
  // A failed save has its own code and does not stop the page, which is written all the same.
  EXPECT_EQ(Generate(16, xls, Home() + "/out/unsaved.htm"), kSaveFailed);
  EXPECT_FALSE(Exists(xls));
  EXPECT_TRUE(Exists(Home() + "/out/unsaved.htm"));
  // The save error is logged three times in the one run.
  EXPECT_EQ(Count("Error while oBook.Save() - disk full"), 3);
}

TEST_P(Run, AFinishedReportIsSavedWithoutFillAndProtected) {
  SheetBuilder s;
  // The link names marker DT1, which this sheet does not define. That does no harm, because a
  // report stored as type 2 is not filled.
  s.Comment(3, 2, "OID=1 NAME=\"E\" SN=SIM1 MEMIND=2 PERIOD=3600 FROM=DT1:0 TO=DT1:1 VIEW=1");
  s.Put(3, 2, Variant::Str("as stored"));
  vsheet::TestBook book;
  book.sheets.push_back(s.sheet);
  StoreTemplate(17, book, 2);
  Args().password = "pw";
  const std::string xls = Home() + "/out/paper.xls";
  // The sheets carry another password than the export's, so the page cannot be made.
  EXPECT_EQ(Generate(17, xls, Home() + "/out/paper.htm"), kOfficeFailed);
  // The copy is written before the page is tried, so it is there even though the run ends with a
  // failure code.
  vsheet::TestBook copy = Load(xls);
  EXPECT_EQ(copy.sheets.at(0).cells.at({3, 2}).value, Variant::Str("as stored"));
  EXPECT_TRUE(copy.sheets.at(0).is_protected);
  EXPECT_EQ(copy.sheets.at(0).password, "pw");
  EXPECT_FALSE(Exists(Home() + "/out/paper.htm"));
}

TEST(OutputPaths, MarkerLabelsAndCharactersOfTheFileName) {
  // This test works without the fixture, so it brings its own home for the folders that are made.
  testing_support::TempHome home;
  const std::string d = home.Path();
  std::vector<dtrec> markers(2);
  markers[0].Number = 1;
  markers[0].Label = "01.03.2015";
  markers[1].Number = 2;
  // The slashes and the colon of this label become '_' in the file name, giving "a_.._b_c", so a
  // label cannot lead the path into another folder.
  markers[1].Label = "a/../b:c";
  // A marker that is not in the list expands to nothing, so "$DT3" leaves just the space before
  // it. Folder names keep ':' and ';' and lose '$', while the file name has a wider set replaced,
  // even in its extension.
  struct Case {
    std::string path, expanded;
  } cases[] = {
      {d + "/Reports/Sales $DT1.xls", d + "/Reports/Sales 01.03.2015.xls"},
      {d + "/Reports/Sales $DT3.xls", d + "/Reports/Sales .xls"},
      {d + "/Reports/$DT1 $DT1.xls", d + "/Reports/01.03.2015 01.03.2015.xls"},
      {d + "/a$b/x.xls", d + "/a_b/x.xls"},
      {d + "/f:o;o/na:me'!@%^&;\".x%ls", d + "/f:o;o/na_me________.x_ls"},
      {d + "/R/$DT2.xls", d + "/R/a_.._b_c.xls"},
  };
  for (const Case& c : cases) {
    std::string out = ExpandOutPath(c.path, markers);
    EXPECT_EQ(out, c.expanded) << c.path;
    // Expanding a path also creates its folder, so the report can be written there without a
    // further step.
    EXPECT_TRUE(Exists(out.substr(0, out.rfind('/')))) << "the folder is made: " << out;
  }
}

}  // namespace
}  // namespace kalvor::test
