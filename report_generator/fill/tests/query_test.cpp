// Property and query links: the SQL of a query link with its marker references, the row limit
// and its overflow line, cells inserted by SHIFT, time columns, numbers and texts in their cells
// whatever the locale, the read-only connection, and the stop at the first database error.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/volmora.h"
#include "report_generator/fill/fill_queries.h"
#include "report_generator/fill/tests/fill_fixture.h"
#include "tests/support/child_process.h"

namespace kalvor::filltest {

using vapp::volmora;

namespace {

using vauto::Variant;

// Checks links that carry their own SQL or name a property. The building of the SQL and the search
// for a second statement are tested on plain strings; the rest runs fills on both engines, with
// rows stored and link comments written before Fill(), and reads cells, log lines and tables
// afterwards. A failing query is expected to put its reason in its cell when bad links are marked,
// and to end the fill when they are not. MonthMarker() builds the one-marker table for the string
// tests, with the type in place before the moment is set.
std::vector<dtrec> MonthMarker(uint32_t moment) {
  dtrec m;
  m.Number = 1;
  m.Name = "DT1";
  m.Type = 2;
  vlinks::SetMarkerMoment(m, moment);
  return {m};
}

TEST(BuildQuery, PartsAndMarkerReferences) {
  // A plain TEST has no fixture zone, so the zone is set here, before Local() is first called.
  testing_support::ZoneGuard zone(testing_support::kZoneCet);
  const auto march = static_cast<uint32_t>(Local(2024, 3, 1)), april = static_cast<uint32_t>(Local(2024, 4, 1));
  const std::string m = std::to_string(march), a = std::to_string(april);
  // A moment in mid-month must come out as 1 March, the start of the marker's month.
  auto markers = MonthMarker(static_cast<uint32_t>(Local(2024, 3, 17, 12)));
  // Marker names match in either case, an unknown one gives 0, and a missing offset counts as 0.
  // Of the offset 1x the digit is used. An empty part drops its keyword, an unclosed bracket turns
  // into a question mark, and a closing bracket on its own stays.
  struct Case {
    std::string comment, sql;
  } cases[] = {
      {"DSN=Volmora SELECT=\"DT,Val\" FROM=\"Trend\" WHERE=\"DT>=[DT1:0] AND DT<[dt1:1]\" ORDERBY=\"DT\"",
       "SELECT DT,Val FROM Trend WHERE DT>=" + m + " AND DT<" + a + " ORDER BY DT"},
      {"DSN=Volmora SELECT=\"1\" FROM=\"\" WHERE=\"\" ORDERBY=\"\"", "SELECT 1"},
      {"DSN=Volmora SELECT=\"x\" WHERE=\"a=[XX] AND b=[DT1]\"", "SELECT x WHERE a=0 AND b=" + m},
      {"DSN=Volmora SELECT=\"x\" WHERE=\"a=[DT1:1x] OR b=[DT1:-1]\"",
       "SELECT x WHERE a=" + a + " OR b=" + std::to_string(Local(2024, 2, 1))},
      {"DSN=Volmora SELECT=\"x\" WHERE=\"a=[DT1:0\"", "SELECT x WHERE a=?DT1:0"},
      {"DSN=Volmora SELECT=\"x\" WHERE=\"a]=[DT1:0]\"", "SELECT x WHERE a]=" + m},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildQuery(c.comment, markers), c.sql) << c.comment;

  EXPECT_FALSE(HasSecondStatement("SELECT 1"));
  EXPECT_FALSE(HasSecondStatement("SELECT 1;  "));
  EXPECT_TRUE(HasSecondStatement("SELECT 1; DELETE FROM TB_Prop"));
  // These three would mislead a scan that skips literals: a doubled quote, a quote inside a
  // comment, and a quote after a backslash in an E literal could each make the second statement
  // look quoted.
  EXPECT_TRUE(HasSecondStatement("SELECT 'it''s'; DELETE FROM TB_Prop"));
  EXPECT_TRUE(HasSecondStatement("SELECT 1 -- it's\n; COMMIT; DELETE FROM TB_Prop"));
  EXPECT_TRUE(HasSecondStatement("SELECT E'\\''; DELETE FROM TB_Prop"));
  EXPECT_TRUE(HasSecondStatement("SELECT ';x' FROM t")) << "a semicolon inside a literal is refused too";
}

class Queries : public FillTest {
 protected:
  void SetUp() override {
    FillTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Device(1, 7, "0812345");
    Parameter(101, 1, 10, 1800);
    s = Sheet("Запросы");
    Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=2 DONTASK=0");
    settings.dates = {{1, static_cast<uint32_t>(Local(2024, 3, 10))}};
  }
  int s = 0;
};
VOLMORA_ON_BOTH_ENGINES(Queries);

TEST_P(Queries, RowsPastTheLimitAreCountedOnTheOverflowLine) {
  // 120 x 100 = 12,000 rows.
  std::string rows;
  for (int i = 1; i <= 120; ++i) rows += (i > 1 ? ",(" : "(") + std::to_string(i) + ", 1, 'n')";
  // Rows already in the table would join too and change the 12,000.
  Exec(cnf, "DELETE FROM TB_Strings");
  Exec(cnf, "INSERT INTO TB_Strings (TextId, Part, Name) VALUES " + rows);
  // The fixed order makes the row at the limit known: its number is (a - 1) * 100 + b, so number
  // 10,000 has a = 100 and b = 100 and lies in sheet row 10001.
  const std::string from = "FROM=\"TB_Strings a,TB_Strings b\" WHERE=\"b.TextId<=100\" ORDERBY=\"a.TextId,b.TextId\"";
  // LIMIT=0 gives the limit of 10,000 rows; the overflow line still names the full count.
  Comment(s, 2, 2, "DSN=VolmoraCNF SELECT=\"a.TextId,b.TextId\" " + from + " ASTIME=0 LIMIT=0 SHIFT=0");
  Comment(s, 2, 5, "DSN=VolmoraCNF SELECT=\"b.TextId\" " + from + " LIMIT=3");
  ASSERT_EQ(Fill(), 1) << LogText();
  EXPECT_EQ(At(s, 2, 2), Variant::R8(1));
  EXPECT_EQ(At(s, 2, 3), Variant::R8(1));
  EXPECT_EQ(At(s, 10001, 2), Variant::R8(100));
  EXPECT_EQ(At(s, 10001, 3), Variant::R8(100));
  EXPECT_EQ(At(s, 10002, 2), Variant::Str("-- row limit (10000) overflow (12000) --"));
  EXPECT_TRUE(At(s, 10002, 3).IsEmpty());
  EXPECT_TRUE(At(s, 10003, 2).IsEmpty());
  EXPECT_EQ(At(s, 4, 5), Variant::R8(3));
  EXPECT_EQ(At(s, 5, 5), Variant::Str("-- row limit (3) overflow (12000) --"));
  EXPECT_EQ(book.RangeWrites(), 2) << "the rows of a query in one write";
}

TEST_P(Queries, ShiftInsertsCellsAndTimeColumnsShowDates) {
  std::vector<std::pair<int64_t, double>> v;
  for (int i = 0; i < 5; ++i) v.emplace_back(Local(2024, 3, 1 + i), i);
  v.emplace_back(Local(2024, 4, 1), 99);  // outside the marker's month
  Values(101, v);
  const std::string query =
      "DSN=Volmora SELECT=\"ObjId,DT,Val\" FROM=\"Trend\" WHERE=\"ObjId=101 AND DT>=[DT1:0] AND DT<[DT1:1]\" "
      "ORDERBY=\"DT\" ASTIME=2 LIMIT=0 SHIFT=";
  Comment(s, 3, 2, query + "-1");
  Comment(s, 3, 6, query + "0");
  for (int c : {2, 3, 4, 6, 7, 8}) Put(s, 4, c, Variant::Str("под ссылкой"));
  Put(s, 4, 5, Variant::Str("рядом"));
  ASSERT_EQ(Fill(), 1) << LogText();
  // The first row uses the link's own cell, so five rows need 4 inserts in each of 3 columns, and
  // the text from row 4 ends in row 8.
  EXPECT_EQ(book.inserts, 12) << "rows 2 to 5 of each of the three columns";
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(At(s, 3 + r, 2), Variant::R8(101));
    EXPECT_EQ(At(s, 3 + r, 3), Variant::R8(Second2OleDate(static_cast<uint32_t>(Local(2024, 3, 1 + r))))) << r;
    EXPECT_EQ(At(s, 3 + r, 4), Variant::R8(r));
    EXPECT_EQ(At(s, 3 + r, 8), Variant::R8(r)) << "SHIFT 0 overwrites";
  }
  for (int c : {2, 3, 4}) EXPECT_EQ(At(s, 8, c), Variant::Str("под ссылкой")) << "moved below the result";
  EXPECT_EQ(At(s, 4, 5), Variant::Str("рядом")) << "other columns stay";
  EXPECT_TRUE(At(s, 8, 6).IsEmpty());
}

// A decimal comma locale for this process: ru_RU.UTF-8 built into the test's home (the machine
// need not have it) and taken as the numeric locale; the locale before it comes back on leaving.
class CommaLocale {
 public:
  explicit CommaLocale(const std::string& folder) : was_(std::setlocale(LC_NUMERIC, nullptr)) {
    const testing_support::RunResult r =
        testing_support::RunProgram({"/usr/bin/localedef", "-i", "ru_RU", "-f", "UTF-8", folder + "/ru_RU.UTF-8"});
    // ASSERT macros do not work in a constructor, so a failure is noted here and the test stops on
    // Ok().
    EXPECT_EQ(r.status, 0) << r.err;
    ::setenv("LOCPATH", folder.c_str(), 1);
    // LOCPATH has to be set before setlocale looks for the locale; the decimal point is checked
    // too, because finding the name alone does not prove how numbers are written.
    ok_ = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr && std::string(std::localeconv()->decimal_point) == ",";
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, was_.c_str());
    ::unsetenv("LOCPATH");
  }
  bool Ok() const { return ok_; }

 private:
  std::string was_;
  bool ok_ = false;
};

// Each column of a query keeps its kind in its cells: numbers as the numbers stored (a NULL as
// an empty cell), texts as texts even where they read as numbers, the ASTIME column as dates;
// the same under a locale that writes numbers with a decimal comma.
TEST_P(Queries, EachColumnKeepsItsKindWhateverTheLocale) {
  // Fractions reveal a conversion through text: read under a decimal comma, 1000.125 would stop at
  // the point and give 1000.
  const double stored[] = {1000.125, -2.5, 123456789.012345, 0.1};
  std::vector<std::pair<int64_t, double>> v;
  for (int d = 0; d < 4; ++d) v.emplace_back(Local(2024, 3, 1 + d), stored[d]);
  Values(101, v);
  Exec(data, "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) VALUES (101, " + std::to_string(Local(2024, 3, 5)) +
                 ", NULL, 0, 0)");
  // The template (again for the second fill) and the cells it becomes.
  auto fill = [&] {
    // Clears the cells but keeps the sheet, so s stays valid and results of the first fill cannot
    // satisfy the second's checks.
    book.Book().sheets.at(0).cells.clear();
    tables = FillTables();
    Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=2 DONTASK=0");
    Comment(s, 3, 2,
            "DSN=Volmora SELECT=\"DT,Val,ObjId\" FROM=\"Trend\" WHERE=\"ObjId=101 AND DT>=[DT1:0] AND DT<[DT1:1]\" "
            "ORDERBY=\"DT\" ASTIME=1 LIMIT=0 SHIFT=0");
    // The serial number is selected because, taken for a number, 0812345 would lose its leading
    // zero.
    Comment(s, 3, 6, "DSN=VolmoraCNF SELECT=\"SerialNumb,DevId,Name\" FROM=\"TB_Devices\" ORDERBY=\"DevId\"");
    ASSERT_EQ(Fill(), 1) << LogText();
    for (int d = 0; d < 5; ++d) {
      EXPECT_EQ(At(s, 3 + d, 2), Variant::R8(Second2OleDate(static_cast<uint32_t>(Local(2024, 3, 1 + d))))) << d;
      EXPECT_EQ(At(s, 3 + d, 3), d < 4 ? Variant::R8(stored[d]) : Variant()) << d;
      EXPECT_EQ(At(s, 3 + d, 4), Variant::R8(101)) << d;
    }
    EXPECT_EQ(At(s, 3, 6), Variant::Str("0812345")) << "a text that reads as a number stays a text";
    EXPECT_EQ(At(s, 3, 7), Variant::R8(1));
    EXPECT_EQ(At(s, 3, 8), Variant::Str("Device 1"));
  };
  {
    SCOPED_TRACE("C locale");
    fill();
  }
  // Lives to the end of the test, so the second fill runs under the comma locale and the old one
  // returns afterwards.
  CommaLocale comma(Home());
  ASSERT_TRUE(comma.Ok()) << "no locale with a decimal comma";
  SCOPED_TRACE("a decimal comma locale");
  fill();
}

TEST_P(Queries, PropertyLinks) {
  Property(1, "ADDR", "ул. Ленина, 1");
  Property(1, "O'K", "кавычка");
  Comment(s, 2, 1, "PROP=ADDR SN=0812345");
  Comment(s, 3, 1, "PROP=PHONE SN=0812345");
  Comment(s, 4, 1, "PROP=O'K SN=0812345");
  // Taken as SQL, this condition would hold for any device and the cell would show the address.
  Comment(s, 5, 1, "PROP=ADDR SN=x')OR(1=1");
  Put(s, 3, 1, Variant::Str("шаблон"));
  ASSERT_EQ(Fill(), 1) << LogText();
  EXPECT_EQ(At(s, 2, 1), Variant::Str("ул. Ленина, 1"));
  EXPECT_EQ(At(s, 3, 1), Variant::Str("шаблон")) << "no row: the template's text stays";
  EXPECT_EQ(At(s, 4, 1), Variant::Str("кавычка"));
  EXPECT_TRUE(At(s, 5, 1).IsEmpty()) << "the serial number is a literal";
}

// A query that fails shows its error in its cell and the links after it are filled (the
// generator); the editor's generation ends there, the links after it unfilled.
TEST_P(Queries, ADatabaseErrorSpoilsItsOwnLinkOrEndsTheEditorsFill) {
  for (const bool generator : {true, false}) {
    SCOPED_TRACE(generator ? "generator" : "editor");
    book.Book().sheets.clear();
    s = Sheet("Запросы");
    log.clear();
    tables = FillTables();
    settings.mark_bad_links = generator;
    Comment(s, 2, 1, "DSN=VolmoraCNF SELECT=\"1\"");
    Comment(s, 3, 1, "DSN=VolmoraCNF SELECT=\"2\"");
    Comment(s, 4, 1, "DSN=VolmoraCNF SELECT=\"x\" FROM=\"NoSuchTable\"");
    Comment(s, 5, 1, "DSN=VolmoraCNF SELECT=\"4\"");
    EXPECT_EQ(Fill(), generator ? 1 : 0);
    // What was written before the failure stays, also when the fill returns 0.
    EXPECT_EQ(At(s, 2, 1), Variant::R8(1));
    EXPECT_EQ(At(s, 3, 1), Variant::R8(2));
    EXPECT_EQ(At(s, 5, 1), generator ? Variant::R8(4) : Variant());
    // One failure in either mode: the generator must go on without a second error, which a
    // connection left in a failed state would bring.
    EXPECT_EQ(LogCount("Error while direct SQL execution - "), 1) << LogText();
    if (generator) {
      EXPECT_EQ(Colour(s, 4, 1), kBadLinkColour);
    }
  }
}

TEST_P(Queries, TheAuthorsSqlRunsReadOnly) {
  Property(1, "ADDR", "адрес");
  Comment(s, 2, 1, "DSN=VolmoraCNF SELECT=\"1; DELETE FROM TB_Prop\"");
  EXPECT_EQ(Fill(), 1);
  EXPECT_TRUE(Logged(1, "more than one statement")) << LogText();
  EXPECT_EQ(At(s, 2, 1).AsText().rfind("more than one statement", 0), 0u) << "the refused link says why";
  EXPECT_EQ(Query(cnf, "SELECT COUNT(*) FROM TB_Prop"), (std::vector<dbtest::Row>{{"1"}}));

  // The refusal above comes from the check of the text. A connection opened directly bypasses that
  // check and shows that the session itself rejects writes.
  volmora db;
  OpenReadOnly(db, settings, "VolmoraCNF");
  EXPECT_THROW(db.Execute("DELETE FROM TB_Prop"), vapp::DbError) << "the session refuses writes";
  EXPECT_THROW(db.Execute("INSERT INTO TB_Prop (Id, PrpKey) VALUES (1, 'x')"), vapp::DbError);
  EXPECT_EQ(db.Execute("SELECT PrpVal FROM TB_Prop"), 1);
  db.Close();
  EXPECT_EQ(Query(cnf, "SELECT COUNT(*) FROM TB_Prop"), (std::vector<dbtest::Row>{{"1"}}));
}

// The user table (password hashes, sheet keys) and the engines' outside functions are out of a
// template's reach, however the name is written; the refused link's cell says so, the other
// links are filled.
TEST_P(Queries, TheUserTableIsOutOfReach) {
  // The name appears in different case, in a subquery of the column list and in a condition, so
  // checking only the FROM part or one spelling would not be enough.
  const char* refused[] = {"DSN=VolmoraCNF SELECT=\"Name,PassHash\" FROM=\"TB_User\"",
                           "DSN=VolmoraCNF SELECT=\"(SELECT SheetKey FROM tb_user)\"",
                           "DSN=VolmoraCNF SELECT=\"1\" WHERE=\"EXISTS (SELECT 1 FROM Tb_User)\"",
                           "DSN=VolmoraCNF SELECT=\"load_extension('x')\""};
  for (const char* link : refused) {
    SCOPED_TRACE(link);
    // The same three cells are written anew for each link; log and tables are reset so that the
    // one expected error belongs to the current link.
    log.clear();
    tables = FillTables();
    Comment(s, 2, 1, "DSN=VolmoraCNF SELECT=\"7\"");
    Comment(s, 3, 1, link);
    Comment(s, 4, 1, "DSN=VolmoraCNF SELECT=\"8\"");
    Put(s, 3, 1, Variant::Str("template"));
    EXPECT_EQ(Fill(), 1);
    EXPECT_EQ(At(s, 2, 1), Variant::R8(7));
    EXPECT_EQ(At(s, 4, 1), Variant::R8(8));
    EXPECT_EQ(LogCount("Error while direct SQL execution - "), 1) << LogText();
    EXPECT_TRUE(Logged(1, "Error while direct SQL execution - " + At(s, 3, 1).AsText())) << "the cell says why";
  }
}

}  // namespace
}  // namespace kalvor::filltest
