// The trend chart: thinning as a table of cases (the 1,999 and 2,000 row bounds, periodic series
// never thinned, a value 0, a flat signal), the data file (the three-line case, events adding
// times, nothing read at all), the settings document as written, the files read back; on both
// engines the events of the parameters' devices by level, the bound of 64 parameters, and the
// window drawn offscreen with two parameters and their events (a screenshot).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QXYSeries>

#include "common/xml/zulxml.h"
#include "components/app/screenshot.h"
#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/widgets/float_spin_edit.h"
#include "tools/Quarvis/chart_files.h"
#include "tools/Quarvis/chart_source.h"
#include "tools/Quarvis/chart_window.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"

namespace quarvis::testkit {
namespace {

// Tests the chart from thinning through the written files to the drawn window. The first tests use
// series made by hand, while the Chart fixture fills a database on both engines for the reading
// and window tests. Series and KeptIndices undo each other: one places values a minute apart from
// t0, the other turns times back into indices, so both must be given the same t0. Files go into a
// temporary folder for each test.
std::vector<TimeValue> Series(const std::vector<double>& values, uint32_t t0 = At(2024, 3, 5, 9)) {
  std::vector<TimeValue> rows;
  for (size_t i = 0; i < values.size(); ++i) rows.push_back({t0 + static_cast<uint32_t>(i) * 60, values[i]});
  return rows;
}

// Rows are recognised by their time and not their value, because the cases repeat values: in a
// flat signal of six fives only the time tells row 0 from row 5.
std::vector<size_t> KeptIndices(const std::vector<TimeValue>& rows, uint32_t t0 = At(2024, 3, 5, 9)) {
  std::vector<size_t> out;
  for (const TimeValue& r : rows) out.push_back((r.time - t0) / 60);
  return out;
}

TEST(ChartThinning, WhatStays) {
  const struct {
    const char* what;
    std::vector<double> values;
    // The first and last rows stay in each case. In the "within 2 %" case 101 and 101.5 also stay,
    // though less than 2 % from 100, because each is the highest so far; 100.5 between them goes.
    // In the excursion case 10.5 is 5 % above 10, and the first 10 after it is again more than 2 %
    // away.
    std::vector<size_t> kept;
  } cases[] = {
      {"zero, then the first value that differs", {0, 0, 0.001, 0.001, 0}, {0, 2, 4}},
      {"an excursion and the way back", {10, 10, 10.5, 10, 10}, {0, 2, 3, 4}},
      {"a flat signal keeps its ends", {5, 5, 5, 5, 5, 5}, {0, 5}},
      {"within 2 %", {100, 101, 100.5, 101.5, 100}, {0, 1, 3, 4}},
      {"a new low", {100, 99, 98.5}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<TimeValue> rows = Series(c.values);
    // The tolerance is a fraction, so 0.02 is 2 %. Thin works in place, on a series built anew for
    // each case.
    Thin(rows, 0.02);
    EXPECT_EQ(KeptIndices(rows), c.kept) << c.what;
  }
}

// Thinning needs all of: the option on, a period of 0 and at least 2,000 rows. A flat series then
// shrinks to its two ends, while 1,999 rows, a period of 1800 or a period of -1 leave it whole.
TEST(ChartThinning, OnlyLongSeriesOfNonPeriodicParameters) {
  const struct {
    size_t rows;
    int period;
    bool thin;
    size_t kept;
  } cases[] = {
      {1999, 0, true, 1999}, {2000, 0, true, 2}, {2000, 1800, true, 2000}, {2000, -1, true, 2000}, {2000, 0, false, 2000},
  };
  for (const auto& c : cases) {
    ChartData data;
    data.series.push_back({QStringLiteral("p"), c.period, Series(std::vector<double>(c.rows, 7.5))});
    // Set by hand because no reading takes place here; the label reports both counts.
    data.total = data.kept = static_cast<int>(c.rows);
    ChartOptions o;
    o.thin = c.thin;
    const QString label = ThinSeries(data, o);
    EXPECT_EQ(data.series[0].rows.size(), c.kept) << c.rows << " " << c.period;
    // With the option on the label appears even when nothing was dropped, as in "Выбрано 1999 из
    // 1999"; with it off it is empty.
    EXPECT_EQ(label, c.thin ? QStringLiteral("Выбрано %1 из %2").arg(c.kept).arg(c.rows) : QString());
  }
}

QStringList DataLines(const QString& folder) {
  QFile f(QDir(folder).filePath(QStringLiteral("data.csv")));
  // The marker line makes a missing file fail the comparison visibly instead of passing for an
  // empty one.
  if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<unreadable>")};
  QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
  // The line end after the last record leaves an empty piece behind it, which is not a line.
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

TEST(ChartFiles, TheDataFile) {
  QTemporaryDir dir;
  ChartData data;
  // Written times are an hour ahead of those given to At: 9:00 here is 10:00:00 in the file.
  data.series.push_back({QStringLiteral("A"), 3600, {{At(2024, 3, 5, 9), 1.5}, {At(2024, 3, 5, 10), -2}}});
  data.series.push_back({QStringLiteral("B"), 0, {{At(2024, 3, 5, 9, 30), 1e-7}}});
  ASSERT_TRUE(WriteChartFiles(dir.path(), data, {}));
  // Each line has one field per series after its time, empty where that series has no value. 1e-7
  // is written out in plain decimals, not with an exponent.
  EXPECT_EQ(DataLines(dir.path()), QStringList({"2024/03/05 10:00:00,1.5,", "2024/03/05 10:30:00,,0.0000001",
                                                "2024/03/05 11:00:00,-2,"}));
  // Events add their times; an event at a value's time adds nothing.
  data.devices.push_back({{At(2024, 3, 5, 9, 15), 3, QStringLiteral("Дверь")}, {At(2024, 3, 5, 10), 3, QString()}});
  // Writing into the same folder replaces the file: four lines are expected, not the earlier three
  // plus four more.
  ASSERT_TRUE(WriteChartFiles(dir.path(), data, {}));
  EXPECT_EQ(DataLines(dir.path()), QStringList({"2024/03/05 10:00:00,1.5,", "2024/03/05 10:15:00,,",
                                                "2024/03/05 10:30:00,,0.0000001", "2024/03/05 11:00:00,-2,"}));
  // Nothing read at all: one line at the time that means none.
  ChartData none;
  // Two series without rows still make two columns, hence the two commas in the expected line.
  none.series.resize(2);
  ASSERT_TRUE(WriteChartFiles(dir.path(), none, {}));
  // This is the largest unsigned 32-bit time, 4294967295, with the same hour added.
  EXPECT_EQ(DataLines(dir.path()), QStringList({"2106/02/07 07:28:15,,"}));
  // No folder can be created under /proc, and the failure comes back as false.
  EXPECT_FALSE(WriteChartFiles(QStringLiteral("/proc/no/such/folder"), data, {}));
}

// The text of the element at `path` ("a/b/c") below the root of the settings.
QString TextAt(vcommon::zulxml& doc, const QString& path) {
  xmlNodePtr n = doc.Root();
  // Index 0 takes the first child of each name, so a path through repeated elements such as graph
  // or data_set reads the first of them.
  for (const QString& name : path.split(QLatin1Char('/'))) n = vcommon::zulxml::FindChild(n, name.toUtf8().constData(), 0);
  if (n == nullptr) return QStringLiteral("<none>");
  char* text = vcommon::zulxml::GetContent(n);
  QString out = QString::fromUtf8(text);
  // The content is a buffer of its own that the caller must release, after the text has been
  // copied out.
  xmlFree(text);
  return out;
}

TEST(ChartFiles, TheSettingsDocument) {
  QTemporaryDir dir;
  ChartData data;
  data.series.push_back({QStringLiteral("А+ 30 мин"), 1800, {{At(2024, 3, 5, 9), 1}}});
  data.series.push_back({QStringLiteral("Мощность"), 3600, {{At(2024, 3, 5, 9), 2}}});
  data.devices.push_back({{At(2024, 3, 5, 9, 15), 3, QStringLiteral("Крышка открыта")}});
  // Each round overwrites the files of the one before, so a setting left over from another type
  // would show up here.
  for (const char* type : {"line", "column", "step"}) {
    ChartOptions o;
    o.type = QString::fromLatin1(type);
    ASSERT_TRUE(WriteChartFiles(dir.path(), data, o));
    vcommon::zulxml doc(dir.filePath(QStringLiteral("amstock_settings.xml")).toUtf8().constData(), "settings");
    SCOPED_TRACE(type);
    EXPECT_EQ(TextAt(doc, QStringLiteral("max_series")), QStringLiteral("0"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("font")), QStringLiteral("DejaVu Sans")) << "the template stays";
    EXPECT_STREQ(doc.GetPropA(vcommon::zulxml::FindChild(vcommon::zulxml::FindChild(doc.Root(), "context_menu", 0), "menu", 0),
                              "function_name"),
                 "printChart");
    EXPECT_EQ(TextAt(doc, QStringLiteral("data_sets/data_set/file_name")), QStringLiteral("data.csv"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("data_sets/data_set/csv/date_format")), QStringLiteral("YYYY/MM/DD hh:mm:ss"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("data_sets/data_set/events/event/description")), QStringLiteral("Крышка открыта"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("data_sets/data_set/events/event/date")), QStringLiteral("2024/03/05 10:15:00"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("strings/months/jan")), QStringLiteral("Янв"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("period_selector/custom_period_title")), QStringLiteral("Показано за период:"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("charts/chart/graphs/graph/type")), QString::fromLatin1(type));
    EXPECT_EQ(TextAt(doc, QStringLiteral("charts/chart/graphs/graph/color")), QStringLiteral("CC0000"));
    EXPECT_EQ(TextAt(doc, QStringLiteral("charts/chart/graphs/graph/data_sources/close")), QStringLiteral("c0"));
    const bool line = o.type == QLatin1String("line");
    EXPECT_EQ(TextAt(doc, QStringLiteral("charts/chart/graphs/graph/smoothed")), line ? "true" : "false");
    EXPECT_EQ(TextAt(doc, QStringLiteral("charts/chart/graphs/graph/bullet")), line ? "round_outline" : "none");
    EXPECT_EQ(TextAt(doc, QStringLiteral("charts/chart/graphs/graph/bullet_size")), line ? "4" : "<none>");
    // Read back as the window draws it.
    QString error;
    // Only the settings path is given, yet the points come back as well, so the reader has to find
    // data.csv on its own.
    auto description = ReadChart(dir.filePath(QStringLiteral("amstock_settings.xml")), &error);
    ASSERT_TRUE(description.has_value()) << error.toStdString();
    ASSERT_EQ(description->graphs.size(), 2u);
    EXPECT_EQ(description->graphs[1].title, QStringLiteral("Мощность"));
    EXPECT_EQ(description->graphs[1].color, QColor(0x00, 0xCC, 0x00));
    EXPECT_EQ(description->graphs[1].column, QStringLiteral("c1"));
    ASSERT_EQ(description->graphs[1].points.size(), 1u);
    EXPECT_EQ(description->graphs[1].points[0].value, 2);
    // The local time in the file must return to the original instant. The widening to qint64 comes
    // before the multiplication, as the seconds times 1000 do not fit into 32 bits.
    EXPECT_EQ(description->graphs[1].points[0].ms, qint64{At(2024, 3, 5, 9)} * 1000);
    EXPECT_EQ(description->graphs[0].smoothed, line);
    ASSERT_EQ(description->events.size(), 1u);
    // An event is marked with its level as a letter.
    EXPECT_EQ(description->events[0].letter, QStringLiteral("3"));
    ASSERT_EQ(description->periods.size(), 5u);
    EXPECT_EQ(description->periods[4].type, QStringLiteral("MAX"));
    EXPECT_TRUE(description->periods[4].selected);
  }
  // Index 6 still has a colour of its own, while 7 and 63 share one. 63 is the last index possible
  // with 64 charted parameters.
  EXPECT_EQ(GraphColour(6), QStringLiteral("CCCC00"));
  EXPECT_EQ(GraphColour(7), QStringLiteral("CCCCCC"));
  EXPECT_EQ(GraphColour(63), QStringLiteral("CCCCCC"));
}

TEST(ChartFiles, ADataFileBeyondItsBoundsIsRefused) {
  QTemporaryDir dir;
  ChartData data;
  data.series.push_back({QStringLiteral("A"), 0, {{At(2024, 3, 5, 9), 1}}});
  ASSERT_TRUE(WriteChartFiles(dir.path(), data, {}));
  QFile f(dir.filePath(QStringLiteral("data.csv")));
  // The settings stay as written and only the data file is replaced, so the refusal can come only
  // from the data.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // A single value of 70 * 1024 = 71,680 digits makes the line too long.
  f.write("2024/03/05 10:00:00," + QByteArray(70 * 1024, '1') + "\r\n");
  // Closing flushes the bytes to disk before ReadChart opens the file.
  f.close();
  QString error;
  EXPECT_FALSE(ReadChart(dir.filePath(QStringLiteral("amstock_settings.xml")), &error).has_value());
  EXPECT_TRUE(error.contains(QStringLiteral("larger"))) << error.toStdString();
}

// One day of data for two parameters of the same device, each with 24 hourly values, plus events
// of that device and of a foreign one.
class Chart : public QuarvisDbTest {
 protected:
  void SetUp() override {
    QuarvisDbTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so this one has to stop
    // by itself before storing into a database that may not be there.
    if (HasFatalFailure()) return;
    for (int h = 0; h < 24; ++h) {
      Store(10, day + static_cast<uint32_t>(h) * 3600, 10 + (h % 7));
      // The half hour's shift keeps the two parameters from sharing a time, which gives 48
      // distinct times in all.
      Store(40, day + static_cast<uint32_t>(h) * 3600 + 1800, 5 + (h % 5) * 0.5);
    }
    // At 5:10 into the day no value exists, so this event adds a time of its own to the data file.
    Event(1, day + 5 * 3600 + 600, 1, "Связь восстановлена");
    Event(1, day + 9 * 3600, 2, "Коррекция времени");
    Event(1, day + 14 * 3600, 3, "Крышка открыта");  // at a value's time
    // Neither listed parameter belongs to device 2, so this event must not turn up, although its
    // level is one that is shown.
    Event(2, day + 15 * 3600, 3, "Чужое устройство");
    listed = {Listed(10, "А+ 30 мин", day, day + 86400, {.period = 1800}),
              Listed(40, "Мощность", day, day + 86400, {.period = 3600})};
  }
  // 23:00 here is midnight of 5 March in written times, so the span of 86400 seconds covers one
  // written day.
  const uint32_t day = At(2024, 3, 4, 23);
  std::vector<objinf> listed;
};
VOLMORA_ON_BOTH_ENGINES(Chart);

TEST_P(Chart, EventsOfTheParametersDevicesByLevel) {
  const struct {
    bool level1, level2;
    // Level 3 is read whatever the options say; each option adds its own level to it.
    std::vector<int> levels;
  } cases[] = {{false, false, {3}}, {true, false, {1, 3}}, {false, true, {2, 3}}, {true, true, {1, 2, 3}}};
  for (const auto& c : cases) {
    ChartOptions o;
    o.level1 = c.level1;
    o.level2 = c.level2;
    ArchiveConnections archive;
    ChartData data = ReadChartData(listed, o, archive);
    ASSERT_EQ(data.devices.size(), 1u) << "both parameters read from one device";
    std::vector<int> levels;
    for (const ChartEvent& e : data.devices[0]) levels.push_back(e.level);
    EXPECT_EQ(levels, c.levels);
    // The total counts values and not events, so it stays at 24 + 24 for each choice of levels.
    EXPECT_EQ(data.total, 48);
  }
  // 70 listed: 64 charted.
  std::vector<objinf> many(70, listed[0]);
  ArchiveConnections archive;
  EXPECT_EQ(ReadChartData(many, {}, archive).series.size(), 64u);
}

TEST_P(Chart, TheWindowDrawsTwoParametersAndTheirEvents) {
  // Catches the messages the window would put to a user, so that an error is recorded for the
  // check below instead of waiting for an answer.
  vgui::testkit::ScriptedPrompter prompter;
  QTemporaryDir dir;
  ChartWindow window;
  EXPECT_EQ(window.Percent()->Value(), 2);
  // The level and the type are chosen before the chart is set, so the first build already uses
  // them.
  window.Level1()->setChecked(true);
  window.Types()->button(0)->setChecked(true);  // line
  window.SetChart(listed, QStringLiteral("Volmora"), dir.path());
  window.resize(1000, 640);
  window.show();  // the activation rebuilds
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(prompter.Calls().empty()) << prompter.Calls()[0].text.toStdString();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Volmora DB player"));
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("amstock_settings.xml"))));
  // The 48 values each have a time of their own. The level 1 event at 5:10 adds one, while the
  // level 3 event falls on a value at 14:00; level 2 is not ticked.
  EXPECT_EQ(DataLines(dir.path()).size(), 48 + 1) << "the level 1 event adds a time";
  EXPECT_EQ(window.Kept()->text(), QStringLiteral("Выбрано 48 из 48"));
  QChart* chart = window.View()->chart();
  ASSERT_NE(chart, nullptr);
  QStringList names;
  for (QAbstractSeries* s : chart->series()) names << s->name();
  // The graphs come first and the events follow as one series per level. Level 2 is missing
  // because its box was not ticked.
  EXPECT_EQ(names, QStringList({"А+ 30 мин", "Мощность", "События 1", "События 3"}));
  auto* first = qobject_cast<QXYSeries*>(chart->series()[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->count(), 24);
  EXPECT_EQ(first->color(), QColor(0xCC, 0x00, 0x00));
  EXPECT_TRUE(first->pointsVisible()) << "round bullets";
  vgui::SaveScreenshot(&window, QStringLiteral("quarvis-chart-%1").arg(Pg() ? "pg" : "sqlite"));

  // A choice waits for "Обновить"; then steps, and the zoom to the last hour.
  window.Types()->button(2)->click();
  // The click only marks the choice as pending; the chart changes with the refresh, which also
  // clears the mark.
  EXPECT_TRUE(window.Marked());
  window.RefreshButton()->click();
  EXPECT_FALSE(window.Marked());
  EXPECT_EQ(window.Description().graphs[0].type, QStringLiteral("step"));
  // The series is fetched anew from the view, because the refresh has rebuilt the chart since
  // `first` was taken.
  auto* steps = qobject_cast<QXYSeries*>(window.View()->chart()->series()[0]);
  ASSERT_NE(steps, nullptr);
  // Each of the 23 gaps between 24 values gains a point that carries the old value to the next
  // time: 24 + 23 = 47.
  EXPECT_EQ(steps->count(), 47) << "each value held until the next";
  window.Zoom(0);
  window.Zoom(4);
}

}  // namespace
}  // namespace quarvis::testkit
