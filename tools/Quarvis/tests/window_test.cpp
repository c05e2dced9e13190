// The trend viewer's window offscreen on both engines, as an operator uses it: the start with its
// settings and keys, picks from the tree with the list rows they add and the values they show,
// the bad picks (a parameter the configuration does not know, one without values, a server that
// cannot be reached) after which the window goes on working, the count of the values that comes
// from the background, the popup's base parameters, the programs it starts (a stand-in in the data
// folder records its arguments), the recalculation in the background, removal, the end of the
// list, the column scaling, the value column as wide as its widest value, the exports, the pivot
// and the chart. Screenshots of the main window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "components/app/screenshot.h"
#include "components/data/unit_routines.h"
#include "components/print/print_document.h"
#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tree/tvolmora_view.h"
#include "components/widgets/format_settings.h"
#include "platform/core/volmora.h"
#include "report_generator/spreadsheet/test_workbook.h"
#include "tests/support/argv_fifo.h"
#include "tools/Quarvis/chart_window.h"
#include "tools/Quarvis/main_window.h"
#include "tools/Quarvis/parameter_pick.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/value_model.h"

namespace quarvis::testkit {
namespace {

using vgui::testkit::ScriptedPrompter;

class Window : public QuarvisDbTest {
 protected:
  void SetUp() override {
    QuarvisDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string fifo = Home() + "/argv.fifo";
    ASSERT_TRUE(fifo_.Open(fifo));
    setenv(testing_support::kArgvRecorderLog, fifo.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(testing_support::kArgvRecorderLog);
    QuarvisDbTest::TearDown();
  }
  // Puts the stand-in (tests/support) into the data folder under a program's name.
  void StandIn(const QString& program) {
    ASSERT_TRUE(QFile::link(QStringLiteral(ARGV_RECORDER), QDir(QString::fromStdString(Home())).filePath(program)));
  }
  // The program's name and arguments of the stand-in's next run, waiting for it.
  std::vector<std::string> Recorded() { return fifo_.NextRun(); }
  // Whether `done` comes true within a minute, the events running meanwhile.
  static bool Soon(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }
  static QStringList Row(QTreeWidget* view, int row) {
    QStringList texts;
    QTreeWidgetItem* item = view->topLevelItem(row);
    for (int c = 0; item != nullptr && c < item->columnCount(); ++c) texts << item->text(c);
    return texts;
  }
  static QStringList Shown(MainWindow& w, int row) {
    QStringList texts;
    for (int c = 0; c < w.Model()->columnCount(); ++c) texts << w.Model()->data(w.Model()->index(row, c), Qt::DisplayRole).toString();
    return texts;
  }
  void SetSpan(MainWindow& w, uint32_t from, uint32_t to) {
    w.From()->setDateTime(QDateTime::fromSecsSinceEpoch(from));
    w.To()->setDateTime(QDateTime::fromSecsSinceEpoch(to));
  }
  const uint32_t day = At(2024, 3, 4, 23);  // 5 March 2024, local
  testing_support::ArgvFifo fifo_;
};
VOLMORA_ON_BOTH_ENGINES(Window);

TEST_P(Window, PicksTheListAndTheValues) {
  for (int h = 3; h < 24; ++h) Store(40, day + static_cast<uint32_t>(h) * 3600, h * 1.5);
  ScriptedPrompter prompter;
  MainWindow w(StartKeys{});
  ASSERT_TRUE(w.Start());
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Volmora DB Viewer"));
  EXPECT_EQ(w.Depth()->currentText(), QStringLiteral("1 мес"));
  EXPECT_TRUE(w.NoInfo()->isChecked());
  EXPECT_FALSE(w.PollButton()->isEnabled());
  w.resize(1100, 720);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  SetSpan(w, day, day + 86400);

  // An hourly parameter: three gap rows, then its values.
  w.Pick(40, QStringLiteral("из дерева"), QString());
  EXPECT_TRUE(prompter.Calls().empty());
  const QLocale locale = QLocale::system();
  // The count comes from the background.
  EXPECT_EQ(Row(w.ParameterView(), 0)[5], QStringLiteral("-1"));
  EXPECT_TRUE(Soon([&] { return Row(w.ParameterView(), 0)[5] == QStringLiteral("21"); }));
  EXPECT_EQ(w.Parameters()[0].RowCount, 21);
  EXPECT_EQ(Row(w.ParameterView(), 0),
            QStringList({"[40]Мощность", "", "кВт", locale.toString(w.From()->dateTime(), QLocale::ShortFormat),
                         locale.toString(w.To()->dateTime(), QLocale::ShortFormat), "21"}));
  EXPECT_EQ(w.Model()->rowCount(), 24);
  EXPECT_EQ(Shown(w, 0), QStringList({"00:00:00  05мар24", "", "?P", ""}));
  EXPECT_EQ(Shown(w, 3), QStringList({"03:00:00  05мар24", "4.5", "O", "08:00:00  01апр24"}));
  EXPECT_EQ(w.Model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Внесено в БД:"));

  // The end of the list, and the columns scaled to their texts.
  w.ToEnd();
  EXPECT_EQ(w.Model()->rowCount(), 24);
  EXPECT_EQ(Shown(w, 23)[0], QStringLiteral("23:00:00  05мар24"));
  w.ScaleColumns();
  double total = 0;
  for (double s : w.Shares()) total += s;
  EXPECT_NEAR(total, 1, 1e-9);
  EXPECT_GT(w.Shares()[0], w.Shares()[1]) << "the time texts are the longest";
  w.ValueList()->scrollToTop();
  vgui::SaveScreenshot(&w, QStringLiteral("quarvis-main-%1").arg(Pg() ? "pg" : "sqlite"));

  // Bad picks: the window says why and goes on.
  w.Pick(999, QStringLiteral("Нет такого"), QString());
  ASSERT_EQ(prompter.Calls().size(), 1u);
  EXPECT_EQ(prompter.Calls()[0].text, QStringLiteral("Параметр ObjId=999 отсутствует в конфигурации!"));
  EXPECT_EQ(Row(w.ParameterView(), 1)[0], QStringLiteral("[999]Нет такого"));
  EXPECT_EQ(w.Model()->rowCount(), 0);
  w.Pick(32, QStringLiteral("Ток"), QString());
  EXPECT_EQ(prompter.Calls().size(), 1u);
  EXPECT_TRUE(Soon([&] { return Row(w.ParameterView(), 2)[5] == QStringLiteral("0"); }));
  EXPECT_EQ(w.Model()->rowCount(), 0) << "no values";
  EXPECT_EQ(Row(w.ParameterView(), 1)[5], QStringLiteral("-1")) << "a parameter the configuration does not know";
  w.Pick(10, QStringLiteral("А+"), QStringLiteral("NOSUCHSERVER"));
  ASSERT_EQ(prompter.Calls().size(), 2u);
  EXPECT_TRUE(prompter.Calls()[1].text.contains(QStringLiteral("NOSUCHSERVER"))) << prompter.Calls()[1].text.toStdString();
  EXPECT_EQ(w.ParameterView()->topLevelItemCount(), 3) << "nothing listed";
  w.Pick(40, QStringLiteral("Мощность"), QString());
  EXPECT_EQ(w.Model()->rowCount(), 24);

  // Removing the second of four leaves the others bound to their own records.
  w.Remove(1);
  EXPECT_EQ(w.ParameterView()->topLevelItemCount(), 3);
  EXPECT_EQ(Row(w.ParameterView(), 1)[0], QStringLiteral("[32]Ток"));
  EXPECT_EQ(w.Parameters()[1].ObjId, 32u);
  EXPECT_EQ(w.Parameters()[2].ObjId, 40u);
  EXPECT_EQ(w.Model()->rowCount(), 24) << "another parameter was removed";
  w.Remove(2);
  EXPECT_EQ(w.Model()->rowCount(), 0) << "the shown parameter was removed";

  // The CSV of what is listed.
  QTemporaryDir dir;
  ASSERT_TRUE(w.ExportCsvTo(dir.filePath(QStringLiteral("d.csv"))));
  QFile csv(dir.filePath(QStringLiteral("d.csv")));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_TRUE(csv.readAll().startsWith("(1) \xCC\xEE\xF9\xED\xEE\xF1\xF2\xFC\r\n(2) \xD2\xEE\xEA\r\n"));

  // The workbook of what is listed, saved where asked.
  vsheet::TestWorkbook book;
  ASSERT_TRUE(w.ExportWorkbookTo(book, dir.filePath(QStringLiteral("d.xlsx"))));
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("d.xlsx"))));
  EXPECT_EQ(book.Book().sheets.at(0).cells.at({1, 2}).value.Text(), "(Счётчик 1)\n[40] Мощность");

  // The pivot goes to the preview.
  QStringList shown;
  w.show_report = [&shown](vgui::PrintDocument& doc) { shown << doc.Title(); };
  w.ShowPivot();
  EXPECT_EQ(shown, QStringList({"Сводная таблица"}));
  w.Print(0);
  EXPECT_EQ(shown.last(), QStringLiteral("Счётчик 1 : Мощность, кВт"));

  // The chart of all listed parameters; its window, made at the first chart, switches the
  // program's numbers to '.' decimals.
  vgui::SetDecimalSeparator(QLatin1Char(','));
  w.Pick(40, QStringLiteral("Мощность"), QString());
  EXPECT_EQ(Shown(w, 3)[1], QStringLiteral("4,5"));
  int graphs = -1;
  w.show_chart = [&graphs](ChartWindow& chart) {
    chart.Rebuild();
    graphs = static_cast<int>(chart.Description().graphs.size());
  };
  w.ChartAll();
  EXPECT_EQ(graphs, 3);
  ASSERT_NE(w.Charts(), nullptr);
  EXPECT_EQ(Shown(w, 3)[1], QStringLiteral("4.5"));
  EXPECT_TRUE(QFile::exists(QDir(QString::fromStdString(Home())).filePath(QStringLiteral("Patterns/data.csv"))));
  w.Chart(0);
  EXPECT_EQ(graphs, 1);

  w.ClearList();
  EXPECT_EQ(w.ParameterView()->topLevelItemCount(), 0);
  EXPECT_EQ(w.Parameters().Count(), 0);
}

// Every value of the list is the stored double to 15 significant digits without an exponent, and
// is shown whole: the value column is as wide as its widest text at the window's first size,
// after "<-->" and in a narrow window (the widths are checked against the view's font).
TEST_P(Window, TheValueColumnHoldsItsWidestText) {
  StoreAwkward(32, day + 3600);
  ScriptedPrompter prompter;
  MainWindow w(StartKeys{});
  ASSERT_TRUE(w.Start());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  SetSpan(w, day, day + 86400);
  w.Pick(32, QStringLiteral("Ток"), QString());
  const int rows = static_cast<int>(std::size(kAwkward));
  ASSERT_TRUE(Soon([&] { return w.Model()->rowCount() == rows; })) << w.Model()->rowCount();
  for (int r = 0; r < rows; ++r) EXPECT_EQ(Shown(w, r)[1], QString::fromLatin1(kAwkward[r].text));

  QTableView* view = w.ValueList();
  // The texts that do not fit their column as the styled delegate draws them: the cell is the
  // column less the grid line, the text has the style's margin on either side.
  auto elided = [&] {
    const QFontMetrics metrics(view->font());
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = view->columnWidth(1) - (view->showGrid() ? 1 : 0) - 2 * margin;
    QStringList cut;
    for (int r = 0; r < rows; ++r) {
      const QString text = Shown(w, r)[1];
      if (metrics.elidedText(text, Qt::ElideRight, room) != text) cut << metrics.elidedText(text, Qt::ElideRight, room);
    }
    return cut;
  };
  EXPECT_TRUE(Soon([&] { return elided().isEmpty(); })) << elided().join(QLatin1Char(' ')).toStdString();
  vgui::SaveScreenshot(&w, QStringLiteral("quarvis-values-%1").arg(Pg() ? "pg" : "sqlite"));
  w.ScaleColumns();
  EXPECT_TRUE(elided().isEmpty()) << "after <-->: " << elided().join(QLatin1Char(' ')).toStdString();
  // The value list made narrow beside the tree.
  auto* split = qobject_cast<QSplitter*>(view->parentWidget());
  ASSERT_NE(split, nullptr);
  split->setSizes({split->width() - 200, 200});
  EXPECT_TRUE(Soon([&] { return view->viewport()->width() < 250; })) << view->viewport()->width();
  EXPECT_TRUE(Soon([&] { return elided().isEmpty(); })) << "narrow: " << elided().join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(prompter.Calls().empty());
}

TEST_P(Window, TheCountOfANonPeriodicParameterComesFromTheBackground) {
  StoreMany(32, day, 1500, 50);
  ScriptedPrompter prompter;
  MainWindow w(StartKeys{});
  ASSERT_TRUE(w.Start());
  SetSpan(w, day, day + 86400);
  w.Pick(32, QStringLiteral("Ток"), QString());
  EXPECT_EQ(w.Model()->rowCount(), kUnknownCount) << "not known yet";
  EXPECT_TRUE(Soon([&] { return w.Model()->rowCount() == 1500; }));
  EXPECT_EQ(Row(w.ParameterView(), 0)[5], QStringLiteral("1500"));
  EXPECT_EQ(Shown(w, 1499)[1], QStringLiteral("1499"));
  EXPECT_EQ(Shown(w, 0)[0], QStringLiteral("00:00:00  05мар24"));
  EXPECT_EQ(w.Model()->rowCount(), 1500);
  EXPECT_TRUE(prompter.Calls().empty());
}

// Picks one after another, each count still running when the next pick comes: every entry gets
// its own count. The whole archive ("-все-") with gap rows starts with a gap row, not an error.
TEST_P(Window, EveryPickGetsItsCountAndTheWholeArchiveStartsWithAGap) {
  StoreMany(32, day, 1500, 50);
  for (int h = 3; h < 24; ++h) Store(40, day + static_cast<uint32_t>(h) * 3600, h * 1.5);
  ScriptedPrompter prompter;
  MainWindow w(StartKeys{});
  ASSERT_TRUE(w.Start());
  SetSpan(w, day, day + 86400);
  w.Pick(32, QStringLiteral("Ток"), QString());
  w.Pick(40, QStringLiteral("Мощность"), QString());
  w.Pick(10, QStringLiteral("А+"), QString());
  EXPECT_TRUE(Soon([&] {
    return Row(w.ParameterView(), 0)[5] == QStringLiteral("1500") && Row(w.ParameterView(), 1)[5] == QStringLiteral("21") &&
           Row(w.ParameterView(), 2)[5] == QStringLiteral("0");
  })) << Row(w.ParameterView(), 0).join('|').toStdString() << "\n" << Row(w.ParameterView(), 1).join('|').toStdString();
  EXPECT_EQ(w.Parameters()[0].RowCount, 1500);
  EXPECT_EQ(w.Parameters()[1].RowCount, 21);
  EXPECT_EQ(w.Model()->rowCount(), 48) << "the value list shows the last pick: a gap every half hour";

  w.Depth()->setCurrentIndex(kDepthCount - 1);
  w.ApplyDepth();
  ASSERT_EQ(w.Depth()->currentText(), QStringLiteral("-все-"));
  ASSERT_TRUE(w.NoInfo()->isChecked());
  w.Pick(40, QStringLiteral("Мощность"), QString());
  ASSERT_GT(w.Model()->rowCount(), 0);
  EXPECT_EQ(Shown(w, 0), QStringList({"01:00:00  01янв70", "", "?P", ""})) << "the first hour of 1970, local";
  EXPECT_TRUE(prompter.Calls().empty());
}

TEST_P(Window, BaseParametersProgramsAndTheRecalculation) {
  ScriptedPrompter prompter;
  MainWindow w(StartKeys{});
  ASSERT_TRUE(w.Start());
  SetSpan(w, day, day + 86400);
  w.Pick(42, QStringLiteral("Баланс"), QString());
  w.Pick(41, QStringLiteral("Показание"), QString());
  // The popup of an aggregation names its base parameters; showing them picks all three.
  w.PreparePopup(0);
  QAction* base = w.ParameterMenu()->findChild<QAction*>(QStringLiteral("N3"));
  QAction* edit = w.ParameterMenu()->findChild<QAction*>(QStringLiteral("Edit1"));
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->isEnabled());
  EXPECT_EQ(base->text(), QStringLiteral("Просмотр базовых параметров 10 40 32"));
  EXPECT_FALSE(edit->isEnabled());
  w.ShowBaseParameters(0);
  EXPECT_EQ(w.ParameterView()->topLevelItemCount(), 5);
  EXPECT_EQ(Row(w.ParameterView(), 4)[0], QStringLiteral("[32]Ток"));
  w.PreparePopup(1);
  EXPECT_FALSE(base->isEnabled());
  EXPECT_TRUE(edit->isEnabled());

  // The manual input for a manual-input parameter; a message for any other.
  StandIn(QStringLiteral("Gorvanth"));
  w.Edit(1);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"Gorvanth", "OID=41"}));
  w.Edit(0);
  ASSERT_EQ(prompter.Calls().size(), 1u);
  EXPECT_EQ(prompter.Calls()[0].title, QStringLiteral("Quarvis.exe"));
  EXPECT_EQ(prompter.Calls()[0].text, QStringLiteral("Редактирование разрешено только для параметров типа РУЧНОЙ_ВВОД"));

  // The meter reader for the device of the parameter focused in the tree.
  StandIn(QStringLiteral("Pravik"));
  w.Focused(40, 2);
  EXPECT_TRUE(w.PollButton()->isEnabled());
  w.PollButton()->click();
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"Pravik", "DEV=1"}));
  // A program that is not there: the operator is told.
  QFile::remove(QDir(QString::fromStdString(Home())).filePath(QStringLiteral("Gorvanth")));
  w.Edit(1);
  ASSERT_EQ(prompter.Calls().size(), 2u);
  EXPECT_TRUE(prompter.Calls()[1].text.contains(QStringLiteral("Gorvanth"))) << prompter.Calls()[1].text.toStdString();

  // The recalculation runs in the background and ends with the core's code.
  QSignalSpy done(&w, &MainWindow::Recalculated);
  w.Recalculate(0);
  ASSERT_TRUE(done.count() > 0 || done.wait(120000));
  const int code = done.takeFirst().at(0).toInt();
  EXPECT_TRUE(code == 0 || code == 1) << code;
}

TEST_P(Window, SettingsAndStartKeys) {
  ScriptedPrompter prompter;
  {
    MainWindow w(StartKeys{});
    ASSERT_TRUE(w.Start());
    w.Depth()->setCurrentIndex(5);
    w.NoInfo()->setChecked(false);
    w.show();
    w.close();  // keeps the settings
  }
  char text[256] = {};
  ASSERT_EQ(RgGet("Quarvis", text, sizeof text), 1);
  EXPECT_STREQ(text, "DEPTH=5 NOINFO=0");
  StartKeys keys;
  keys.from = ScanDate("DAY3");
  keys.oid = 40;
  MainWindow w(keys);
  ASSERT_TRUE(w.Start());
  EXPECT_EQ(w.Depth()->currentText(), QStringLiteral("1 год"));
  EXPECT_FALSE(w.NoInfo()->isChecked());
  EXPECT_EQ(w.From()->dateTime().toSecsSinceEpoch(), ScanDate("DAY3")) << "FROM holds against the depth at the start";
  EXPECT_EQ(w.To()->dateTime().toSecsSinceEpoch(), ReduceSecond(Today(), 1, 1));
  ASSERT_NE(w.Tree()->CurrentNode(), nullptr);
  EXPECT_EQ(w.Tree()->CurrentNode()->oid, 40u) << "the tree selects OID";
  w.ApplyDepth();
  EXPECT_EQ(w.From()->dateTime().toSecsSinceEpoch(), DepthStart(12, Today())) << "then the depth sets the span";
}

}  // namespace
}  // namespace quarvis::testkit
