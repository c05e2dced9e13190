// The completeness checker's window offscreen on both engines: the grid of a fresh installation
// (settings built from the configuration, counts of a few days with a gap), its colours and sums,
// one statement for the first screen, the selection kept across the full list, the compact
// grid, the depth from the command line, and the programs its buttons start (a stand-in records
// the name and arguments it was started with; a program that is not installed is reported).
// Screenshots of the grid in both modes go to build/shots.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include "components/app/screenshot.h"
#include "tests/support/argv_fifo.h"
#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "platform/core/volmora.h"
#include "tools/Quendal/command_line.h"
#include "tools/Quendal/grid_model.h"
#include "tools/Quendal/quendal_window.h"
#include "tools/Quendal/tests/quendal_fixture.h"

namespace quendal::testkit {
namespace {

using testing_support::ArgvFifo;
using vgui::testkit::ScriptedPrompter;

class QuendalJourney : public QuendalDbTest {
 protected:
  void SetUp() override {
    QuendalDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto now = static_cast<uint32_t>(time(nullptr));
    // Parameter 10: days 1, 3 and 4 whole, day 2 without values; parameter 40: day 1 whole.
    for (int d : {1, 3, 4}) WriteValues(10, HalfHoursOfDay(now, d));
    WriteValues(40, HalfHoursOfDay(now, 1));
    std::string fifo = QDir(DataPath()).filePath(QStringLiteral("argv.fifo")).toStdString();
    ASSERT_TRUE(fifo_.Open(fifo));
    setenv(testing_support::kArgvRecorderLog, fifo.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(testing_support::kArgvRecorderLog);
    QuendalDbTest::TearDown();
  }
  // Puts the stand-in into the data folder under a program's name.
  static void Install(const QString& program) {
    ASSERT_TRUE(QFile::link(QStringLiteral(ARGV_RECORDER), QDir(DataPath()).filePath(program)));
  }
  static QString Cell(QuendalWindow& w, int row, int column, int role = Qt::DisplayRole) {
    QVariant v = w.Model()->data(w.Model()->index(row, column), role);
    return role == Qt::ForegroundRole ? v.value<QColor>().name() : v.toString();
  }
  static void Select(QuendalWindow& w, int row, int column) {
    w.Grid()->setCurrentIndex(w.Model()->index(row, column));
  }
  // Each day header fits its column, and a line parts it from the next: the days do not run
  // together ("30 ноя29 ноя").
  static void ExpectHeadersApart(QuendalWindow& w) {
    QHeaderView* header = w.Grid()->horizontalHeader();
    const QImage image = header->grab().toImage();
    const QFont font = w.Model()->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>();
    const QFontMetrics metrics(font);
    for (int c = 0; c + 1 < w.Model()->columnCount() && header->sectionViewportPosition(c + 1) < image.width(); ++c) {
      const QString text = w.Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      EXPECT_LT(metrics.horizontalAdvance(text), header->sectionSize(c)) << text.toStdString();
      // The last pixel column of the section is its separator, as dark as the section's line.
      const int x = header->sectionViewportPosition(c + 1) - 1;
      int dark = 0;
      for (int y = 0; y < image.height(); ++y) dark += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
      EXPECT_GT(dark, image.height() / 2) << "column " << c << " at x " << x;
    }
  }
  std::string Shot(QuendalWindow& w, const char* name) {
    return vgui::SaveScreenshot(&w, QStringLiteral("%1-%2").arg(QString::fromUtf8(name), Pg() ? "pg" : "sqlite")).toStdString();
  }

  ArgvFifo fifo_;
};
VOLMORA_ON_BOTH_ENGINES(QuendalJourney);

TEST_P(QuendalJourney, AnOperatorSeesTheGapsAndStartsTheTools) {
  ScriptedPrompter prompter;
  QuendalWindow w(DataPath());
  w.resize(1100, 560);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Проверка полноты БД Volmora"));
  EXPECT_EQ(w.StatusText(), QStringLiteral("Чтение завершено"));
  EXPECT_TRUE(QFile::exists(w.SettingsFile()));
  EXPECT_TRUE(prompter.Calls().empty());
  EXPECT_EQ(w.Depth()->maximum(), 198);
  EXPECT_EQ(w.Depth()->value(), 20);
  ASSERT_EQ(w.Model()->rowCount(), 3);  // the device rows
  ASSERT_EQ(w.Model()->columnCount(), 21);
  EXPECT_FALSE(w.ActionBox()->isEnabled());
  QImage painted = w.grab().toImage();  // the first screen, painted
  EXPECT_FALSE(painted.isNull());
  EXPECT_EQ(w.Counter().Queries(), 1);
  EXPECT_EQ(w.Model()->headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("Счётчик 1"));
  const QDate today = QDate::currentDate();
  const QString month = QStringList{"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"}
                            [today.addDays(-1).month() - 1];
  EXPECT_EQ(w.Model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("%1 %2").arg(today.addDays(-1).day(), 2, 10, QLatin1Char('0')).arg(month));
  EXPECT_EQ(w.Model()->headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("Параметры без устройства"));
  ExpectHeadersApart(w);
  // Device 1: its parameters summed (parameter 11 has no value); the largest day black, the
  // others red, 0 always red.
  struct Expect {
    int row, column;
    const char* text;
    const char* colour;
  } cells[] = {
      {0, 1, "48", "#000000"}, {0, 2, "0", "#ff0000"}, {0, 3, "48", "#000000"}, {0, 5, "0", "#ff0000"},
      {1, 1, "48", "#000000"}, {1, 3, "0", "#ff0000"}, {2, 1, "0", "#ff0000"},
  };
  for (const Expect& e : cells) {
    EXPECT_EQ(Cell(w, e.row, e.column), QString::fromUtf8(e.text)) << e.row << "," << e.column;
    EXPECT_EQ(Cell(w, e.row, e.column, Qt::ForegroundRole), QString::fromUtf8(e.colour)) << e.row << "," << e.column;
  }
  EXPECT_EQ(w.Counter().Queries(), 1);
  EXPECT_FALSE(Shot(w, "quendal-devices").empty());

  // A device row: the parameter's tools stay off.
  Select(w, 0, 3);
  EXPECT_TRUE(w.ActionBox()->isEnabled());
  EXPECT_EQ(w.ActionBox()->title(), QStringLiteral("[1] Счётчик 1"));
  EXPECT_FALSE(w.QuarvisButton()->isEnabled());
  EXPECT_FALSE(w.GorvanthButton()->isEnabled());
  EXPECT_TRUE(w.PravikButton()->isEnabled());
  w.PravikButton()->click();  // not installed yet
  ASSERT_EQ(prompter.Calls().size(), 1u);
  EXPECT_TRUE(prompter.Calls()[0].text.startsWith(QStringLiteral("Программа Pravik не установлена")))
      << prompter.Calls()[0].text.toStdString();
  for (const char* p : {"Pravik", "Quarvis", "VolmoraXML"}) Install(QString::fromUtf8(p));
  w.PravikButton()->click();
  EXPECT_EQ(fifo_.NextRun(), (std::vector<std::string>{"Pravik", "DEV=1", "LP=3"}));

  // The full list keeps the selected list row; a parameter row offers every tool.
  w.FullBox()->setChecked(true);
  ASSERT_EQ(w.Model()->rowCount(), 8);
  EXPECT_EQ(w.Grid()->currentIndex().row(), 0);
  EXPECT_EQ(w.Grid()->currentIndex().column(), 3);
  Select(w, 1, 2);  // parameter 10, two days back
  EXPECT_EQ(w.ActionBox()->title(), QStringLiteral("[10] А+ 30 мин"));
  EXPECT_TRUE(w.QuarvisButton()->isEnabled());
  w.QuarvisButton()->click();
  EXPECT_EQ(fifo_.NextRun(), (std::vector<std::string>{"Quarvis", "OID=10"}));
  w.PravikButton()->click();
  EXPECT_EQ(fifo_.NextRun(), (std::vector<std::string>{"Pravik", "DEV=1", "LP=2"}));
  prompter.ClearCalls();
  w.GorvanthButton()->click();  // a program of its own: not installed here
  ASSERT_EQ(prompter.Calls().size(), 1u);
  EXPECT_TRUE(prompter.Calls()[0].text.startsWith(QStringLiteral("Программа Gorvanth не установлена")));
  Install(QStringLiteral("Gorvanth"));
  w.GorvanthButton()->click();
  const std::string day = today.addDays(-2).toString(QStringLiteral("yyyy/MM/dd")).toStdString();
  EXPECT_EQ(fifo_.NextRun(), (std::vector<std::string>{"Gorvanth", "OID=10", "DATE=" + day}));
  w.XmlDevButton()->click();
  EXPECT_EQ(fifo_.NextRun(), (std::vector<std::string>{"VolmoraXML", w.PollJobFile().toStdString()}));
  QFile job(w.PollJobFile());
  ASSERT_TRUE(job.open(QIODevice::ReadOnly));
  const QByteArray text = job.readAll();
  EXPECT_TRUE(text.contains("<query from=\"DAY2\" to=\"DAY0\" fsmart=\"1\">")) << text.toStdString();
  EXPECT_TRUE(text.contains("<par memind=\"10\" name=\"А+ 30 мин\"/>")) << text.toStdString();
  EXPECT_FALSE(text.contains("memind=\"11\"")) << text.toStdString();
  w.findChild<QPushButton*>(QStringLiteral("btVolmoraXML"))->click();
  EXPECT_EQ(fifo_.NextRun(), (std::vector<std::string>{"VolmoraXML", w.SettingsFile().toStdString()}));
  EXPECT_EQ(prompter.Calls().size(), 1u);

  // Back to the devices: the row of the selected parameter's device.
  w.FullBox()->setChecked(false);
  EXPECT_EQ(w.Grid()->currentIndex().row(), 0);
  // Compact grid, a longer depth: the counts already read stay, the added days are read.
  const int queries = w.Counter().Queries();
  w.ZipBox()->setChecked(true);
  EXPECT_EQ(w.Model()->FontSize(), 4);
  EXPECT_EQ(w.Grid()->verticalHeader()->width(), 300);
  EXPECT_EQ(w.Grid()->columnWidth(0), 30);
  EXPECT_EQ(w.Grid()->rowHeight(0), 12);
  w.Depth()->setValue(40);
  EXPECT_EQ(w.Model()->columnCount(), 41);
  w.grab();
  EXPECT_EQ(w.Counter().Queries(), queries + 1);
  EXPECT_EQ(Cell(w, 0, 3), QStringLiteral("48"));
  w.FullBox()->setChecked(true);
  ExpectHeadersApart(w);
  EXPECT_FALSE(Shot(w, "quendal-compact").empty());
  // "Обновить данные" reads the counts again.
  w.findChild<QPushButton*>(QStringLiteral("btFreshData"))->click();
  w.grab();
  EXPECT_EQ(w.Counter().Queries(), queries + 2);
}

TEST_P(QuendalJourney, TheDepthComesFromTheCommandLine) {
  const auto now = static_cast<uint32_t>(time(nullptr));
  EXPECT_EQ(DepthFromArguments({QStringLiteral("FROM=DAY30")}, now), std::optional<int>(30));
  EXPECT_EQ(DepthFromArguments({QStringLiteral("X=1"), QStringLiteral("from=DAY5")}, now), std::optional<int>(5));
  EXPECT_EQ(DepthFromArguments({QStringLiteral("FROM=")}, now), std::nullopt);
  struct Case {
    std::optional<int> asked;
    int depth;
  } cases[] = {{30, 30}, {500, 198}, {0, 1}, {std::nullopt, 20}};
  for (const Case& c : cases) {
    ScriptedPrompter prompter;
    QuendalWindow w(DataPath(), c.asked);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.Depth()->value(), c.depth);
    EXPECT_EQ(w.Model()->columnCount(), c.depth + 1);
  }
}

}  // namespace
}  // namespace quendal::testkit
