// The database class on both engines: connections and the error rule, values by column type,
// wide results, long data, the archive through the class, passport keys and commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "appbase/db/volmora_db.h"
#include "common/memory/mem.h"
#include "common/time/timemod.h"
#include "common/xml/zulxml.h"
#include "platform/core/archive/tests/archive_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vapp;
using namespace vcommon;

namespace {

using dbtest::ArchiveTest;

std::string HostName() {
  // The buffer is zeroed and its last byte withheld from gethostname, so even a cut name stays
  // terminated.
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  return host;
}

// The text a call throws, or "(nothing thrown)".
template <class Call>
std::string Thrown(Call call) {
  // Only vapp::Error is turned into text; an exception of another type passes through and fails
  // the test.
  try {
    call();
  } catch (const vapp::Error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// The code of the DbError a call throws; `none` when it throws nothing.
template <class Call>
int ThrownCode(Call call, int none = 12345) {
  // The default 12345 differs from the codes expected in these tests (0, -1 and 100), so a call
  // that throws nothing cannot pass for one that failed with 0.
  try {
    call();
  } catch (const DbError& e) {
    return e.code();
  }
  return none;
}

class DbClass : public ArchiveTest {
 protected:
  // What the connection `other` sees of a parameter's archive (what is committed): "<rows of
  // Trend> <rows of Current>".
  std::string Committed(int other, uint32_t oid) {
    // Reading through a second connection is the point: rows written but not yet committed by the
    // object under test do not show up here.
    const std::string id = std::to_string(oid);
    return Query(other, "SELECT count(*) FROM Trend WHERE ObjId=" + id)[0][0] + " " +
           Query(other, "SELECT count(*) FROM Current WHERE ObjId=" + id)[0][0];
  }
};
VOLMORA_ON_BOTH_ENGINES(DbClass);

TEST_P(DbClass, OpenKeepsTheSameSourceOnTheSameServer) {
  volmora db;
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  // Kept to compare: the same handle means that the connection was reused, a different one that it
  // was opened anew.
  int first = db.Connection();
  EXPECT_GT(first, 0);
  EXPECT_STREQ(db.OpenDsn(), "VOLMORACNF");
  ASSERT_EQ(db.Open("volmoracnf"), 1) << "the same source in another case";
  EXPECT_EQ(db.Connection(), first);
  bool has_objects = false;
  for (const auto& t : db.Tables()) has_objects = has_objects || t == "TB_Objects";
  EXPECT_TRUE(has_objects);
  // Another server (this machine by name) is another connection; the old one is closed.
  db.SetServer(HostName().c_str());
  // The expected name is built by hand: the server name is stored in upper case and cut to 63
  // characters.
  EXPECT_EQ(std::string(db.Server()), [] {
    std::string h = HostName().substr(0, 63);
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }());
  ASSERT_EQ(db.Open("VolmoraCNF"), 1) << db.ErrorText();
  EXPECT_NE(db.Connection(), first);
  // A fetch on the old handle must fail, which shows that switching servers closed it and did not
  // merely forget it.
  EXPECT_LT(ODBC_Fetch(first), 0) << "the first connection was closed";
  ASSERT_EQ(db.Open("Volmora"), 1);
  EXPECT_EQ(db.Execute("SELECT count(*) FROM Trend"), 1);
  EXPECT_EQ(db.Close(), 1);
  EXPECT_EQ(db.Connection(), 0);
  // A failed open names the cause.
  db.SetServer(nullptr);
  // The cause must be in the exception and also stay readable in ErrorText afterwards, while the
  // object ends up without a connection.
  EXPECT_NE(Thrown([&] { db.Open("Bogus"); }).find("unknown data source"), std::string::npos);
  EXPECT_NE(std::string(db.ErrorText()).find("unknown data source"), std::string::npos);
  EXPECT_EQ(db.Connection(), 0);
}

TEST_P(DbClass, ErrorsAreThrownAsTheObjectsText) {
  volmora db;
  // Thrown: the object's error text, with the call's failure value or the core's code.
  try {
    db.Fetch();
    FAIL() << "nothing thrown";
  } catch (const vapp::Error& e) {
    EXPECT_STREQ(e.what(), db.ErrorText());
    EXPECT_STREQ(e.what(), "Fetch(): DSN not open");
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(db.ErrorCode(), -1);
  }
  try {
    volmora gone;
    gone.Open("Bogus");
    FAIL() << "nothing thrown";
  } catch (const vapp::Error& e) {
    EXPECT_NE(std::string(e.what()).find("unknown data source"), std::string::npos);
    EXPECT_LT(e.code(), 0) << "the core's code of the failed open";
  }
  struct Case {
    std::function<void()> call;
    int code;
    const char* text;
  };
  // Long enough that the quoted statement in the error text below must be cut, which is marked by
  // ".." after the closing quote.
  std::string long_sql(70, 'x');
  // Covers the calls on an object that was never opened. The code is the failure value of the call
  // itself, so Fetch and FlushTrend give -1 while Execute, Flush and GetInt give 0. Some calls
  // report under the name of an inner one: Trend as Execute, Flush as Fetch.
  Case closed[] = {
      {[&] { db.Fetch(); }, -1, "Fetch(): DSN not open"},
      {[&] { db.Execute(("SELECT " + long_sql + " FROM TB_Dim").c_str()); }, 0,
       "Execute('SELECT xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'..): DSN not open"},
      {[&] { db.Trend(1, 0, 10, 0); }, 0,
       "Execute('                                Trend(1, 0, 10, 0)'..): DSN not open"},
      {[&] { db.FlushTrend(); }, -1, "Fetch(): DSN not open"},
      {[&] { db.Flush(); }, 0, "Fetch(): DSN not open"},
      {[&] { db.Nearest2(1, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }, 0,
       "Nearest(..): DSN not open"},
      {[&] { db.GetFile("SELECT Notes FROM TB_Devices", "x"); }, 0, "GetFile(): DSN not open"},
      {[&] { db.GetInt(1); }, 0, "GetData(): DSN not open"},
  };
  // The exception and the object must agree, so code that catches the error and code that asks the
  // object later see the same failure.
  for (const Case& c : closed) {
    EXPECT_EQ(ThrownCode(c.call), c.code) << c.text;
    EXPECT_STREQ(db.ErrorText(), c.text);
    EXPECT_EQ(db.ErrorCode(), c.code) << c.text;
  }
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  // The messages follow the order of use: a source must be open, then a statement executed, then a
  // row fetched, and the first missing step is the one named.
  EXPECT_EQ(Thrown([&] { db.Fetch(); }), "Fetch(): SQL not executed");
  ASSERT_EQ(db.Execute("SELECT DimId, Name FROM TB_Dim"), 1);
  EXPECT_STREQ(db.ErrorText(), "") << "a successful Execute clears the text";
  EXPECT_EQ(Thrown([&] { db.GetInt(1); }), "GetInt(): Rezult not fetched");
  // TB_Dim has no rows at this point, so the first Fetch already gives 100. That is a return
  // value; nothing is thrown.
  EXPECT_EQ(db.Fetch(), 100) << "no more rows is a result";
  // Name2Num throws for an unknown column, with code 100, where FindColumn below just returns 0.
  // Both ignore case and count columns from 1.
  EXPECT_EQ(ThrownCode([&] { db.Name2Num("nope"); }), 100);
  EXPECT_STREQ(db.ErrorText(), "Name2Num(nope) unknown");
  EXPECT_EQ(db.Name2Num("NAME"), 2);
  EXPECT_EQ(db.FindColumn("nope"), 0) << "the lookup without an error";
  EXPECT_EQ(db.FindColumn("name"), 2);
  EXPECT_TRUE(db.HasColumn(2));
  EXPECT_EQ(Thrown([&] { db.HasColumn(3); }), "GetData(3): invalid column number");
  EXPECT_NE(Thrown([&] { db.Execute("SELEC x"); }).find("syntax"), std::string::npos);
  EXPECT_STREQ(db.LastCall(), "ODBC_Execute");
  // The earlier SELECT had succeeded, so this shows that a failed statement also discards the
  // previous result.
  EXPECT_FALSE(db.Executed()) << "the failed statement left no result";
}

TEST_P(DbClass, ValuesReadByTheirColumnType) {
  // Fixes the time zone for this test, since the time stamp further down is read as local time.
  testing_support::ZoneGuard zone(testing_support::kZoneCet);
  volmora db;
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, which makes 600 bytes: more than GetString returns and a
  // length at which a careless cut would split a letter.
  for (int i = 0; i < 300; ++i) cyrillic += "Я";
  // The numbers are chosen for their printing: a tiny one that tends to come out with an exponent,
  // a long one that needs full precision, and a negative zero.
  db.Execute("INSERT INTO TB_Objects(ObjId, Name, Koeff, Max1, Max2, Min1, Min2) "
             "VALUES(1, 'P', 2.5, 3, 0.0000001, 123456789.123456, -0.0)");
  db.Execute("INSERT INTO TB_Modems(ModId, Name, UsageType, InitStr, Port, Flow) "
             "VALUES(4, 'GSM', 'M', '42', 255, '2.5e3')");
  db.Execute("INSERT INTO TB_Devices(DevId, Name, ConnStr) VALUES(5, 'D', ?)", cyrillic);
  db.Execute("CREATE TABLE T_Stamp (Id INTEGER, Ts TIMESTAMP)");
  db.Execute("INSERT INTO T_Stamp VALUES(1, '2024-05-01 12:30:00')");
  // The data holds a zero byte, so its length of 7 must be carried along and not measured. The
  // buffer is static because the lambda returns a pointer to it.
  ASSERT_NE(ODBC_PutLongData(db.Connection(), "UPDATE TB_Devices SET Notes=? WHERE DevId=5", [] {
              static mem m;
              MemInit(&m);
              MemAdd(&m, "abc\0def", 7);
              return &m;
            }()), -1);
  // GetString of numbers: the shortest text that reads back, in plain form.
  ASSERT_EQ(db.Execute("SELECT Koeff, Max1, Max2, Min1, Min2, ObjId, CAST(100 AS BIGINT), CalcId FROM TB_Objects"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_STREQ(db.GetString(1), "2.5");
  EXPECT_STREQ(db.GetString(2), "3");
  // Plain notation is required here; the usual shortest form would be 1e-07.
  EXPECT_STREQ(db.GetString(3), "0.0000001");
  EXPECT_STREQ(db.GetString(4), "123456789.123456");
  // The minus sign of the stored -0.0 must not appear in the text.
  EXPECT_STREQ(db.GetString(5), "0");
  EXPECT_STREQ(db.GetString(6), "1");
  EXPECT_STREQ(db.GetString(7), "100");
  // CalcId was not given in the INSERT. NULL reads as an empty text and, below, as the number 0,
  // without an error.
  EXPECT_STREQ(db.GetString(8), "") << "NULL";
  EXPECT_EQ(db.GetInt(8), 0);
  EXPECT_EQ(db.GetInt(1), 2);
  EXPECT_EQ(db.GetDouble(1), 2.5);
  EXPECT_EQ(db.GetDouble(6), 1.0);
  // GetChar on a number gives the character with that code, 2, and not the digit '2'.
  EXPECT_EQ(db.GetChar(1), 2);
  EXPECT_EQ(db.GetInt("koeff"), 2);
  EXPECT_STREQ(db.GetString("OBJID"), "1");
  // Texts: CHAR by its character's code, VARCHAR read as a number, long texts as text only.
  ASSERT_EQ(db.Execute("SELECT UsageType, InitStr, Flow, Port, Name FROM TB_Modems"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.ColumnType(1), 1);
  // A CHAR column read as a number gives the code of its character, whereas the VARCHAR "42" below
  // is parsed as a number.
  EXPECT_EQ(db.GetInt(1), 'M');
  EXPECT_EQ(db.GetDouble(1), 'M');
  EXPECT_EQ(db.GetChar(1), 'M');
  EXPECT_STREQ(db.GetString(1), "M");
  EXPECT_EQ(db.GetInt(2), 42);
  // The text '2.5e3' is parsed with its exponent and gives 2500.
  EXPECT_EQ(db.GetDouble(3), 2500);
  // GetString16 writes numbers in hexadecimal, 255 as "FF", and returns a text column such as
  // "GSM" unchanged.
  EXPECT_STREQ(db.GetString16(4), "FF");
  EXPECT_EQ(db.GetChar(4), static_cast<char>(255));
  EXPECT_STREQ(db.GetString16(5), "GSM");
  ASSERT_EQ(db.Execute("SELECT ConnStr, Notes FROM TB_Devices"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.ColumnType(1), -1);
  // The 512-byte result leaves 511 bytes for text. 255 letters take 510 of them and the 256th
  // would need two more, so the cut falls at 510.
  EXPECT_EQ(std::strlen(db.GetString(1)), 510u) << "at most 511 bytes, cut between characters";
  EXPECT_EQ(std::string(db.GetString(1)), cyrillic.substr(0, 510));
  std::string text;
  // GetText has no such limit and keeps the length, so the 600 bytes and the zero byte in Notes
  // both come through whole.
  db.GetText(1, &text);
  EXPECT_EQ(text, cyrillic) << "the whole text";
  db.GetText(2, &text);
  EXPECT_EQ(text, std::string("abc\0def", 7)) << "bytes as they are";
  int32_t cell = 0;
  // A null buffer of size 0 asks for the length alone and must leave the cell readable for the
  // calls after it.
  db.ReadCell(2, nullptr, 0);
  EXPECT_EQ(db.DataLength(), 7) << "the length asked";
  db.ReadCell(2, &cell, 4);  // then read as text
  EXPECT_EQ(db.ColumnType(2), -4);
  // For a binary column GetString gives "BIN" and the length in place of the data, here 7 bytes.
  EXPECT_STREQ(db.GetString(2), "BIN7");
  EXPECT_EQ(db.DataLength(), 7);
  // Long text and binary columns have no numeric reading; the message carries the column's type
  // number so that the cause can be seen in a log.
  EXPECT_EQ(Thrown([&] { db.GetInt(1); }), "Can't convert SQL_(-1) to Integer");
  EXPECT_EQ(Thrown([&] { db.GetDouble(2); }), "Can't convert SQL_(-4) to Double");
  EXPECT_EQ(Thrown([&] { db.GetChar(2); }), "Can't convert SQL_(-4) to Char");
  EXPECT_EQ(Thrown([&] { db.GetString(3); }), "GetData(3): invalid column number");
  EXPECT_NE(Thrown([&] { db.ReadCell(1, &cell, 4); }).find("GetData(1"), std::string::npos)
      << "no integer in the text: " << db.ErrorText();
  EXPECT_EQ(Thrown([&] { db.ReadCell(3, &cell, 4); }), "GetData(3): invalid column number");
  EXPECT_EQ(Thrown([&] { db.GetText(3, &text); }), "GetData(3): invalid column number");
  // A failed GetText leaves the target empty, so a caller that ignores the error does not go on
  // with the previous column's text.
  EXPECT_EQ(text, "");
  // A time stamp: GetInt gives the mark of its local reading.
  ASSERT_EQ(db.Execute("SELECT Ts FROM T_Stamp"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.ColumnType(1), 11);
  // Both sides come from the same local reading, 12:30 on 1 May, so no zone shift may slip in
  // between.
  EXPECT_EQ(static_cast<uint32_t>(db.GetInt(1)), MakeSec(2024, 5, 1, 12, 30, 0));
  EXPECT_STREQ(db.GetString(1), "2024-05-01 12:30:00");
  EXPECT_EQ(Thrown([&] { db.GetDouble(1); }), "Can't convert SQL_(11) to Double");
}

TEST_P(DbClass, WideResultsAndLongStatements) {
  volmora db;
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  // More columns than the old fixed tables held.
  std::string sql = "SELECT 0 AS c1";
  for (int i = 2; i <= 120; ++i) sql += ", " + std::to_string(i) + " AS c" + std::to_string(i);
  // The first SELECT supplies the column names but yields no row while TB_Ids is empty; the row
  // fetched comes from the second one, which holds i * 10. That gives 1200 for column 120 and 990
  // for C99.
  sql += " FROM TB_Ids WHERE 1=1 UNION ALL SELECT 0";
  for (int i = 2; i <= 120; ++i) sql += ", " + std::to_string(i * 10);
  ASSERT_EQ(db.Execute(sql.c_str()), 1);
  EXPECT_EQ(db.ColNumbers(), 120);
  EXPECT_STREQ(db.ColumnName(120), "c120");
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.GetInt(120), 1200);
  EXPECT_EQ(db.GetInt("C99"), 990);
  // A statement that does not fit is refused, never cut short and run.
  db.Execute("INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'kW')");
  // 2157 characters, over the limit of 2047. The condition DimId=1 would match the row, so a run
  // of the statement would show as a changed name.
  std::string update = "UPDATE TB_Dim SET Name='changed' WHERE DimId=1 OR Name='" + std::string(2100, 'x') + "'";
  EXPECT_NE(Thrown([&] { db.Execute(update.c_str()); }).find("at most 2047"), std::string::npos) << db.ErrorText();
  ASSERT_EQ(db.Execute("SELECT Name FROM TB_Dim WHERE DimId=1"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  // The name is still "kW", which proves that the refused statement was not run at all.
  EXPECT_STREQ(db.GetString(1), "kW");
  // Foreign text goes in as a bound value: a '%' in it is an ordinary character.
  ASSERT_EQ(db.Execute("SELECT Name FROM TB_Dim WHERE Name LIKE ?", "%W%"), 1);
  EXPECT_EQ(db.Fetch(), 0);
  // A program that builds long statements lifts the limit.
  db.SetSqlLimit(8192);
  EXPECT_EQ(db.Execute(update.c_str()), 1)
      << db.ErrorText();
  // 57 characters of statement around 2100 x's; the text is kept in full once the limit allows it.
  EXPECT_EQ(std::strlen(db.Sql()), 2100u + 57u);
}

TEST_P(DbClass, ValuesAreBoundAndTextRunsAsItIs) {
  volmora db;
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  // Quotes, percent signs and format letters in values reach the table as they are.
  const std::string name = "it's 100% \"kW\" %s%d%%";
  const char* other = "o'clock %";
  ASSERT_EQ(db.Execute("INSERT INTO TB_Dim(DimId, Name) VALUES(?, ?)", 7, name), 1) << db.ErrorText();
  // These inserts also vary the C++ types: int, int64_t, unsigned, long, float, std::string,
  // string_view and C strings must be accepted as values.
  ASSERT_EQ(db.Execute("INSERT INTO TB_Dim(DimId, Name) VALUES(?, ?)", int64_t{8}, other), 1) << db.ErrorText();
  ASSERT_EQ(db.Execute("INSERT INTO TB_Dim(DimId, Name) VALUES(?, ?)", 9u, static_cast<const char*>(nullptr)), 1);
  ASSERT_EQ(db.Execute("INSERT INTO TB_Objects(ObjId, Name, Koeff) VALUES(?, ?, ?)", 3, std::string_view("K"), 2.5f), 1)
      << db.ErrorText();
  ASSERT_EQ(db.Execute("SELECT DimId, Name FROM TB_Dim WHERE Name=? OR Name=? ORDER BY DimId", name, other), 1);
  EXPECT_STREQ(db.Sql(), "SELECT DimId, Name FROM TB_Dim WHERE Name=? OR Name=? ORDER BY DimId")
      << "the text keeps its markers";
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.GetInt(1), 7);
  // Compared with the original string, not a copy with escapes, so a value that was quoted or
  // doubled on the way would fail here.
  EXPECT_EQ(std::string(db.GetString(2)), name);
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.GetInt(1), 8);
  EXPECT_STREQ(db.GetString(2), other);
  EXPECT_EQ(db.Fetch(), 100);
  ASSERT_EQ(db.Execute("SELECT DimId FROM TB_Dim WHERE Name IS NULL"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  // NULL is not the empty string: the row is found by IS NULL, which a bound "" would not satisfy
  // on these engines.
  EXPECT_EQ(db.GetInt(1), 9) << "a NULL C string binds NULL";
  ASSERT_EQ(db.Execute("SELECT Koeff FROM TB_Objects WHERE ObjId=? AND Name=?", 3L, "K"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.GetDouble(1), 2.5);
  // The text form formats nothing: '%' and "%%" in it run as the statement says.
  ASSERT_EQ(db.Execute("SELECT Name FROM TB_Dim WHERE Name LIKE '%100%%' ORDER BY DimId"), 1);
  EXPECT_STREQ(db.Sql(), "SELECT Name FROM TB_Dim WHERE Name LIKE '%100%%' ORDER BY DimId");
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(std::string(db.GetString(1)), name);
  EXPECT_EQ(db.Fetch(), 100);
  ASSERT_EQ(db.Execute("SELECT '%s%d' FROM TB_Dim WHERE DimId=7"), 1);
  ASSERT_EQ(db.Fetch(), 0);
  // The literal comes back as "%s%d", so the statement text did not go through a printf-style
  // formatter.
  EXPECT_STREQ(db.GetString(1), "%s%d");
  // A value never becomes text: a quote that would end the literal matches nothing.
  ASSERT_EQ(db.Execute("SELECT DimId FROM TB_Dim WHERE Name=?", "x' OR '1'='1"), 1);
  EXPECT_EQ(db.Fetch(), 100);
}

TEST_P(DbClass, LongDataThroughFilesAndBuffers) {
  volmora db;
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  db.Execute("INSERT INTO TB_Devices(DevId, Name) VALUES(5, 'D')");
  mem in;
  MemInit(&in);
  // Nine bytes with a zero as the third, so that code which treats the data as a C string would
  // keep just two of them.
  MemAdd(&in, "\x01\x02\x00 notes", 9);
  ASSERT_EQ(db.PutFile("UPDATE TB_Devices SET Notes=? WHERE DevId=5", &in), 1);
  mem out;
  MemInit(&out);
  // The target type selects the overload: a `mem` receives the bytes in memory, while a C string
  // is taken as the name of a file.
  ASSERT_EQ(db.GetFile("SELECT Notes FROM TB_Devices WHERE DevId=5", &out), 1);
  EXPECT_EQ(std::string(MemPtr(&out), MemLen(&out)), std::string("\x01\x02\x00 notes", 9));
  std::string file = Home() + "/notes.bin";
  ASSERT_EQ(db.GetFile("SELECT Notes FROM TB_Devices WHERE DevId=5", file.c_str()), 1);
  EXPECT_EQ(testing_support::ReadFile(file), std::string("\x01\x02\x00 notes", 9));
  testing_support::WriteFile(file, "from a file");
  ASSERT_EQ(db.PutFile("UPDATE TB_Devices SET Notes=? WHERE DevId=5", file.c_str()), 1);
  // `out` still holds the earlier bytes and is not reset, so GetFile must replace its content and
  // not append to it.
  ASSERT_EQ(db.GetFile("SELECT Notes FROM TB_Devices WHERE DevId=5", &out), 1);
  EXPECT_EQ(std::string(MemPtr(&out), MemLen(&out)), "from a file");
  // A missing row is an error here and not an empty result, so a caller cannot mistake it for
  // empty notes.
  EXPECT_NE(Thrown([&] { db.GetFile("SELECT Notes FROM TB_Devices WHERE DevId=6", &out); }), "(nothing thrown)")
      << "no row";
  // The row chosen by bound values, into a `mem` and a file; a value that is no id chooses none.
  MemReset(&out);
  ASSERT_EQ(db.GetFile("SELECT Notes FROM TB_Devices WHERE DevId=? AND Name=?", &out, 5, "D"), 1);
  EXPECT_EQ(std::string(MemPtr(&out), MemLen(&out)), "from a file");
  ASSERT_EQ(db.GetFile("SELECT Name FROM TB_Devices WHERE DevId=?", file.c_str(), 5), 1);
  // The file held "from a file" before. Exactly "D" must remain, so an existing file is truncated
  // when it is written.
  EXPECT_EQ(testing_support::ReadFile(file), "D");
  EXPECT_NE(Thrown([&] { db.GetFile("SELECT Notes FROM TB_Devices WHERE Name=?", &out, "D' OR '1'='1x"); }),
            "(nothing thrown)");
  // Without a '?' in the statement there is nowhere to bind the data, and the call must fail
  // although the UPDATE itself is valid SQL.
  EXPECT_NE(Thrown([&] { db.PutFile("UPDATE TB_Devices SET Notes=5 WHERE DevId=5", &in); }), "(nothing thrown)")
      << "no parameter marker";
  MemFree(&in);
  MemFree(&out);
}

TEST_P(DbClass, TheArchiveThroughTheClass) {
  volmora db;
  ASSERT_EQ(db.Open("Volmora"), 1);
  // Flags may be given as a text ("H") or as an attribute word. The values wait in a queue until
  // FlushTrend, which returns how many it wrote.
  ASSERT_EQ(db.Add2Trend(7, 100, 1.5, "H"), 1);
  ASSERT_EQ(db.Add2Trend(7, 200, 2.5, int32_t{1}), 1);
  ASSERT_EQ(db.Add2Trend(7, 300, 3.5, int32_t{0x10}), 1);
  EXPECT_EQ(db.FlushTrend(), 3);
  // The end of the range is exclusive: the value at 300 is left out and the rows below stop at
  // 200.
  ASSERT_EQ(db.Trend(7, 100, 300, 0), 1);
  EXPECT_STREQ(db.ErrorText(), "");
  EXPECT_EQ(db.ColNumbers(), 4);
  std::string rows;
  char flags[32];
  while (db.Fetch() == 0) {
    db.GetFlags(db.GetInt(3), flags);
    // Appended in separate steps because GetString's result lasts only until the next read on the
    // object.
    rows += std::to_string(db.GetInt(1)) + "=";
    rows += db.GetString(2);  // valid until the next read
    rows += std::string(flags) + " ";
  }
  EXPECT_EQ(rows, "100=1.5H 200=2.5O ");
  uint32_t t = 0;
  double v = 0;
  // The sum covers the three values: 1.5 + 2.5 + 3.5 = 7.5. From 400 on there is nothing to work
  // on, and the next call gives 0 without throwing.
  EXPECT_EQ(db.Aggregate(7, 0, 1000, FN_SUM, &t, &v), 1);
  EXPECT_EQ(v, 7.5);
  EXPECT_EQ(db.Aggregate(7, 400, 1000, FN_MAX, &t, &v), 0);
  uint32_t t1 = 0, t2 = 0, t3 = 0;
  double v1 = 0, v2 = 0, v3 = 0;
  // Around 250 the three results are the neighbour before (200), the neighbour after (300) and the
  // one before the first (100).
  EXPECT_EQ(db.Nearest2(7, 250, &t1, &v1, &t2, &v2, &t3, &v3, 0), 1);
  EXPECT_EQ(t1, 200u);
  EXPECT_EQ(t2, 300u);
  EXPECT_EQ(t3, 100u);
  // The current value is the latest one, from time 300.
  EXPECT_EQ(db.GetCurrent(7, nullptr, &t, &v), 1);
  EXPECT_EQ(t, 300u);
  // Of the two parameters only 7 has values; the count passed in as 2 comes back as 1.
  qdata q[2] = {{7, 0, 0, 0}, {8, 0, 0, 0}};
  int count = 2;
  EXPECT_EQ(db.OrderData(&count, 2, q), 1);
  EXPECT_EQ(count, 1);
  // The three values are removed one at a time in three ways: Delete, the archive command in
  // Execute, and ProcDB. A range whose two ends are equal still removes the value at that time,
  // unlike a read with Trend.
  EXPECT_EQ(db.Delete(7, 100, 100), 1);
  ASSERT_EQ(db.Execute("DELETE=7 FROM=200 TO=200"), 1) << "the archive command through Execute: " << db.ErrorText();
  EXPECT_EQ(db.ColNumbers(), 0);
  EXPECT_EQ(db.ProcDB(7, 300, 300, 1), 1) << "through the core's own connection";
  ASSERT_EQ(db.Trend(7, 0, 1000, 0), 1);
  EXPECT_EQ(db.Fetch(), 100);
  // The table has just been emptied, so numbering starts again at 1.
  EXPECT_EQ(db.GetNewId("Trend", "ObjId"), 1);
  // 0x80000000 is one second past the largest signed 32-bit time, which falls in January 2038, and
  // is refused instead of wrapping to a negative time.
  EXPECT_NE(Thrown([&] { db.Add2Trend(7, 0x80000000u, 1, int32_t{0}); }).find("2038"), std::string::npos);
  EXPECT_NE(Thrown([&] { db.Aggregate(7, 0, 10, 99, &t, &v); }).find("unknown function 99"), std::string::npos);
  // Closed: the writes go to the core's own connection, as the report generator's write-back
  // does, and the current value comes from there too.
  volmora closed;
  ASSERT_EQ(closed.Add2Trend(9, 100, 4, int32_t{3}), 1);
  // Closing the core's archive comes before the read, so that the value added through it has been
  // written out and is visible to `db`.
  EXPECT_EQ(vcore::CloseDefaultArchive(), 1);
  ASSERT_EQ(db.Trend(9, 0, 1000, 0), 1);
  ASSERT_EQ(db.Fetch(), 0);
  EXPECT_EQ(db.GetDouble(2), 4);
  EXPECT_EQ(closed.GetCurrent(9, nullptr, &t, &v), 1);
  EXPECT_EQ(v, 4);
}

// The rows of pages of a bulk read, as "oid:time" texts; the page sizes into `pages`.
std::vector<std::string> ReadPages(volmora& db, TrendCursor cursor, size_t limit, std::vector<int>* pages) {
  std::vector<std::string> out;
  std::vector<TrendRow> rows;
  // The bound of 20 pages ends the test even if the cursor fails to move on. The longest case
  // needs 6.
  for (int guard = 0; guard < 20 && !cursor.Done(); ++guard) {
    int n = db.ReadTrendRows(cursor, limit, &rows);
    // The return value and the size of the vector must agree, and the vector is reused, so it must
    // not keep rows of the page before.
    EXPECT_EQ(n, static_cast<int>(rows.size())) << db.ErrorText();
    if (n <= 0) break;
    pages->push_back(n);
    for (const TrendRow& r : rows) out.push_back(std::to_string(r.oid) + ":" + std::to_string(r.time));
  }
  EXPECT_TRUE(cursor.Done());
  return out;
}

TEST_P(DbClass, TrendRowsAreReadInBoundedPages) {
  const uint32_t t0 = 1'700'000'000;
  const uint32_t kMany = 5000;  // more than one block of the core's pump
  {
    volmora w;
    ASSERT_EQ(w.Open("Volmora"), 1);
    // One value a minute for parameter 21, with value k * 0.5, so a row's place can be told from
    // its time and its value.
    for (uint32_t k = 0; k < kMany; ++k) ASSERT_EQ(w.Add2Trend(21, t0 + k * 60, k * 0.5, int32_t{1}), 1);
    ASSERT_EQ(w.Add2Trend(22, t0, 7.25, "H"), 1);
    ASSERT_EQ(w.Add2Trend(22, t0 + 60, -1, int32_t{0x11}), 1);
    ASSERT_EQ(w.FlushTrend(), static_cast<int>(kMany) + 2);
  }
  // Written by plain SQL, since the value here is NULL and Add2Trend takes a number. The entry
  // time 1234 is a mark looked for below.
  Exec(Open("Volmora"), "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(22, " + std::to_string(t0 + 120) +
                            ", NULL, 0, 1234)");
  volmora db;
  ASSERT_EQ(db.Open("Volmora"), 1);
  // Every value of the parameters in order, whatever the page size.
  std::vector<std::string> all;
  // The expected order is that of the parameters in the cursor, 21 before 22, and within a
  // parameter by time.
  for (uint32_t k = 0; k < kMany; ++k) all.push_back("21:" + std::to_string(t0 + k * 60));
  for (uint32_t k = 0; k < 3; ++k) all.push_back("22:" + std::to_string(t0 + k * 60));
  // There are 5003 rows in all. With a limit of 5000 the first page ends exactly at the last value
  // of 21, and the next must still bring the 3 of 22. With 4096 the second page spans both
  // parameters: 904 + 3 = 907.
  struct Case {
    size_t limit;
    std::vector<int> pages;  // the rows of each page
  } cases[] = {
      {100000, {kMany + 3}},
      {kMany, {kMany, 3}},
      {4096, {4096, kMany - 4096 + 3}},
      {3000, {3000, kMany - 3000 + 3}},
      {1000, {1000, 1000, 1000, 1000, 1000, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    std::vector<int> pages;
    // Parameter 23 comes first so that one without values is passed over and does not end the read
    // or give an empty page.
    TrendCursor cursor{{23, 21, 22}, t0, t0 + kMany * 60};  // 23 has no values
    EXPECT_EQ(ReadPages(db, cursor, c.limit, &pages), all);
    EXPECT_EQ(pages, c.pages);
  }
  // The values, attribute words and a row without a value; [from, to) bounds each parameter.
  TrendCursor cursor{{22, 21}, t0 + 60, t0 + 180};
  std::vector<TrendRow> rows;
  ASSERT_EQ(db.ReadTrendRows(cursor, 10, &rows), 4);
  EXPECT_TRUE(cursor.Done());
  EXPECT_EQ(rows[0].oid, 22u);
  EXPECT_EQ(rows[0].time, t0 + 60);
  EXPECT_EQ(rows[0].value, -1.0);
  EXPECT_EQ(rows[0].attribute, 0x11);
  // NULL arrives as NaN, which keeps it apart from a real 0.
  EXPECT_TRUE(std::isnan(rows[1].value));
  EXPECT_EQ(rows[1].entered, 1234u);
  EXPECT_GE(rows[0].entered, t0) << "written now";
  EXPECT_EQ(rows[2].oid, 21u);
  // The value of 21 at t0 + 60 is that of k = 1, thus 0.5.
  EXPECT_EQ(rows[2].value, 0.5);
  EXPECT_EQ(rows[3].time, t0 + 120);
  EXPECT_EQ(db.ReadTrendRows(cursor, 10, &rows), 0) << "done";
  // Failures follow the error rule.
  volmora closed;
  // The cursor is already done, yet the closed object throws: the connection is checked before the
  // cursor.
  EXPECT_EQ(ThrownCode([&] { closed.ReadTrendRows(cursor, 10, &rows); }), -1);
  EXPECT_STREQ(closed.ErrorText(), "ReadTrendRows(): DSN not open");
}

// Rows of TB_Prop that a transaction case writes, counted on the object's connection.
int PropRows(volmora& db, int id) {
  vcore::odbc::Param key[] = {vcore::odbc::Param::Int(id)};
  db.ExecuteBound("SELECT count(*) FROM TB_Prop WHERE Id=?", key, 1);
  // -1 stands for a count that could not be read, so a failed query is not taken for the 0 rows a
  // rollback should leave.
  return db.Fetch() == 0 ? db.GetInt(1) : -1;
}

TEST_P(DbClass, ATransactionKeepsOnlyWhatItCommits) {
  volmora db;
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  enum class End { kCommit, kScope, kException, kRollback };
  struct Case {
    const char* name;
    End end;
    int kept;  // rows left of the two written
  };
  const Case cases[] = {
      {"committed", End::kCommit, 2},
      {"left uncommitted", End::kScope, 0},
      {"left by an exception", End::kException, 0},
      {"rolled back early", End::kRollback, 0},
  };
  // Each case writes under its own id, so rows kept by one case cannot change the count of the
  // next.
  int id = 917000;
  for (const Case& c : cases) {
    ++id;
    try {
      // Lives inside the try block so that its destructor has run before the rows are counted
      // below, however the case ends.
      Transaction tx(db);
      EXPECT_TRUE(tx.Open());
      for (const char* key : {"A", "B"}) {
        vcore::odbc::Param row[] = {vcore::odbc::Param::Int(id), vcore::odbc::Param::Text(key)};
        ASSERT_EQ(db.ExecuteBound("INSERT INTO TB_Prop(Id,PrpKey,PrpVal) VALUES(?,?,'v')", row, 2), 1) << c.name;
      }
      // Counted on the same connection, so the two uncommitted rows are visible; this also shows
      // that the inserts happened before a rollback removes them.
      EXPECT_EQ(PropRows(db, id), 2) << c.name << ": the transaction sees its own rows";
      if (c.end == End::kCommit) tx.Commit();
      if (c.end == End::kRollback) tx.Rollback();
      // Leaves the block by stack unwinding, with neither Commit nor Rollback called; the
      // destructor alone must undo the rows.
      if (c.end == End::kException) throw std::runtime_error("stop");
      // After Commit or Rollback the transaction must report itself closed. In the kScope case it
      // is still open here, which is why that case is exempt.
      EXPECT_FALSE(tx.Open() && c.end != End::kScope) << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.end, End::kException) << c.name << ": " << e.what();
    }
    // Two rows stay after the commit, none after the three other ends.
    EXPECT_EQ(PropRows(db, id), c.kept) << c.name;
  }
  // Statements after the end commit one by one again.
  vcore::odbc::Param row[] = {vcore::odbc::Param::Int(id + 1), vcore::odbc::Param::Text("C")};
  ASSERT_EQ(db.ExecuteBound("INSERT INTO TB_Prop(Id,PrpKey,PrpVal) VALUES(?,?,'v')", row, 2), 1);
  { Transaction tx(db); }
  // The empty transaction just before ends without a commit. Its rollback must not reach back to a
  // row that was committed before it began.
  EXPECT_EQ(PropRows(db, id + 1), 1) << "a row written outside stays";
}

TEST_P(DbClass, ATransactionThatCannotBeginThrows) {
  volmora db;
  EXPECT_EQ(Thrown([&] { Transaction tx(db); }), "Transaction: DSN not open");
  ASSERT_EQ(db.Open("VolmoraCNF"), 1);
  Transaction outer(db);
  // A second transaction on the same connection is refused by its constructor. As that object
  // never comes into being, its destructor cannot roll back the outer one.
  std::string inner = Thrown([&] { Transaction tx(db); });
  EXPECT_NE(inner.find("open already"), std::string::npos) << inner;
  EXPECT_TRUE(outer.Open()) << "the refused one leaves the open one alone";
  outer.Commit();
  // Throwing on a second Commit keeps a caller from believing that later statements were covered
  // by the transaction.
  EXPECT_EQ(Thrown([&] { outer.Commit(); }), "Commit: no transaction open");
  try {
    // `outer` still exists here but has ended, so the connection must be free for a new
    // transaction.
    Transaction again(db);
    again.Commit();
  } catch (const DbError& e) {
    FAIL() << "a new transaction after the commit: " << e.what();
  }
}

// FlushTrend and Flush inside a transaction commit nothing: its end decides about the values and
// rows written before and after them. Without a transaction each flush commits as before.
TEST_P(DbClass, FlushesInsideATransactionWaitForItsEnd) {
  // A separate connection, used for looking at what has been committed.
  const int other = Open("Volmora");
  enum class End { kCommit, kRollback, kNone };
  struct Case {
    const char* name;
    End end;
    const char* kept;
  } cases[] = {
      {"committed", End::kCommit, "3 1"},
      {"rolled back", End::kRollback, "0 0"},
      {"without a transaction", End::kNone, "3 1"},
  };
  uint32_t oid = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++oid;
    volmora db;
    ASSERT_EQ(db.Open("Volmora"), 1);
    // Optional because the constructor begins the transaction at once; the case without one must
    // not construct it.
    std::optional<Transaction> tx;
    if (c.end != End::kNone) tx.emplace(db);
    EXPECT_EQ(db.InTransaction(), tx.has_value());
    // A value flushed first, a row of a statement, a Flush, then a value flushed after it.
    ASSERT_EQ(db.Add2Trend(oid, 100, 1.5, int32_t{0}), 1);
    EXPECT_EQ(db.FlushTrend(), 1) << Error(db.Connection());
    ASSERT_EQ(db.Execute("INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(?, 200, 2.5, 0, 0)", oid), 1);
    EXPECT_EQ(db.Flush(), 1);
    ASSERT_EQ(db.Add2Trend(oid, 300, 3.5, int32_t{0}), 1);
    EXPECT_EQ(db.FlushTrend(), 1) << Error(db.Connection());
    // Inside the transaction the other connection sees nothing even after three flushes; without
    // one the same rows are committed already.
    EXPECT_EQ(Committed(other, oid), tx ? "0 0" : "3 1");
    EXPECT_EQ(tx && tx->Open(), tx.has_value()) << "the flushes leave it open";
    if (c.end == End::kCommit) tx->Commit();
    if (c.end == End::kRollback) tx->Rollback();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(Committed(other, oid), c.kept);
    // After a rollback too the queue is empty: values that were flushed are not put back for a
    // second try.
    EXPECT_EQ(db.FlushTrend(), 0) << "nothing waits in the queue";
  }
}

// A flush that the database refuses midway inside a transaction undoes only what it wrote: the
// transaction goes on and commits the rest, and the refused values wait in the queue.
TEST_P(DbClass, AFlushRefusedInsideATransactionLeavesTheRestOfIt) {
  const int other = Open("Volmora");
  // Makes the database reject inserts into Current for parameter 702 alone, so the failure comes
  // after part of the flush has been written.
  Refuse(other, "refuse_current", "INSERT", "Current", "NEW.ObjId=702");
  volmora db;
  ASSERT_EQ(db.Open("Volmora"), 1);
  {
    Transaction tx(db);
    ASSERT_EQ(db.Add2Trend(701, 100, 1, int32_t{0}), 1);
    EXPECT_EQ(db.FlushTrend(), 1) << Error(db.Connection());
    // Trend takes the values of 702, Current refuses them.
    ASSERT_EQ(db.Add2Trend(702, 100, 2, int32_t{0}), 1);
    ASSERT_EQ(db.Add2Trend(702, 200, 3, int32_t{0}), 1);
    // The refusal comes back as -1, with its text on the connection. The Trend rows of 702 written
    // in this flush must be taken back.
    EXPECT_EQ(db.FlushTrend(), -1);
    EXPECT_NE(Error(db.Connection()).find("refused by the test"), std::string::npos) << Error(db.Connection());
    EXPECT_TRUE(tx.Open());
    // The commit still succeeds, which on PostgreSQL requires that the failed part was undone
    // separately, as an error otherwise blocks the whole transaction.
    tx.Commit();
  }
  EXPECT_EQ(Committed(other, 701), "1 1");
  EXPECT_EQ(Committed(other, 702), "0 0");
  // PostgreSQL names the table when a trigger is dropped, SQLite takes the trigger name alone.
  Exec(other, Pg() ? "DROP TRIGGER refuse_current ON Current" : "DROP TRIGGER refuse_current");
  // With the trigger gone, the two values still queued go through without being added again.
  EXPECT_EQ(db.FlushTrend(), 2);
  EXPECT_EQ(Committed(other, 702), "2 1");
}

TEST_P(DbClass, ABorrowedConnectionOutlivesTheObject) {
  int h = Open("VolmoraCNF");
  {
    volmora db;
    // Hands the object an existing connection together with its source name, so that the Open
    // below finds the source already open and keeps the handle.
    db.Borrow(h, "VolmoraCNF");
    EXPECT_EQ(db.Open("VOLMORACNF"), 1);
    EXPECT_EQ(db.Connection(), h);
    EXPECT_EQ(db.Execute("SELECT count(*) FROM TB_Dim"), 1);
  }
  // ODBC_Execute gives 0 on failure, so any other result means the connection survived the
  // object's destructor.
  EXPECT_NE(ODBC_Execute(h, "SELECT count(*) FROM TB_Dim"), 0) << "still open";
  volmora db;
  db.Borrow(h, "VolmoraCNF");
  // An explicit Close does end a borrowed connection; the destructor's restraint does not apply to
  // it.
  db.Close();
  EXPECT_EQ(ODBC_Execute(h, "SELECT count(*) FROM TB_Dim"), 0) << "Close closes it";
}

TEST_P(DbClass, PassportKeysAndRecords) {
  int h = Open("VolmoraCNF");
  Exec(h, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) "
          "VALUES(5, 'Счётчик 5', '0123456789ABCDEFGHIJ-long-serial')");
  Exec(h, "INSERT INTO TB_Objects(ObjId, DevId, MemInd, Period, Name) VALUES(101, 5, 3, 1800, 'A+')");
  Exec(h, "INSERT INTO TB_Dim(DimId, Name, Code) VALUES(2, 'kWh', 245)");
  char text[64] = {0};
  // The id 0x10000005 with the ADSU prefix must lead to the device with DevId 5.
  EXPECT_EQ(GetSPS_key(0x10000005, "ADSU.NAME", 'S', text, sizeof text), 0);
  EXPECT_STREQ(text, "Счётчик 5");
  uint32_t n = 0;
  EXPECT_EQ(GetSPS_key(101, "SPS.MEMIND", 'I', &n), 0);
  EXPECT_EQ(n, 3u);
  // The key is written in lower case as well, so both the default kind and the comparison without
  // case are tried.
  EXPECT_EQ(GetSPS_key(101, "period", 'I', &n), 0) << "no prefix: the object's passport";
  EXPECT_EQ(n, 1800u);
  EXPECT_EQ(GetSPS_key(2, "DIM.CODE", 'I', &n), 0);
  EXPECT_EQ(n, 245u);
  double d = 0;
  // The same text "1800" is read as three types; each variable must match its type letter, as
  // GetKey has no way to check it.
  float f = 0;
  char c = 0;
  EXPECT_EQ(GetSPS_key(101, "SPS.PERIOD", 'D', &d), 0);
  EXPECT_EQ(d, 1800);
  EXPECT_EQ(GetSPS_key(101, "SPS.PERIOD", 'F', &f), 0);
  EXPECT_EQ(f, 1800.f);
  EXPECT_EQ(GetSPS_key(101, "SPS.NAME", 'C', &c), 0);
  EXPECT_EQ(c, 'A');
  char serial[24];
  // Filled with 'Z' so that a missing terminator would show up as extra letters in the comparison.
  std::memset(serial, 'Z', sizeof serial);
  EXPECT_EQ(GetSPS_key(101, "SPS.SERIAL", 'S', serial, sizeof serial), 0);
  // 24 bytes leave room for 23 characters: the 20 of the first group and "-lo".
  EXPECT_STREQ(serial, "0123456789ABCDEFGHIJ-lo") << "cut to the caller's field";
  // The codes tell the failures apart: -2 for no record, -3 for a record without the key, -4 for
  // an unknown type letter. The last is tried with an existing key, because the key is looked up
  // first.
  EXPECT_EQ(GetSPS_key(999, "SPS.NAME", 'S', text, sizeof text), -2);
  EXPECT_EQ(GetSPS_key(101, "SPS.NOPE", 'S', text, sizeof text), -3);
  EXPECT_EQ(GetSPS_key(101, "SPS.NAME", 'X', text, sizeof text), -4);
  EXPECT_EQ(GetSPS_key(101, "VPLC.NAME", 'S', text, sizeof text), -2) << "a kind without data";
  EXPECT_EQ(GetKey("A=1 B=\"x y\"", "B", 'S', text, sizeof text), 0);
  EXPECT_STREQ(text, "x y");
  EXPECT_EQ(GetKey("A=1", "B", 'S', text), -3);
  EXPECT_EQ(GetKey(nullptr, "B", 'S', text), -3);
  // The largest 32-bit unsigned value; a signed conversion would spoil it.
  EXPECT_EQ(GetKey("A=4294967295", "A", 'I', &n), 0);
  EXPECT_EQ(n, 4294967295u);
}

TEST_P(DbClass, QuotesAreFilteredAndCommandsReachTheCore) {
  struct Case {
    const char* in;
    const char* out;
    int n;
  } cases[] = {{"it's 100%", "it\"s 100#", 2}, {"plain", "plain", 0}, {"''%%", "\"\"##", 4}, {"", "", 0}};
  for (const auto& c : cases) {
    std::string s = c.in;
    // ChkStr edits the string's own buffer. The length does not change, so the std::string stays
    // consistent.
    EXPECT_EQ(ChkStr(s.data()), c.n) << c.in;
    EXPECT_EQ(s, c.out);
  }
  EXPECT_EQ(ChkStr(nullptr), 0);
  // The scheduler's job log: the core stores the file in the data database.
  std::string file = vcore::DataPath() + "/Logs/She42.tmp";
  testing_support::WriteFile(file, "protocol");
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  // Goes the whole way from the formatted command to the core and then to the Logs table, where
  // the row is checked below.
  EXPECT_EQ(ExecuteStr(0, "LOGS=%u LOGTYPE=1 STORE=%d DT=%u CODE=%d LOGDATA=\"%s\"", 0x60000000u + 42, 3, now, 1,
                       file.c_str()),
            1);
  int h = Open("Volmora");
  // 1610612778 is 0x60000000 + 42, the id given in the command.
  EXPECT_EQ(Query(h, "SELECT LogType, ExCode FROM Logs WHERE DevId=1610612778"),
            (std::vector<dbtest::Row>{{"1", "1"}}));
  // The core removes the temporary file once its content is stored.
  EXPECT_FALSE(std::filesystem::exists(file));
  // With the text around it the command exceeds the 1024-byte buffer of ExecuteStr, which must
  // return 0 and send nothing.
  std::string huge(1100, 'x');
  EXPECT_EQ(ExecuteStr(0, "LOGS=1 LOGTYPE=1 STORE=3 DT=1 CODE=0 LOGDATA=\"%s\"", huge.c_str()), 0) << "refused, not cut";
  EXPECT_EQ(ExecuteStr(0, "NOSUCHCOMMAND=1"), 0);
}

}  // namespace

namespace {

// The "p" elements of the trace document in `m`, as "device/par/t=v" lines.
std::vector<std::string> TracedValues(mem* m, std::string* names = nullptr) {
  std::vector<std::string> out;
  zulxml doc(std::string(MemPtr(m), MemLen(m)).c_str());
  // The walk goes down from data/select through three levels: devices, their parameters and the
  // values of each.
  xmlNodePtr select = zulxml::FindChild(zulxml::FindChild(doc.Root(), "data", 0), "select", 0);
  for (xmlNodePtr d = zulxml::Children(select); d; d = zulxml::Next(d)) {
    for (xmlNodePtr p = zulxml::Children(d); p; p = zulxml::Next(p)) {
      if (names != nullptr) {
        *names += std::string(doc.GetPropA(p, "name")) + " " + doc.GetPropA(p, "period") + ";";
      }
      for (xmlNodePtr v = zulxml::Children(p); v; v = zulxml::Next(v)) {
        // Joins attributes of all three levels into one line, so a value filed under the wrong
        // device or parameter shows up in the comparison.
        out.push_back(std::string(doc.GetPropA(d, "serialnumb")) + "/" + doc.GetPropA(p, "memind") + "/" +
                      doc.GetPropA(v, "t") + "=" + doc.GetPropA(v, "v"));
      }
    }
  }
  return out;
}

TEST_P(DbClass, ATraceHoldsEachValueReadOnce) {
  int cnf = Open("VolmoraCNF");
  Exec(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(5, 'D', 'SN5')");
  Exec(cnf, "INSERT INTO TB_Objects(ObjId, DevId, MemInd, Period, Name) VALUES(101, 5, 3, 1800, 'A+ энергия')");
  // Has DevId 0 and thus no serial number to be filed under in the trace.
  Exec(cnf, "INSERT INTO TB_Objects(ObjId, DevId, MemInd, Period, Name) VALUES(102, 0, 4, 0, 'no device')");
  // A parameter whose passport has more items than fit a small parser table.
  Exec(cnf, "INSERT INTO TB_Objects(ObjId, DevId, MemInd, Period, Name) VALUES(103, 5, 9, 60, 'many')");
  // Forty extra properties make the passport of 103 long; its name and period must still be found.
  for (int i = 0; i < 40; ++i) {
    Exec(cnf, "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(103, 'K" + std::to_string(i) + "', '1')");
  }
  const uint32_t t0 = static_cast<uint32_t>(testing_support::Utc(2024, 5, 1, 12, 30));
  {
    volmora w;
    ASSERT_EQ(w.Open("Volmora"), 1);
    for (uint32_t k = 0; k < 3; ++k) {
      w.Add2Trend(101, t0 + k * 1800, 1.5 + k, int32_t{1});
      w.Add2Trend(102, t0 + k * 1800, 7, int32_t{1});
      w.Add2Trend(103, t0 + k * 60, 1e-7, int32_t{1});
    }
    // Three parameters with three values each.
    ASSERT_EQ(w.FlushTrend(), 9);
  }
  mem m;
  MemInit(&m);
  {
    volmora db;
    ASSERT_EQ(db.Open("Volmora"), 1);
    // Must come before the reads, since values are collected while they are fetched.
    ASSERT_EQ(db.Trace2XML(&m), 1);
    // Two queries of the same parameter overlap in one value; a parameter without a device is
    // read but not traced.
    ASSERT_EQ(db.Trend(101, t0, t0 + 2 * 1800, 0), 1);
    while (db.Fetch() == 0) {
    }
    ASSERT_EQ(db.Trend(101, t0 + 1800, t0 + 3 * 1800, 0), 1);
    while (db.Fetch() == 0) {
    }
    ASSERT_EQ(db.Trend(102, t0, t0 + 3 * 1800, 0), 1);
    int rows = 0;
    while (db.Fetch() == 0) ++rows;
    EXPECT_EQ(rows, 3);
    uint32_t t = 0;
    double v = 0;
    EXPECT_EQ(db.Aggregate(103, t0, t0 + 3 * 60, FN_SUM, &t, &v), 1) << "an aggregate traces its values too";
    // Counts reads: 2 + 2 for the overlapping queries of 101 and 3 for the aggregate of 103. The
    // three rows of 102 are not among them, and the document below holds 6 values because the
    // repeated one is stored once.
    EXPECT_EQ(db.TraceCount(), 7);
    ASSERT_EQ(db.Execute("SELECT DT, Val FROM Trend WHERE ObjId=101"), 1);
    while (db.Fetch() == 0) {
    }
    EXPECT_EQ(db.TraceCount(), 7) << "plain queries are not traced";
    EXPECT_EQ(MemLen(&m), 0u) << "saved when the object closes";
  }
  std::string names;
  // The order is that of time within each parameter. A full hour is written without minutes,
  // "20240501T13", and 1e-7 appears in plain notation.
  EXPECT_EQ(TracedValues(&m, &names),
            (std::vector<std::string>{"SN5/3/20240501T1230=1.5", "SN5/3/20240501T13=2.5", "SN5/3/20240501T1330=3.5",
                                      "SN5/9/20240501T1230=0.0000001", "SN5/9/20240501T1231=0.0000001",
                                      "SN5/9/20240501T1232=0.0000001"}));
  EXPECT_EQ(names, "A+ энергия 1800;many 60;");
  MemFree(&m);
  // To a file, saved when the object goes or opens another source.
  std::string file = Home() + "/trace.xml";
  {
    volmora db;
    ASSERT_EQ(db.Open("Volmora"), 1);
    ASSERT_EQ(db.Trace2XML(file.c_str()), 1);
    // The range is one second long and takes in the value at t0 alone.
    ASSERT_EQ(db.Trend(101, t0, t0 + 1, 0), 1);
    ASSERT_EQ(db.Fetch(), 0);
    // Opening another source ends the trace: the file is saved and the object holds no trace
    // document any more.
    ASSERT_EQ(db.Open("VolmoraCNF"), 1);
    EXPECT_EQ(db.TraceDocument(), nullptr);
  }
  mem f;
  MemInit(&f);
  ASSERT_EQ(MemLoad(&f, file.c_str()), 1);
  EXPECT_EQ(TracedValues(&f), std::vector<std::string>{"SN5/3/20240501T1230=1.5"});
  MemFree(&f);
}

}  // namespace
