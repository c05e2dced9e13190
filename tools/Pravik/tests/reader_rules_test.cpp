// The meter reader's own rules as tables, without a database: the command line's keys, the left
// panel's lines, the column width of the coverage grid, the request items of a smart read, the
// message types of the link, and the protocol file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"
#include "tools/Pravik/coverage_grid.h"
#include "tools/Pravik/keys.h"
#include "tools/Pravik/meter_reader.h"

namespace pravik {
namespace {

using testing_support::Local;
using testing_support::ZoneGuard;

// Each row gives the arguments and the keys expected from them; nullopt means that the key stays
// unset. One argument may hold several keys, as "dev=7 lp=2" does, and small letters are read too.
// A number that cannot be read is not the same as a missing key: "LP=x" gives 1. For AUTORUN the
// texts 1, true and Yes switch it on, while 0, on and the bare word leave it off.
TEST(ReaderKeys, EachKeyAndTheBooleanTexts) {
  struct Case {
    QStringList args;
    std::optional<int> dev, lp;
    std::optional<int64_t> handle;
    bool autorun;
  } cases[] = {
      {{QStringLiteral("DEV=12")}, 12, std::nullopt, std::nullopt, false},
      {{QStringLiteral("DEV=3"), QStringLiteral("LP=3")}, 3, 3, std::nullopt, false},
      {{QStringLiteral("dev=7 lp=2")}, 7, 2, std::nullopt, false},
      {{QStringLiteral("LP=x")}, std::nullopt, 1, std::nullopt, false},
      {{QStringLiteral("HANDLE=123456")}, std::nullopt, std::nullopt, 123456, false},
      {{QStringLiteral("AUTORUN=1")}, std::nullopt, std::nullopt, std::nullopt, true},
      {{QStringLiteral("AUTORUN=true")}, std::nullopt, std::nullopt, std::nullopt, true},
      {{QStringLiteral("AUTORUN=Yes")}, std::nullopt, std::nullopt, std::nullopt, true},
      {{QStringLiteral("AUTORUN=0")}, std::nullopt, std::nullopt, std::nullopt, false},
      {{QStringLiteral("AUTORUN=on")}, std::nullopt, std::nullopt, std::nullopt, false},
      {{QStringLiteral("AUTORUN")}, std::nullopt, std::nullopt, std::nullopt, false},
      {{}, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Keys k = ParseKeys(c.args);
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(k.dev, c.dev) << what;
    EXPECT_EQ(k.lp, c.lp) << what;
    EXPECT_EQ(k.handle, c.handle) << what;
    EXPECT_EQ(k.autorun, c.autorun) << what;
  }
}

// A carriage return and a line feed each end a line of their own, so "a\r\nb" gives three lines
// with an empty one in the middle. A break at the start gives an empty first line, but a break at
// the end adds nothing: "x\n" is just "x".
TEST(ReaderPanels, TextIsCutIntoLinesAtEveryBreak) {
  struct Case {
    QString text;
    QStringList lines;
  } cases[] = {
      {QStringLiteral("a\r\nb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
      {QStringLiteral("one line"), {QStringLiteral("one line")}},
      {QStringLiteral("x\n"), {QStringLiteral("x")}},
      {QStringLiteral("\rx\ry"), {QString(), QStringLiteral("x"), QStringLiteral("y")}},
  };
  for (const Case& c : cases) {
    // A new reader for each row, so Events() holds the lines of this text alone.
    MeterReader reader(Keys{});
    reader.Add2Memo(c.text);
    EXPECT_EQ(reader.Events(), c.lines) << c.text.toStdString();
  }
}

// A grid row without cells, enough for WidthOf; the smart read test fills the cells itself. The
// period is either a small code or a length in seconds, such as 1800.
GridRow Row(int memind, int period) {
  GridRow r;
  r.objid = static_cast<uint32_t>(100 + memind);
  r.memind = memind;
  r.period = period;
  r.name = QStringLiteral("p%1").arg(memind);
  return r;
}

// The small period codes must not be taken for seconds: 5 next to 1800 gives a column of 1800, and
// 1, 2, 3 and 7 together give a day. A grid without rows also falls back to 86400.
TEST(ReaderGrid, TheColumnIsTheShortestPeriod) {
  struct Case {
    std::vector<int> periods;
    uint32_t width;
  } cases[] = {
      {{1800, 3600, 1}, 1800}, {{1, 2, 3, 7}, 86400}, {{3600}, 3600}, {{86400, 172800}, 86400}, {{5, 1800}, 1800},
      {{}, 86400},
  };
  for (const Case& c : cases) {
    std::vector<GridRow> rows;
    for (int p : c.periods) rows.push_back(Row(static_cast<int>(rows.size()) + 1, p));
    EXPECT_EQ(CoverageGrid::WidthOf(rows), c.width) << c.periods.size();
  }
}

// Empty columns are grouped by the parameter's own period, not by the column width. With a period
// of 3600, the empty half-hours 4 and 5 both lie in the hour from day + 7200 and give one item,
// and column 9 gives the hour from day + 14400. The number after the comma is the row's memind,
// here 2.
TEST(ReaderGrid, ASmartReadAsksForEachEmptyIntervalOnce) {
  ZoneGuard zone(testing_support::kZoneMsk);
  const auto day = static_cast<uint32_t>(Local(2024, 3, 5));  // the grid's start, half-hour columns
  // This lies 95460 seconds after the start, in column 53 counted from 0. Columns 56, 57 and 95
  // start later, so leaving them empty asks for nothing. In the row with period 1 the second day
  // holds this moment, so only the first day is asked for.
  const uint32_t now = day + 86400 + 5 * 1800 + 60;             // the next day, in its sixth half-hour
  // Builds the cells of a row: 1 is stored, and the columns listed become 0, empty.
  auto all_but = [](std::vector<int> empty) {
    std::vector<int> cells(96, 1);
    for (int c : empty) cells[static_cast<size_t>(c)] = 0;
    return cells;
  };
  struct Case {
    const char* what;
    int period;
    std::vector<int> cells;
    QStringList items;
  } cases[] = {
      {"two empty columns inside one hour: one item", 3600, all_but({4, 5, 9}),
       {QStringLiteral("JOB=%1,2").arg(day + 2 * 3600), QStringLiteral("JOB=%1,2").arg(day + 4 * 3600)}},
      {"two empty half-hours: two items", 1800, all_but({0, 1}),
       {QStringLiteral("JOB=%1,2").arg(day), QStringLiteral("JOB=%1,2").arg(day + 1800)}},
      {"nothing stored (no statistics): every interval before the current one", 1, std::vector<int>(96, 0),
       {QStringLiteral("JOB=%1,2").arg(day)}},
      {"the current interval is never asked for", 1800, all_but({56, 57, 95}), {}},
      {"everything stored", 3600, std::vector<int>(96, 1), {}},
  };
  for (const Case& c : cases) {
    GridRow row = Row(2, c.period);
    row.cells = c.cells;
    CoverageGrid grid;
    // Two days of half-hours make 172800 / 1800 = 96 columns, which must match the 96 cells built
    // by hand above.
    grid.Set({row}, day, day + 2 * 86400, 1800);
    ASSERT_EQ(grid.Columns(), 96);
    // The item "JOB=0,0" leads the list in every case, even when nothing is missing.
    EXPECT_EQ(grid.SmartItems(now), QStringList{QStringLiteral("JOB=0,0")} + c.items) << c.what;
  }
}

// Handle sorts a message by its type into the events, the report or neither, and returns false
// only for 100 and 101 here, the two ends of a request. Both also set state 2, as
// "PORTCONNECTED=1" does. Types 0, 100 and 101 get the prefix "!: " and type 1 gets "?: ". Type 4
// appears only with debug on, and the unknown type 55 leaves no trace.
TEST(ReaderMessages, EachTypeHasItsPlace) {
  testing_support::TempHome home;
  vgui::testkit::ScriptedPrompter prompter;
  struct Case {
    int type;
    const char* text;
    bool debug;
    QStringList events;
    QStringList report;
    int state;
    bool go_on;
  } cases[] = {
      {0, "line down", false, {QStringLiteral("!: line down")}, {}, 0, true},
      {1, "slow answer", false, {QStringLiteral("?: slow answer")}, {}, 0, true},
      {2, "info", false, {QStringLiteral("info")}, {}, 0, true},
      {3, "device says", false, {QStringLiteral("device says")}, {}, 0, true},
      {5, "status", false, {QStringLiteral("status")}, {}, 0, true},
      {4, "TX 01 02", false, {}, {}, 0, true},
      {4, "TX 01 02", true, {QStringLiteral("TX 01 02")}, {}, 0, true},
      {6, "PORTCONNECTED=1", false, {}, {}, 2, true},
      {6, "xxPORTCONNECTED=1", false, {}, {}, 0, true},  // read at the 15th character: 'D'
      {6, "PORTCONNECTED=7", false, {}, {}, 0, true},
      {100, "request done: 2 values", false, {QStringLiteral("!: request done: 2 values")}, {}, 2, false},
      {101, "request failed: no answer", false, {QStringLiteral("!: request failed: no answer")}, {}, 2, false},
      {102, "A+ MemInd=1 v=5", false, {}, {QStringLiteral("A+ MemInd=1 v=5")}, 0, true},
      {55, "other", false, {}, {}, 0, true},
  };
  for (const Case& c : cases) {
    // State and panels carry over between messages, so each row starts with a new reader in state
    // 0.
    MeterReader reader(Keys{});
    reader.SetDebug(c.debug);
    EXPECT_EQ(reader.Handle(c.type, QString::fromUtf8(c.text)), c.go_on) << c.type << " " << c.text;
    EXPECT_EQ(reader.Events(), c.events) << c.type << " " << c.text;
    EXPECT_EQ(reader.Report(), c.report) << c.type << " " << c.text;
    EXPECT_EQ(reader.State(), c.state) << c.type << " " << c.text;
  }
  // No row, not even a failed request, may open a box; the failure is told in the panel and the
  // log.
  EXPECT_TRUE(prompter.Calls().empty());
  // A failed request is also in the operator log, tagged with the device.
  std::string log = testing_support::ReadFile(home.Path() + "/Logs/volmora.log");
  // The reader has no DEV key and was never started, so the tag carries device 0.
  EXPECT_NE(log.find("Kivarp(0): request failed: no answer"), std::string::npos) << log;
}

// The same moment is passed to the file name and to the heading, so the expected text does not
// depend on the clock. The name writes the time as "14 07", the heading as "14:07".
TEST(ReaderProtocol, TheFileHoldsBothPanels) {
  testing_support::TempHome home;
  vgui::testkit::ScriptedPrompter prompter;
  MeterReader reader(Keys{});
  reader.Add2Memo(QStringLiteral("открыто\r\nчтение"));
  reader.Handle(102, QStringLiteral("A+ MemInd=1 v=5"));
  const QDateTime now(QDate(2024, 3, 5), QTime(14, 7));
  EXPECT_EQ(MeterReader::ProtocolFileName(now), QStringLiteral("Pravik_2024_03_05 14 07.txt"));
  const QString file = QString::fromStdString(home.Path()) + QStringLiteral("/") + MeterReader::ProtocolFileName(now);
  ASSERT_TRUE(reader.SaveProtocol(file, now));
  QFile f(file);
  // Opened without the text flag, so the line breaks are compared as they were written.
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Each line of a panel ends with a break, and one more break closes the panel. The empty line
  // between the two words on the left comes from "\r\n", which Add2Memo cuts twice.
  EXPECT_EQ(QString::fromUtf8(f.readAll()),
            QStringLiteral("======= Протокол работы Pravik 2024/03/05 14:07\n**** Левая панель:\nоткрыто\n\nчтение\n\n"
                           "**** Правая панель:\nA+ MemInd=1 v=5\n\n"));
  // A successful save shows no box, so the single call counted below belongs to the failed one.
  EXPECT_TRUE(prompter.Calls().empty());
  // A file that cannot be written is reported.
  const QString nowhere = QString::fromStdString(home.Path()) + QStringLiteral("/no/such/folder/p.txt");
  // The missing folders are not created: the save returns false and shows one box with the full
  // path in its title.
  EXPECT_FALSE(reader.SaveProtocol(nowhere, now));
  ASSERT_EQ(prompter.Calls().size(), 1u);
  EXPECT_EQ(prompter.Calls()[0].text, QStringLiteral("Файл не записан!"));
  EXPECT_EQ(prompter.Calls()[0].title, QStringLiteral("Запись файла \"%1\"").arg(nowhere));
}

}  // namespace
}  // namespace pravik
