// The data component on both engines: the error rule as one table of cases (each checking the
// exception's text and code), the edge cases of opening, reading columns and settings, and round
// trips through the archive and long columns.
#include <gtest/gtest.h>

#include <QFile>
#include <functional>

#include "components/app/prompter.h"
#include "components/data/tvolmora.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/data/unit_routines.h"
#include "components/tests/support/fixture_config.h"

namespace vgui::testkit {
namespace {

// Drives the data component against the fixture's databases, once for each engine. A component
// goes through a fixed order of calls: open a source, execute a statement, fetch a row, then read
// its columns. A call made before the step it depends on raises DbError with a text naming the
// missing step, and the first test sets this down as a table. The later tests write values by
// bound statements, archive calls, files or settings and read them back through the component. The
// last one follows a failure out of the component into Guard, which turns the exception into a
// message box.
class DataComponent : public ComponentsDbTest {};
VOLMORA_ON_BOTH_ENGINES(DataComponent);

// One row of the error table. The setup brings a fresh component into the state under test and
// must not throw, because it runs outside the try block; the call is the part expected to throw.
struct ErrorCase {
  const char* what;
  std::function<void(TVolmora&)> setup;
  std::function<void(TVolmora&)> call;
  int code;       // kAnyCode: the core's code, whatever it is
  QString error;  // "*" any text of the core
};

// Has to differ from the codes the table expects literally, which are 0 and -1, or such a case
// would be compared with the database's code instead.
constexpr int kAnyCode = 12345;

// Leaves the component open with nothing executed, the state where Fetch complains of the missing
// statement and no longer of the closed source.
void OpenConfig(TVolmora& v) { v.Open(QStringLiteral("VolmoraCNF")); }
// Executes but does not fetch. The two columns matter to the cases below: 3 is the first invalid
// column number, and column 2 is a text that GetInt cannot read.
void Executed(TVolmora& v) {
  OpenConfig(v);
  v.Execute(QStringLiteral("SELECT ObjId, Name FROM TB_Objects WHERE ObjId=10"));
}

// The text names the first missing step, while the code depends on both the method and the step:
// GetColNumber gives 0 on a closed source but -1 on an open one without a statement, and
// GetColName gives 0 there.
TEST_P(DataComponent, EveryCheckingMethodFollowsTheErrorRule) {
  const QString notOpen = QStringLiteral("DSN not open");
  const QString notExecuted = QStringLiteral("SQL not executed");
  const QString notFetched = QStringLiteral("Rezult not fetched");
  // Keeps the component as constructed, which is closed.
  auto none = [](TVolmora&) {};
  const ErrorCase cases[] = {
      {"Fetch closed", none, [](TVolmora& v) { v.Fetch(); }, -1, notOpen},
      {"Execute closed", none, [](TVolmora& v) { v.Execute("SELECT 1"); }, 0, notOpen},
      {"ExecuteBound closed", none, [](TVolmora& v) { v.ExecuteBound("SELECT ?", {1}); }, 0, notOpen},
      {"ReadTrendRows closed", none,
       [](TVolmora& v) {
         vapp::TrendCursor cursor{{10}, 0, 100};
         std::vector<vapp::TrendRow> rows;
         v.ReadTrendRows(cursor, 10, rows);
       },
       -1, notOpen},
      {"GetColNumber closed", none, [](TVolmora& v) { v.GetColNumber(); }, 0, notOpen},
      {"GetString closed", none, [](TVolmora& v) { v.GetString(1); }, 0, notOpen},
      {"GetNewId closed", none, [](TVolmora& v) { v.GetNewId("TB_Objects", "ObjId"); }, 0, notOpen},
      {"Trend closed", none, [](TVolmora& v) { v.Trend(10, 0, 100, 0); }, 0, notOpen},
      {"GetFile closed", none, [](TVolmora& v) { v.GetFile("SELECT 1", "/dev/null"); }, 0, notOpen},
      {"Fetch not executed", OpenConfig, [](TVolmora& v) { v.Fetch(); }, -1, notExecuted},
      {"GetColNumber not executed", OpenConfig, [](TVolmora& v) { v.GetColNumber(); }, -1, notExecuted},
      {"GetColType not executed", OpenConfig, [](TVolmora& v) { v.GetColType(1); }, -1, notExecuted},
      {"GetColName not executed", OpenConfig, [](TVolmora& v) { v.GetColName(1); }, 0, notExecuted},
      {"GetInt not fetched", Executed, [](TVolmora& v) { v.GetInt(1); }, 0, notFetched},
      {"GetDbl not fetched", Executed, [](TVolmora& v) { v.GetDbl(1); }, 0, notFetched},
      {"GetInt after the last row",
       [](TVolmora& v) {
         // ObjId=10 matches one row, so the first Fetch reaches it and the second returns 100 for
         // the end. That end clears the fetched state, and reading a column afterwards fails as if
         // no Fetch had been made.
         Executed(v);
         v.Fetch();
         v.Fetch();  // 100
       },
       [](TVolmora& v) { v.GetInt(1); }, 0, notFetched},
      {"Fetch after reopening the same source",
       [](TVolmora& v) {
         // Opening the same source again drops the executed statement although the source stays
         // open, so the expected text is the one about execution.
         Executed(v);
         v.Open(QStringLiteral("VolmoraCNF"));
       },
       [](TVolmora& v) { v.Fetch(); }, -1, notExecuted},
      {"Execute of bad SQL", OpenConfig, [](TVolmora& v) { v.Execute("SELEKT nothing"); }, kAnyCode, "*"},
      {"ExecuteBound of bad SQL", OpenConfig,
       [](TVolmora& v) { v.ExecuteBound("SELEKT Name FROM TB_Objects WHERE ObjId=?", {1}); }, kAnyCode, "*"},
      {"GetColType of no column", Executed, [](TVolmora& v) { v.GetColType(3); }, 0,
       QStringLiteral("GetData(3): invalid column number")},
      {"GetInt of a text", [](TVolmora& v) { Executed(v); v.Fetch(); }, [](TVolmora& v) { v.GetInt(2); }, kAnyCode,
       "*"},
      {"Name2Num of no column", Executed, [](TVolmora& v) { v.Name2Num("NoSuch"); }, 0,
       QStringLiteral("Unknown column name \"NOSUCH\"")},
      {"Open of an unknown server", none, [](TVolmora& v) { v.Open(QStringLiteral("$NOSERVER$VolmoraCNF")); },
       kAnyCode, "*"},
      {"Aggregate of an unknown function",
       [](TVolmora& v) { v.Open(QStringLiteral("Volmora")); },
       [](TVolmora& v) {
         uint32_t mark = 0;
         double value = 0;
         v.Aggregate(10, 0, 5000, 99, mark, value);
       },
       -1, "*"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new component for each case keeps the state and the last error of one case out of the
    // next.
    TVolmora v;
    c.setup(v);
    try {
      c.call(v);
      // Reached when the call returned normally. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "no exception";
    } catch (const DbError& e) {
      // The core's wording is not fixed here, so it only has to be non-empty.
      if (c.error == QLatin1String("*")) {
        EXPECT_NE(*e.what(), '\0');
      } else {
        EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
      }
      // The code of the component's check, or the database class's code of the failure.
      if (c.code != kAnyCode) {
        EXPECT_EQ(e.code(), c.code);
      } else {
        // With no literal code to expect, the exception must carry exactly what the database
        // object still holds, code and text alike. This keeps the case valid on both engines.
        EXPECT_EQ(e.code(), v.Database().ErrorCode());
        EXPECT_STREQ(e.what(), v.Database().ErrorText());
      }
    }
  }
}

// The name is completed as $server$name only when a server is set and the name has no dollar: SRV
// with VolmoraCNF gives $SRV$VolmoraCNF, while $$VolmoraCNF passes unchanged.
TEST_P(DataComponent, ServerNamesArePrefixedUnlessTheNameHoldsADollar) {
  struct Case {
    const char* server;
    const char* name;
    const char* opened;
  } cases[] = {
      {"", "VolmoraCNF", "VolmoraCNF"},
      {"SRV", "VolmoraCNF", "$SRV$VolmoraCNF"},
      {"SRV", "$$VolmoraCNF", "$$VolmoraCNF"},
      {"", "$$VolmoraCNF", "$$VolmoraCNF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    TVolmora v;
    // Set before Open, since Open is what combines it with the name.
    v.Server = QString::fromUtf8(c.server);
    try {
      v.Open(QString::fromUtf8(c.name));
    } catch (const DbError&) {
      // no server SRV: the name it was looked for under is what counts
    }
    // Checked after a failed Open too: DataSource must hold the name that was tried, not just one
    // that connected.
    EXPECT_EQ(v.DataSource, QString::fromUtf8(c.opened));
  }
  // "$$name" is this server: it opens.
  TVolmora local;
  local.Server = QStringLiteral("SRV");
  EXPECT_TRUE(local.Open(QStringLiteral("$$VolmoraCNF")));
  EXPECT_NE(local.Handle(), 0);
}

// A row is fetched first so that the second Open has an executed and a fetched state to reset. The
// equal handle shows that the connection itself was kept.
TEST_P(DataComponent, ReopeningTheOpenSourceKeepsTheConnection) {
  TVolmora v;
  ASSERT_TRUE(v.Open(QStringLiteral("VolmoraCNF")));
  int handle = v.Handle();
  ASSERT_TRUE(v.Execute(QStringLiteral("SELECT ObjId FROM TB_Objects")));
  ASSERT_EQ(v.Fetch(), 0);
  EXPECT_TRUE(v.Open(QStringLiteral("VolmoraCNF")));
  EXPECT_EQ(v.Handle(), handle);
  EXPECT_FALSE(v.Executed());
  EXPECT_FALSE(v.Fetched());
  EXPECT_TRUE(v.Open(QStringLiteral("Volmora")));  // another source: the old one is closed
  EXPECT_EQ(v.DataSource, QStringLiteral("Volmora"));
}

TEST_P(DataComponent, ColumnsReadByTheirType) {
  TVolmora v;
  v.Open(QStringLiteral("VolmoraCNF"));
  // Written through the fixture's own connection, not through v. The row gets a Part of its own so
  // that the query at the end finds it alone.
  Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(9, 1, '', NULL)");
  // 0.5 and 1234567.5 are exact in binary, so the texts can be compared exactly. The second has
  // eight significant digits, more than a six-digit default format would keep.
  Exec(cnf_, "UPDATE TB_Objects SET Koeff=0.5, Max1=1234567.5 WHERE ObjId=10");
  ASSERT_TRUE(v.Execute(QStringLiteral("SELECT ObjId, Koeff, Name, Max1 FROM TB_Objects WHERE ObjId=10")));
  EXPECT_EQ(v.GetColNumber(), 4);
  EXPECT_EQ(v.GetRowNumber(), 1);
  EXPECT_EQ(v.GetColType(1), 4);
  EXPECT_EQ(v.GetColType(2), 8);
  // Upper-cased before comparing, so the test does not depend on the letter case in which an
  // engine reports column names.
  EXPECT_EQ(v.GetColName(3).toUpper(), QStringLiteral("NAME"));
  ASSERT_EQ(v.Fetch(), 0);
  EXPECT_EQ(v.GetString(1), QStringLiteral("10"));
  EXPECT_EQ(v.GetString(2), QStringLiteral("0.5"));
  EXPECT_EQ(v.GetString(4), QStringLiteral("1234567.5"));  // not "1.23457e+06"
  EXPECT_EQ(v.GetString(3), QStringLiteral("А+ 30 мин"));
  EXPECT_EQ(v.GetDbl(1), 10.0);
  // Lookup by name ignores case: objid finds the column selected as ObjId.
  EXPECT_EQ(v.GetInt2(QStringLiteral("objid")), 10);
  EXPECT_EQ(v.GetString2(QStringLiteral("NAME")), QStringLiteral("А+ 30 мин"));
  EXPECT_EQ(v.Fetch(), 100);
  EXPECT_FALSE(v.Fetched());
  ASSERT_TRUE(v.Execute(QStringLiteral("SELECT Name, Comment FROM TB_Strings WHERE Part=9")));
  ASSERT_EQ(v.Fetch(), 0);
  // QString() compares equal to an empty string, so this line and the next require an empty result
  // for both the empty text and NULL, without telling the two apart.
  EXPECT_EQ(v.GetString(1), QString());  // empty text
  EXPECT_EQ(v.GetString(2), QString());  // NULL
}

TEST_P(DataComponent, BoundValuesNeverBecomeSql) {
  TVolmora v;
  v.Open(QStringLiteral("VolmoraCNF"));
  struct Case {
    const char* what;
    QVariant value;
    QString stored;  // as GetString reads it back
  } cases[] = {
      {"a text with quotes and markers", QStringLiteral("it's 100% ?'; DROP TABLE TB_Dim; --"),
       QStringLiteral("it's 100% ?'; DROP TABLE TB_Dim; --")},
      {"Cyrillic", QStringLiteral("Счётчик №1"), QStringLiteral("Счётчик №1")},
      {"NULL", QVariant(), QString()},
  };
  // Incremented before use, so the rows get the ids 101, 102 and 103. The count at the end of the
  // test relies on these being the ones above 100.
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(v.ExecuteBound(QStringLiteral("INSERT INTO TB_Dim(DimId, Name) VALUES(?, ?)"), {++id, c.value}));
    ASSERT_TRUE(v.ExecuteBound(QStringLiteral("SELECT Name, DimId FROM TB_Dim WHERE DimId=?"), {id}));
    ASSERT_EQ(v.Fetch(), 0);
    EXPECT_EQ(v.GetString(1), c.stored);
    EXPECT_EQ(v.GetInt(2), id);
  }
  // Unsigned marks, doubles and bytes keep their values.
  ASSERT_TRUE(v.ExecuteBound(QStringLiteral("UPDATE TB_Objects SET Koeff=?, TmCreate=? WHERE ObjId=?"),
                             {0.125, 2'000'000'000u, 10}));
  ASSERT_TRUE(v.ExecuteBound(QStringLiteral("SELECT Koeff, TmCreate FROM TB_Objects WHERE ObjId=?"), {10}));
  ASSERT_EQ(v.Fetch(), 0);
  EXPECT_EQ(v.GetDbl(1), 0.125);
  // 2,000,000,000 is below the signed 32-bit limit of 2,147,483,647, so it passes through GetInt
  // unchanged and the cast only matches the types.
  EXPECT_EQ(static_cast<uint32_t>(v.GetInt(2)), 2'000'000'000u);
  // The explicit length is needed because the second byte is zero; without it the array would end
  // after the first letter.
  QByteArray bytes("a\0b'c", 5);
  ASSERT_TRUE(v.ExecuteBound(QStringLiteral("UPDATE TB_Devices SET Notes=? WHERE DevId=1"), {bytes}));
  QString out = QString::fromStdString(Home() + "/notes.out");
  ASSERT_TRUE(v.GetFile(QStringLiteral("SELECT Notes FROM TB_Devices WHERE DevId=1"), out));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), bytes);
  // Statements longer than the database class takes by default.
  QString in = QStringLiteral("0");
  // Joins the numbers 0 to 599 into a list of 2289 characters.
  for (int i = 1; i < 600; ++i) in += QStringLiteral(",%1").arg(i);
  ASSERT_TRUE(v.Execute(QStringLiteral("SELECT count(*) FROM TB_Dim WHERE DimId>100 AND DimId IN (%1)").arg(in)));
  ASSERT_EQ(v.Fetch(), 0);
  // Of the listed ids only 101 to 103 are above 100 and present, so the count is 3. It also shows
  // that the DROP TABLE text was stored as data and the table still exists.
  EXPECT_EQ(v.GetInt(1), static_cast<int>(std::size(cases)));
}

TEST_P(DataComponent, ArchiveValuesRoundTrip) {
  TVolmora v;
  ASSERT_TRUE(v.Open(QStringLiteral("Volmora")));
  ASSERT_TRUE(v.Add2Trend(10, 1000, 1.5, QStringLiteral("H")));
  ASSERT_TRUE(v.Add2Trend(10, 2800, 2.5, QStringLiteral("O")));
  // One for each of the two values added above.
  EXPECT_EQ(v.FlushTrend(), 2);
  // The range ends one past the last mark, 2800, so the result does not hang on whether the end is
  // included.
  ASSERT_TRUE(v.Trend(10, 1000, 2801, 0));
  ASSERT_EQ(v.Fetch(), 0);
  EXPECT_EQ(v.GetInt(1), 1000);
  EXPECT_EQ(v.GetDbl(2), 1.5);
  // The attribute comes back as a number, and Attr2Str restores the letter given to Add2Trend.
  EXPECT_EQ(v.Attr2Str(v.GetInt(3)), QStringLiteral("H"));
  ASSERT_EQ(v.Fetch(), 0);
  EXPECT_EQ(v.GetDbl(2), 2.5);
  EXPECT_EQ(v.Fetch(), 100);
  uint32_t mark = 0;
  double value = 0;
  EXPECT_EQ(v.Aggregate(10, 0, 5000, FN_SUM, mark, value), 1);
  // 1.5 + 2.5, both exact in binary, so no tolerance is needed.
  EXPECT_EQ(value, 4.0);
  EXPECT_EQ(v.Aggregate(10, 5000, 6000, FN_SUM, mark, value), 0) << "no value is a result";
  uint32_t before = 0, after = 0;
  double vb = 0, va = 0;
  // 2000 lies between the two stored marks, so both neighbours exist: 1000 before and 2800 after.
  EXPECT_GT(v.Nearest(10, 2000, before, vb, after, va, 0), 0);
  EXPECT_EQ(before, 1000u);
  EXPECT_EQ(after, 2800u);
  EXPECT_EQ(v.GetCurrent(10, nullptr, mark, value), 1);
  EXPECT_EQ(mark, 2800u);
  // The bulk read, in pages of one row.
  vapp::TrendCursor cursor{{10}, 0, 5000};
  std::vector<vapp::TrendRow> rows;
  std::vector<uint32_t> marks;
  while (v.ReadTrendRows(cursor, 1, rows) == 1) marks.push_back(rows[0].time);
  // The cursor carries the position from one call to the next. Pages of one row give 1000, then
  // 2800, and the loop ends at the first call that does not return one row.
  EXPECT_EQ(marks, (std::vector<uint32_t>{1000, 2800}));
  EXPECT_TRUE(cursor.Done());
  // Returns the number of values removed; the read that follows meets the end, 100, at its first
  // Fetch.
  EXPECT_EQ(v.Delete(10, 0, 5000), 2);
  ASSERT_TRUE(v.Trend(10, 0, 5000, 0));
  EXPECT_EQ(v.Fetch(), 100);
}

TEST_P(DataComponent, LongColumnsGoToAndFromFiles) {
  TVolmora v;
  v.Open(QStringLiteral("VolmoraCNF"));
  QString in = QString::fromStdString(Home() + "/notes.in"), out = QString::fromStdString(Home() + "/notes.out");
  // The explicit length carries the data past the zero byte. The line break and the zero would
  // show up a transfer that treats the column as text.
  QByteArray bytes("line 1\r\nстрока 2\0tail", 24);
  {
    // The inner scope closes the file, which flushes it to disk before PutFile reads it.
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  ASSERT_TRUE(v.PutFile(QStringLiteral("UPDATE TB_Devices SET Notes=? WHERE (DevId=1)"), in));
  ASSERT_TRUE(v.GetFile(QStringLiteral("SELECT Notes FROM TB_Devices WHERE (DevId=1)"), out));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), bytes);
  // A query that finds no row is an error here, unlike Fetch, which reports the end by returning
  // 100.
  EXPECT_THROW(v.GetFile(QStringLiteral("SELECT Notes FROM TB_Devices WHERE (DevId=999)"), out), DbError);
  // Removing the file makes sure that the bytes read next were written by GetFileBound and are not
  // left from GetFile.
  f.close();
  QFile::remove(out);
  ASSERT_TRUE(v.GetFileBound(QStringLiteral("SELECT Notes FROM TB_Devices WHERE (DevId=?)"), {1}, out));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), bytes);
  EXPECT_THROW(v.GetFileBound(QStringLiteral("SELECT Notes FROM TB_Devices WHERE (DevId=?)"), {999}, out), DbError);
}

TEST_P(DataComponent, SettingsAreReadAndWritten) {
  TVolmora current;
  EXPECT_EQ(current.SetRegistry(QStringLiteral("OperatorNote"), QStringLiteral("Смена 2")), 1);
  EXPECT_EQ(current.GetRegistry(QStringLiteral("OperatorNote")), QStringLiteral("Смена 2"));
  // A second component sees the value, so the setting is stored outside the object that wrote it.
  TVolmora other;
  EXPECT_EQ(other.GetRegistry(QStringLiteral("OperatorNote")), QStringLiteral("Смена 2"));
  EXPECT_EQ(current.GetRegistry(QStringLiteral("DataPath")), QString::fromStdString(Home()));
  // An absent setting is empty, no failure.
  EXPECT_EQ(current.GetRegistry(QStringLiteral("NoSuchSetting")), QString());
  // Messages are only counted.
  current.MessageView(QStringLiteral("a"));
  // Two messages shown and one closed leave a count of 1.
  current.MessageView(QStringLiteral("b"));
  current.MessageClose();
  EXPECT_EQ(current.MessageCount(), 1);
}

TEST_P(DataComponent, AFailingCallEndsTheCommandInTheStandardErrorBox) {
  ScriptedPrompter prompter;
  TVolmora v;
  v.Open(QStringLiteral("VolmoraCNF"));
  bool after = false;
  // The exception leaves the lambda at Execute, so the assignment after it is skipped. Guard
  // catches it, shows one box and returns false.
  EXPECT_FALSE(Guard([&] {
    v.Execute(QStringLiteral("SELECT NoSuchColumn FROM TB_Objects"));
    after = true;
  }));
  EXPECT_FALSE(after);
  auto boxes = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, QStringLiteral("components_tests"));
  EXPECT_EQ(boxes[0].text, QString::fromUtf8(v.Database().ErrorText()));
  // Needed beside the comparison above, which would also hold if both texts were empty.
  EXPECT_FALSE(boxes[0].text.isEmpty());
  EXPECT_TRUE(Guard([&] { v.Execute(QStringLiteral("SELECT ObjId FROM TB_Objects")); }));
  // Still the one box from the failure: a command that succeeds asks nothing.
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("ask")).size(), 1u);
}

}  // namespace
}  // namespace vgui::testkit
