// The ODBC_* operations on both engines: names, handles and errors, column types and values as
// the readers expect them, counts, long data, ids, the archive command, the pump, threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/memory/mem.h"
#include "platform/core/db/odbc_sources.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"
#include "platform/os/byte_order.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

using dbtest::DbTest;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Adds nothing to the fixture; it gives the suite its name. Where the engines differ, the tests
// ask Pg() which one is running.
class Odbc : public DbTest {};
VOLMORA_ON_BOTH_ENGINES(Odbc);

// The call gets one byte less than the buffer has, so the zeroed last byte ends the text even when
// a long name is cut.
std::string HostName() {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  return host;
}

TEST_P(Odbc, OpensTheTwoDataSourcesByEveryFormOfTheirNames) {
  // The forms are a bare name in any case, `$$` with an empty server part, and `$host$` with this
  // machine's own name.
  for (std::string dsn : std::vector<std::string>{"VolmoraCNF", "VOLMORACNF", "volmora", "$$VolmoraCNF",
                                                 "$$Volmora", "$" + HostName() + "$Volmora"}) {
    int h = Open(dsn.c_str());
    ASSERT_GT(h, 0) << dsn;
    EXPECT_EQ(Error(h), "NO ERROR");
    ASSERT_NE(ODBC_Execute(h, "SELECT count(*) FROM SchemaInfo"), 0) << dsn << ": " << Error(h);
  }
  // Each name reaches its own database: the tables of one are not in the other.
  int cnf = Open("VolmoraCNF"), data = Open("Volmora");
  // TB_Objects is found through one name and missing through the other, which would not hold if
  // both names opened the same database.
  EXPECT_NE(ODBC_Execute(cnf, "SELECT ObjId FROM TB_Objects"), 0) << Error(cnf);
  EXPECT_EQ(ODBC_Execute(data, "SELECT ObjId FROM TB_Objects"), 0);
  EXPECT_NE(ODBC_Execute(data, "SELECT ObjId FROM Trend"), 0) << Error(data);
}

TEST_P(Odbc, AFailedOpenGivesACodeThatStandsInTheHandlesPlace) {
  // `says` is a part of the expected text. The server case expects the name of the looked-up
  // setting, so that whoever reads the error knows what to configure.
  struct Case {
    const char* dsn;
    const char* says;
  } cases[] = {
      {"Bogus", "unknown data source"},
      {"", "unknown data source"},
      {"$server", "lacks the '$'"},
      {"$no-such-server$Volmora", "Connection.no-such-server.Volmora"},
      {"VolmoraCNF2", "unknown data source"},
  };
  std::set<int> codes;
  for (const auto& c : cases) {
    int code = 0;
    EXPECT_EQ(ODBC_Open(c.dsn, &code), 0) << c.dsn;
    EXPECT_LT(code, 0) << c.dsn;
    codes.insert(code);
    char text[512];
    // The code is negative and handles are positive, so ODBC_GetError can take either one in the
    // same argument.
    EXPECT_GT(ODBC_GetError(code, sizeof text, text), 0);
    EXPECT_NE(std::string(text).find(c.says), std::string::npos) << c.dsn << ": " << text;
  }
  EXPECT_EQ(codes.size(), std::size(cases));  // each failure keeps its own text
  int code = 0;
  EXPECT_EQ(ODBC_Open(nullptr, &code), 0);
  EXPECT_LT(code, 0);
  EXPECT_EQ(ODBC_Open("Bogus", nullptr), 0);  // no place for the code: still no crash
}

TEST_P(Odbc, AConnectionFailureNamesTheCauseButNeverThePassword) {
  // The SQLite path lies in a folder that does not exist, so the open must fail, and a password is
  // tacked on to give the message something to hide.
  std::string bad = Pg() ? ConnectionOf("Volmora") : vcore::odbc::SQLiteConnectionString(Home() +
                                                                      "/no/such/folder/x.db;PWD=Secret-4711");
  // Everything from ";PWD=" on is cut and replaced. A string without that part is kept whole,
  // since find then gives npos, and just gets the password added.
  if (Pg()) bad = bad.substr(0, bad.find(";PWD=")) + ";PWD=Secret-4711";  // wrong password
  // Replaces the stored connection string, so the ODBC_Open below goes through the normal lookup
  // and meets the bad one.
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Connection.Volmora", vos::RegValue::Text(bad)));
  int code = 0;
  EXPECT_EQ(ODBC_Open("Volmora", &code), 0);
  std::string text = Error(code);
  EXPECT_EQ(text.find("Secret-4711"), std::string::npos) << text;
  // The mask must be there as well: the message still shows the connection string, and only the
  // password is replaced.
  EXPECT_NE(text.find("PWD=***"), std::string::npos) << text;
  EXPECT_NE(text.find("Volmora"), std::string::npos) << text;
}

TEST_P(Odbc, ClosedAndUnknownHandlesGiveErrorsNeverACrash) {
  int closed = Open("VolmoraCNF");
  ASSERT_EQ(ODBC_Close(closed), 1);
  EXPECT_EQ(ODBC_Close(closed), 0);
  // One handle that was valid and is closed, the zero of a failed open, a positive number not
  // handed out here, and a negative one that is no known error code.
  for (int h : {closed, 0, 987654, -2000000000}) {
    char buf[64] = {0};
    int cell = 4;
    mem m;
    MemInit(&m);
    ODBC_Record rec{};
    char name[32];
    EXPECT_EQ(ODBC_Execute(h, "SELECT 1"), 0);
    // Failures differ by function. Fetch and GetData give a negative number because 0 is their
    // success, the long data calls give -1 because 0 is a valid answer, and the others give 0.
    EXPECT_LT(ODBC_Fetch(h), 0);
    EXPECT_LT(ODBC_GetData(h, 1, &cell, buf), 0);
    EXPECT_LT(ODBC_GetData(h, 0, &cell, buf), 0);
    EXPECT_EQ(ODBC_GetLongData(h, "SELECT 1", &m), -1);
    EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=?", &m), -1);
    EXPECT_EQ(ODBC_NewId(h, "TB_Objects", "ObjId"), 0);
    EXPECT_EQ(ODBC_Flush(h), 0);
    EXPECT_EQ(ODBC_Pump(h), 0);
    EXPECT_EQ(ODBC_GetRecord(h, &rec), 0);
    EXPECT_EQ(ODBC_GetColumn(h, 1, nullptr, nullptr, name), 0);
    EXPECT_EQ(ODBC_PumpReset(h), 0);
    EXPECT_EQ(ODBC_Close(h), 0);
    char text[128];
    if (h == 0) {
      EXPECT_EQ(ODBC_GetError(h, sizeof text, text), 8);
      EXPECT_STREQ(text, "NO ERROR") << "0 is also the code of a successful open";
    } else {
      // The return is -1, yet a text is still written. Its wording depends on the sign: negative
      // numbers are looked up as error codes, positive ones as handles.
      EXPECT_EQ(ODBC_GetError(h, sizeof text, text), -1);
      EXPECT_NE(std::string(text).find(h < 0 ? "unknown error code" : "invalid handle"), std::string::npos) << text;
    }
    MemFree(&m);
  }
  // Arguments a careless caller may pass.
  int h = Open("VolmoraCNF");
  int cell = 4;
  EXPECT_EQ(ODBC_Execute(h, nullptr), 0);
  EXPECT_LT(ODBC_GetData(h, 1, nullptr, nullptr), 0);
  // "x" would be a file name, but the missing SQL text is found first, so no file is created.
  EXPECT_EQ(ODBC_GetLongData(h, nullptr, "x"), -1);
  EXPECT_EQ(ODBC_NewId(h, nullptr, "ObjId"), 0);
  EXPECT_LT(ODBC_Fetch(h), 0);                        // nothing executed yet
  EXPECT_LT(ODBC_GetData(h, 1, &cell, &cell), 0);     // nothing executed yet
  // With no buffer the call returns just the length of the text, so a caller can ask first and
  // then allocate.
  EXPECT_EQ(ODBC_GetError(h, 0, nullptr), static_cast<int>(Error(h).size()));
}

TEST_P(Odbc, BadSqlGivesTheDriversTextAndTheHandleStaysUsable) {
  int h = Open("VolmoraCNF");
  // This row serves twice: the later INSERT of the same id breaks the unique key, and the query
  // after each failure must still find it.
  Exec(h, "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'kW*h')");
  struct Case {
    const char* sql;
    const char* says;  // a word of the driver's text, in any case
  } cases[] = {
      {"SELEC DimId FROM TB_Dim", "syntax"},
      {"SELECT DimId FROM NoSuchTable", "nosuchtable"},
      {"SELECT NoSuchColumn FROM TB_Dim", "nosuchcolumn"},
      {"INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'again')", "unique"},
      {"DELETE=abc FROM=1 TO=2", "DELETE=<object id>"},
      {"DELETE=11 FROM=1", "DELETE=<object id>"},
  };
  // Each turn fails a statement and then runs a good one on the same handle. The last two cases
  // are archive commands, one with a bad id and one without TO, and must be answered with the
  // command's form.
  for (const auto& c : cases) {
    EXPECT_EQ(ODBC_Execute(h, c.sql), 0) << c.sql;
    std::string text = Error(h);
    // Case is ignored because the engines word their messages differently and may fold the names.
    EXPECT_TRUE(vos::ContainsNoCase(text, c.says)) << c.sql << ": " << text;
    // The good query of the turn before left a result on this handle; a failed statement must not
    // let its rows be fetched again.
    EXPECT_LT(ODBC_Fetch(h), 0) << "no result after a failed statement";
    auto rows = Query(h, "SELECT Name FROM TB_Dim WHERE DimId=1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "kW*h");
    EXPECT_EQ(Error(h), "NO ERROR");
  }
}

TEST_P(Odbc, ColumnsReportTheTypesTheReadersExpect) {
  int h = Open("VolmoraCNF");
  Exec(h, "INSERT INTO TB_Modems(ModId, Name, UsageType, Mode, Port) VALUES(1, 'Модем', 'M', 'T', 3)");
  Exec(h, "INSERT INTO TB_Objects(ObjId, Name, Koeff, Formula, Type) VALUES(7, 'P', 2.5, NULL, 1)");
  Exec(h, "INSERT INTO TB_Tarif(TarifId, Name, Selector) VALUES(1, 'T', '000000000000000000000000111111111111111111111111')");
  Exec(h, "INSERT INTO TB_Devices(DevId, Name) VALUES(1, 'D')");
  struct Case {
    const char* sql;
    // The values agree with the SQL type codes of ODBC: 4 is an integer, 8 a double, 1 a CHAR, 12
    // a VARCHAR, -1 a long text and -4 a long binary.
    int type;          // as ODBC_GetData reports it
    const char* name;  // the schema's spelling on both engines ("" to skip)
  } cases[] = {
      {"SELECT ModId FROM TB_Modems", 4, "ModId"},
      {"SELECT modid FROM tb_modems", 4, "ModId"},
      {"SELECT UsageType FROM TB_Modems", 1, "UsageType"},
      {"SELECT Mode FROM TB_Modems", 1, "Mode"},
      {"SELECT Selector FROM TB_Tarif", 1, "Selector"},
      {"SELECT Name FROM TB_Modems", 12, "Name"},
      {"SELECT ConnStr FROM TB_Devices", -1, "ConnStr"},
      {"SELECT Koeff FROM TB_Objects", 8, "Koeff"},
      {"SELECT Notes FROM TB_Devices", -4, "Notes"},
      {"SELECT count(*) FROM TB_Modems", 4, ""},
      {"SELECT sum(Port) FROM TB_Modems", 4, ""},
      {"SELECT max(ModId) FROM TB_Modems", 4, ""},
      {"SELECT avg(Port) FROM TB_Modems", 8, ""},
  };
  // No row is fetched here: the description of a column must be available as soon as the statement
  // has run.
  for (const auto& c : cases) {
    ASSERT_NE(ODBC_Execute(h, c.sql), 0) << c.sql << ": " << Error(h);
    char name[128] = {0};
    int cell = 128;
    // Column -1 describes column 1, -2 column 2 and so on. `cell` goes in as the buffer size and
    // comes back as the type, the name lands in the buffer, and the return value is the column's
    // size.
    short size = ODBC_GetData(h, -1, &cell, name);
    EXPECT_GE(size, 0) << c.sql;
    EXPECT_EQ(cell, c.type) << c.sql;
    if (*c.name) {
      EXPECT_STREQ(name, c.name) << c.sql;
    }
    char small[8];
    // The call before replaced `cell` with the type, so the buffer size must be set again.
    cell = 8;
    ODBC_GetData(h, -1, &cell, small);  // a name cut to the buffer, terminated
    EXPECT_LT(std::strlen(small), 8u);
  }
  // The sizes the description reports.
  ASSERT_NE(ODBC_Execute(h, "SELECT Selector, Name FROM TB_Tarif"), 0);
  int cell = 64;
  char name[64];
  // The sizes come from the schema, not from the data: Name holds the single letter 'T', yet 255
  // is reported for it below.
  EXPECT_EQ(ODBC_GetData(h, -1, &cell, name), 48);
  cell = 64;
  EXPECT_EQ(ODBC_GetData(h, -2, &cell, name), 255);
  cell = 64;
  EXPECT_LT(ODBC_GetData(h, -3, &cell, name), 0) << "no third column";
}

// Reads column 1 of the first row of a query with a cell of `size` bytes.
struct Read {
  short status;
  int cell;
  std::string bytes;
};
// Runs the query and reads one value the way a caller would. A status of -99 with empty bytes
// means that the query or the fetch failed before anything was read.
Read ReadFirst(int h, const std::string& sql, int size, bool length_first = false) {
  Read r{-99, 0, {}};
  if (ODBC_Execute(h, sql.c_str()) == 0 || ODBC_Fetch(h) != 0) return r;
  if (length_first) {
    // Without a buffer the call puts the length of the value in the cell. The second call then
    // uses exactly that length, which also marks the read as text: 'Модем' gives 10.
    EXPECT_EQ(ODBC_GetData(h, 1, &r.cell, nullptr), 0);
    size = r.cell;
  }
  // One byte more than the cell, filled with 0x7E. If the last byte changes, the call wrote past
  // the size it was given.
  std::string buf(static_cast<size_t>(size) + 1, '\x7E');
  r.cell = size;
  r.status = ODBC_GetData(h, 1, &r.cell, buf.data());
  // Keeps the spare byte as well, so tests compare a prefix of the bytes and can look at the byte
  // behind it.
  r.bytes = buf;
  return r;
}

// Copies the bytes because a string's buffer need not be aligned for an int32_t. The read must
// have had a cell of at least 4 bytes.
int32_t Int32(const std::string& bytes) {
  int32_t v;
  std::memcpy(&v, bytes.data(), 4);
  return v;
}

// As above, for a cell of at least 8 bytes.
double Double(const std::string& bytes) {
  double v;
  std::memcpy(&v, bytes.data(), 8);
  return v;
}

TEST_P(Odbc, ValuesConvertByTheCallersCell) {
  int h = Open("VolmoraCNF");
  Exec(h, "INSERT INTO TB_Modems(ModId, Name, UsageType, InitStr, Port) VALUES(1, 'Модем', 'M', '42', 7)");
  Exec(h, "INSERT INTO TB_Objects(ObjId, Name, Koeff, Max1, Formula) VALUES(7, 'P', 2.5, 3, NULL)");
  // 4-byte cells: integers, a CHAR column's character code, numbers written as text.
  EXPECT_EQ(Int32(ReadFirst(h, "SELECT Port FROM TB_Modems", 4).bytes), 7);
  // A CHAR column gives the code of its character, here 77 for 'M', while the text columns below
  // are parsed as numbers.
  EXPECT_EQ(Int32(ReadFirst(h, "SELECT UsageType FROM TB_Modems", 4).bytes), 'M');
  EXPECT_EQ(Int32(ReadFirst(h, "SELECT InitStr FROM TB_Modems", 4).bytes), 42);
  EXPECT_EQ(Int32(ReadFirst(h, "SELECT Koeff FROM TB_Objects", 4).bytes), 2);  // truncated
  EXPECT_EQ(Int32(ReadFirst(h, "SELECT count(*) FROM TB_Objects", 4).bytes), 1);
  // A VARCHAR that is no number must fail rather than give 0 or a character code, and the reason
  // must be in the handle's text.
  Read name_as_int = ReadFirst(h, "SELECT Name FROM TB_Modems", 4);
  EXPECT_LT(name_as_int.status, 0);
  EXPECT_NE(Error(h).find("Invalid character value"), std::string::npos) << Error(h);
  // 8-byte cells: doubles, integers and numeric texts as doubles.
  EXPECT_EQ(Double(ReadFirst(h, "SELECT Koeff FROM TB_Objects", 8).bytes), 2.5);
  EXPECT_EQ(Double(ReadFirst(h, "SELECT Port FROM TB_Modems", 8).bytes), 7.0);
  EXPECT_EQ(Double(ReadFirst(h, "SELECT InitStr FROM TB_Modems", 8).bytes), 42.0);
  // 2-byte cells.
  int16_t port = 0;
  // The temporary Read lives until the end of this statement, so its bytes are still there while
  // they are copied.
  std::memcpy(&port, ReadFirst(h, "SELECT Port FROM TB_Modems", 2).bytes.data(), 2);
  EXPECT_EQ(port, 7);
  // Text reads: the length first, then exactly that many bytes (even when that is 4 or 8).
  EXPECT_EQ(ReadFirst(h, "SELECT Name FROM TB_Modems", 0, true).bytes.substr(0, 10), "Модем");
  EXPECT_EQ(ReadFirst(h, "SELECT InitStr FROM TB_Modems", 0, true).bytes.substr(0, 2), "42");
  EXPECT_EQ(ReadFirst(h, "SELECT Koeff FROM TB_Objects", 0, true).bytes.substr(0, 3), "2.5");
  // The whole number in this column reads as "3", without a decimal part, while 2.5 above keeps
  // its own.
  EXPECT_EQ(ReadFirst(h, "SELECT Max1 FROM TB_Objects", 0, true).bytes.substr(0, 1), "3");
  EXPECT_EQ(ReadFirst(h, "SELECT Port FROM TB_Modems", 0, true).bytes.substr(0, 1), "7");
  // The new name has exactly the size of an integer cell. Only the length call before the read
  // tells this apart from the 4-byte read that was taken as a number above.
  Exec(h, "UPDATE TB_Modems SET Name='abcd' WHERE ModId=1");
  Read four = ReadFirst(h, "SELECT Name FROM TB_Modems", 0, true);  // 4 bytes of text, not an integer
  EXPECT_EQ(four.bytes.substr(0, 4), "abcd");
  // A large cell reads the text with its NUL; a short one cuts it and reports the full length.
  Read whole = ReadFirst(h, "SELECT Name FROM TB_Modems", 1024);
  EXPECT_EQ(whole.status, 0);
  EXPECT_STREQ(whole.bytes.c_str(), "abcd");
  EXPECT_EQ(whole.cell, 4);
  Read cut = ReadFirst(h, "SELECT Name FROM TB_Modems", 3);
  // The three bytes of the cell hold "abc" without a closing zero. The cell comes back as 4, more
  // than the 3 offered, which is how a caller sees the cut.
  EXPECT_EQ(cut.bytes.substr(0, 4), "abc\x7E");  // no byte written past the cell
  EXPECT_EQ(cut.cell, 4);
  // NULL: length 0, numbers 0.
  Read null_text = ReadFirst(h, "SELECT Formula FROM TB_Objects", 0, true);
  EXPECT_EQ(null_text.cell, 0);
  Read null_int = ReadFirst(h, "SELECT CalcId FROM TB_Objects", 4);
  EXPECT_EQ(null_int.status, 0);
  // A number read from NULL is 0 with a good status; only the length of 0 tells it from a stored
  // 0, which has length 4.
  EXPECT_EQ(null_int.cell, 0);
  EXPECT_EQ(Int32(null_int.bytes), 0);
  // Columns in any order, twice, and a column that does not exist.
  ASSERT_NE(ODBC_Execute(h, "SELECT ModId, Name, Port FROM TB_Modems"), 0);
  ASSERT_EQ(ODBC_Fetch(h), 0);
  int32_t v = 0;
  int cell = 4;
  EXPECT_EQ(ODBC_GetData(h, 3, &cell, &v), 0);
  EXPECT_EQ(v, 7);
  // Each read writes the value's length into `cell`, so it is set again before the next one.
  cell = 4;
  EXPECT_EQ(ODBC_GetData(h, 1, &cell, &v), 0);
  EXPECT_EQ(v, 1);
  cell = 4;
  EXPECT_EQ(ODBC_GetData(h, 3, &cell, &v), 0);
  EXPECT_EQ(v, 7);
  cell = 4;
  // The failed read must not disturb the result: the next fetch still finds its normal end after
  // the single row.
  EXPECT_LT(ODBC_GetData(h, 4, &cell, &v), 0);
  EXPECT_EQ(ODBC_Fetch(h), 100);
  cell = 4;
  EXPECT_LT(ODBC_GetData(h, 1, &cell, &v), 0) << "no row after the last";
}

TEST_P(Odbc, CountsOfRowsAndColumns) {
  int h = Open("VolmoraCNF");
  for (int i = 1; i <= 3; ++i) Exec(h, "INSERT INTO TB_Dim(DimId, Name) VALUES(" + std::to_string(i) + ", 'd')");
  // Column -100 asks for the number of rows. The start value of -5 shows up if the call leaves `n`
  // untouched.
  auto rows = [&]() {
    int32_t n = -5;
    int cell = 4;
    EXPECT_EQ(ODBC_GetData(h, -100, &cell, &n), 0) << Error(h);
    return n;
  };
  // Column 0 asks for the number of columns, which comes both as the return value and in the cell.
  auto columns = [&]() {
    int32_t n = -5;
    int cell = 4;
    short r = ODBC_GetData(h, 0, &cell, &n);
    EXPECT_EQ(r, n);
    return n;
  };
  ASSERT_NE(ODBC_Execute(h, "SELECT DimId, Name FROM TB_Dim ORDER BY DimId"), 0);
  EXPECT_EQ(columns(), 2);
  EXPECT_EQ(rows(), 3);
  // Asking for the count in the middle of the result keeps the place.
  ASSERT_EQ(ODBC_Fetch(h), 0);
  int32_t id = 0;
  int cell = 4;
  ASSERT_EQ(ODBC_GetData(h, 1, &cell, &id), 0);
  EXPECT_EQ(id, 1);
  ASSERT_NE(ODBC_Execute(h, "SELECT DimId, Name FROM TB_Dim ORDER BY DimId"), 0);
  ASSERT_EQ(ODBC_Fetch(h), 0);
  // The count is asked while row 1 is current. Row 1 must then still be readable, and the next
  // fetch must give row 2, so counting may neither skip nor repeat a row.
  EXPECT_EQ(rows(), 3);
  cell = 4;
  ASSERT_EQ(ODBC_GetData(h, 1, &cell, &id), 0);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(ODBC_Fetch(h), 0);
  cell = 4;
  ASSERT_EQ(ODBC_GetData(h, 1, &cell, &id), 0);
  EXPECT_EQ(id, 2);
  ASSERT_EQ(ODBC_Fetch(h), 0);
  EXPECT_EQ(ODBC_Fetch(h), 100);
  // The count stays at 3 after the end of the result, when no row is current.
  EXPECT_EQ(rows(), 3);
  ASSERT_NE(ODBC_Execute(h, "SELECT DimId FROM TB_Dim WHERE DimId > 10"), 0);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(ODBC_Fetch(h), 100);
  // For a statement without a result the count means the rows it changed: ids 2 and 3, so 2, with
  // no columns.
  ASSERT_NE(ODBC_Execute(h, "UPDATE TB_Dim SET Name='x' WHERE DimId >= 2"), 0);
  EXPECT_EQ(columns(), 0);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(ODBC_Fetch(h), 100);  // a statement without a result has no rows
}

// A result of numbers only is read in blocks of rows: every row comes in order with its values
// and NULLs, the row count in the middle keeps the place, and (SQLite) a text kept in a numeric
// column reads as the driver makes it (0) where it stands, the rows around it unchanged.
TEST_P(Odbc, LongResultsOfNumbersReadEveryRowInOrder) {
  int h = Open("Volmora");
  constexpr int kRows = 700;
  std::string values, current;
  // Row k holds DT=k, Val=k.5 and TmEnter=3k, so each value tells which row it belongs to. The
  // first one is (1,1,1.5,0,3).
  for (int k = 1; k <= kRows; ++k) {
    values += (k > 1 ? ",(1," : "(1,") + std::to_string(k) + "," + std::to_string(k) + ".5,0," +
              std::to_string(k * 3) + ")";
    // NULLs: the rows whose DT has no Current row.
    if (k % 7) current += (current.empty() ? "(" : ",(") + std::to_string(k) + ",0,0," + std::to_string(-k) + ",0)";
  }
  Exec(h, "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES" + values);
  Exec(h, "INSERT INTO Current(ObjId, DT, Val, Attr, TmEnter) VALUES" + current);
  // 300 is no multiple of 7, so its Current row exists and can take the text. PostgreSQL gets 0,
  // which equals no row since rows count from 1.
  const int text_row = Pg() ? 0 : 300;  // SQLite keeps a text in a numeric column
  if (text_row) {
    Exec(h, "UPDATE Current SET Attr='x' WHERE ObjId=" + std::to_string(text_row));
    // The second text sits in the next row and in another column. Row 301 = 7*43 also has a NULL
    // Attr, so a text and a NULL meet in one row.
    Exec(h, "UPDATE Trend SET Val='y' WHERE DT=" + std::to_string(text_row + 1));
  }
  // The LEFT JOIN keeps the rows without a partner in Current and gives NULL for their Attr; an
  // inner join would drop them.
  const std::string query =
      "SELECT t.DT, t.Val, c.Attr, t.TmEnter FROM Trend t LEFT JOIN Current c ON c.ObjId=t.DT "
      "WHERE t.ObjId=1 ORDER BY t.DT";
  auto count = [&] {
    int32_t n = -5;
    int cell = 4;
    EXPECT_EQ(ODBC_GetData(h, -100, &cell, &n), 0) << Error(h);
    return n;
  };
  // 0 asks before the first fetch, 255 to 257 lie on both sides of a round block size, and 420 is
  // far from it. The query runs anew for each point.
  for (int count_at : {0, 1, 255, 256, 257, 420}) {  // where the row count is asked
    SCOPED_TRACE("count asked after row " + std::to_string(count_at));
    ASSERT_NE(ODBC_Execute(h, query.c_str()), 0) << Error(h);
    if (count_at == 0) {
      EXPECT_EQ(count(), kRows);
    }
    int k = 0;
    while (ODBC_Fetch(h) == 0) {
      ++k;
      // `attr` starts at 7, so a NULL that leaves the variable untouched fails the test instead of
      // passing as 0.
      int32_t dt = 0, attr = 7, entered = 0;
      double val = 0;
      int cell = 4;
      ASSERT_EQ(ODBC_GetData(h, 1, &cell, &dt), 0) << Error(h);
      cell = 8;
      ASSERT_EQ(ODBC_GetData(h, 2, &cell, &val), 0) << Error(h);
      ASSERT_EQ(dt, k);
      // On SQLite row 301 holds 'y' and reads as 0. The test of `text_row` itself matters: on
      // PostgreSQL it is 0, and without it row 1 would be expected to read 0.
      ASSERT_EQ(val, text_row && k == text_row + 1 ? 0 : k + 0.5);
      cell = 4;
      ASSERT_EQ(ODBC_GetData(h, 3, &cell, &attr), 0) << Error(h);
      if (k == text_row) {
        EXPECT_EQ(attr, 0) << "a text that is no number reads as 0";
      } else {
        ASSERT_EQ(attr, k % 7 == 0 ? 0 : -k);
        ASSERT_EQ(cell, k % 7 == 0 ? 0 : 4) << "NULL reads with length 0";
      }
      cell = 4;
      ASSERT_EQ(ODBC_GetData(h, 4, &cell, &entered), 0) << Error(h);
      ASSERT_EQ(entered, k * 3);
      // Asked after this row's values were read; the checks of the rows that follow show whether
      // the place was kept.
      if (k == count_at) {
        EXPECT_EQ(count(), kRows);
      }
    }
    EXPECT_EQ(k, kRows);
    EXPECT_EQ(count(), kRows);
  }
}

TEST_P(Odbc, TheTableListNamesEveryTableInTheSchemasSpelling) {
  int h = Open("VolmoraCNF");
  int32_t count = 0;
  int cell = 4;
  // Column -200 gives the number of tables and needs no executed statement. Table i is then read
  // as column -200-i, so the first one is -201.
  short n = ODBC_GetData(h, -200, &cell, &count);
  EXPECT_EQ(n, count);
  std::set<std::string> names;
  for (int i = 1; i <= n; ++i) {
    char name[64];
    cell = sizeof name;
    ASSERT_EQ(ODBC_GetData(h, -200 - i, &cell, name), 0);
    names.insert(name);
  }
  for (const char* t : {"TB_Objects", "TB_Devices", "TB_Connections", "TB_Modems", "TB_Reactions", "TB_Tarif",
                        "TB_Dim", "TB_Sheduler", "TB_Reports", "TB_Depend", "TB_Prop", "TB_Strings", "TB_User"}) {
    EXPECT_TRUE(names.count(t)) << t;
  }
  // Trend belongs to the other database and must not appear in this handle's list.
  EXPECT_FALSE(names.count("Trend"));
  char name[64];
  cell = sizeof name;
  // One past the last table: with 13 tables the last is -213 and this asks for -214.
  EXPECT_LT(ODBC_GetData(h, -201 - n, &cell, name), 0);
}

TEST_P(Odbc, LongDataMovesBetweenFilesMemAndBlobsUnchanged) {
  int h = Open("VolmoraCNF");
  Exec(h, "INSERT INTO TB_Devices(DevId, Name) VALUES(1, 'D')");
  Exec(h, "INSERT INTO TB_Devices(DevId, Name) VALUES(2, 'E')");
  std::string blob;
  // 1048583 bytes, a little over 1 MiB, so the length falls on no round piece size. The unsigned
  // product wraps in a defined way, so the pattern is the same on each run.
  for (unsigned i = 0; i < (1u << 20) + 7; ++i) blob.push_back(static_cast<char>((i * 7919u) >> 3));
  // A zero byte near the start shows up code that treats the blob as a C string, which would stop
  // after 10 bytes.
  blob[10] = '\0';
  std::string in = Home() + "/in.bin", out = Home() + "/out.bin";
  WriteFile(in, blob);
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=? WHERE (DevId=1)", in.c_str()), 0) << Error(h);
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=1)", out.c_str()),
            static_cast<int>(blob.size())) << Error(h);
  EXPECT_EQ(ReadFile(out), blob);

  mem m;
  MemInit(&m);
  MemAdd(&m, "stale", 5);
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=1)", &m), static_cast<int>(blob.size()));
  EXPECT_EQ(std::string(MemPtr(&m), MemLen(&m)), blob);  // replaced, not appended
  // The row chosen by a bound value; a value that is no id chooses no row.
  const vcore::odbc::Param two[] = {vcore::odbc::Param::Int(2)};
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Name FROM TB_Devices WHERE (DevId=?)", two, 1, &m), 1) << Error(h);
  EXPECT_EQ(std::string(MemPtr(&m), MemLen(&m)), "E");
  // Written into the SQL, this text would choose all the rows. Bound to the marker it is a single
  // value that matches no id.
  const vcore::odbc::Param odd[] = {vcore::odbc::Param::Text("1 OR 1=1")};
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=?)", odd, 1, &m), -1);
  // One value is announced but none is passed; this is refused before the statement runs.
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=?)", nullptr, 1, &m), -1);
  // From a mem into another row, and an INSERT with the marker among its values.
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=? WHERE (DevId=2)", &m), 0) << Error(h);
  EXPECT_EQ(ODBC_PutLongData(h, "INSERT INTO TB_Reports(RepId,Type,Parent,Name,Media,UserId,TmCreate,Source) VALUES"
                                "(5,2,1,'Бумага','EXCEL',1,100,?)", in.c_str()), 0) << Error(h);
  // A closing semicolon in the caller's SQL must do no harm.
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Source FROM TB_Reports WHERE (RepId=5);", out.c_str()),
            static_cast<int>(blob.size()));
  EXPECT_EQ(ReadFile(out), blob);
  MemFree(&m);

  // Text that looks like a number stays bytes.
  WriteFile(in, "0012.50");
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=? WHERE (DevId=2)", in.c_str()), 0);
  // All 7 bytes come back; taken as a number, the value would have lost its zeros.
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=2)", out.c_str()), 7);
  EXPECT_EQ(ReadFile(out), "0012.50");
  // An empty file and a NULL value both give no bytes.
  WriteFile(in, "");
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=? WHERE (DevId=2)", in.c_str()), 0);
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=2)", out.c_str()), 0);
  Exec(h, "UPDATE TB_Devices SET Notes=NULL WHERE DevId=2");
  // The result 0 is a success, and the output file is still created, empty.
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=2)", out.c_str()), 0);
  EXPECT_EQ(ReadFile(out), "");

  // Failures: no row (no file left behind), a bad statement, a missing file, marker counts.
  std::string none = Home() + "/none.bin";
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=99)", none.c_str()), -1);
  EXPECT_NE(Error(h).find("no row"), std::string::npos);
  // The output file is opened only after a row was fetched, so a query without one creates
  // nothing.
  EXPECT_NE(access(none.c_str(), F_OK), 0);
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Nothing FROM TB_Devices", out.c_str()), -1);
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=? WHERE (DevId=1)", (Home() + "/missing").c_str()), -1);
  EXPECT_NE(Error(h).find("cannot open"), std::string::npos);
  WriteFile(in, "x");
  // Two markers are refused, and so is a statement without one further down; with either, the
  // single value could not be placed.
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=?, Name=? WHERE (DevId=1)", in.c_str()), -1);
  EXPECT_NE(Error(h).find("exactly one"), std::string::npos) << Error(h);
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=NULL WHERE (DevId=1)", in.c_str()), -1);
  // The blob of row 1 is still the one written first.
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE (DevId=1)", out.c_str()),
            static_cast<int>(blob.size()));
}

TEST_P(Odbc, LongDataLeavesTheHandlesResultInPlace) {
  int h = Open("VolmoraCNF");
  for (int i = 1; i <= 3; ++i) Exec(h, "INSERT INTO TB_Devices(DevId, Name) VALUES(" + std::to_string(i) + ", 'D')");
  mem m;
  MemInit(&m);
  MemAdd(&m, "notes", 5);
  ASSERT_NE(ODBC_Execute(h, "SELECT DevId FROM TB_Devices ORDER BY DevId"), 0);
  ASSERT_EQ(ODBC_Fetch(h), 0);
  // Both long data calls run between two fetches of the open result. If they used the handle's own
  // statement, the SELECT would be gone and the next fetch could not give row 2.
  EXPECT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=? WHERE DevId=3", &m), 0) << Error(h);
  // `m` is the source of the first call and the target of this one; its 5 bytes are replaced by
  // the 5 read back.
  EXPECT_EQ(ODBC_GetLongData(h, "SELECT Notes FROM TB_Devices WHERE DevId=3", &m), 5);
  ASSERT_EQ(ODBC_Fetch(h), 0);
  int32_t id = 0;
  int cell = 4;
  ASSERT_EQ(ODBC_GetData(h, 1, &cell, &id), 0) << Error(h);
  EXPECT_EQ(id, 2);
  MemFree(&m);
}

TEST_P(Odbc, NewIdHandsOutEachIdOnceAboveWhatTheTableHolds) {
  int h = Open("VolmoraCNF");
  // An empty table starts at 1.
  EXPECT_EQ(ODBC_NewId(h, "TB_Objects", "ObjId"), 1);
  EXPECT_EQ(ODBC_NewId(h, "tb_objects", "OBJID"), 2);  // names in any case are the same key
  EXPECT_EQ(ODBC_NewId(h, "TB_Devices", "DevId"), 1);  // each table counts apart
  Exec(h, "INSERT INTO TB_Objects(ObjId, Name) VALUES(50, 'written with its own id')");
  // The row written by hand raises the count: the highest id in the table is 50 and the last one
  // handed out was 2, so 51 follows.
  EXPECT_EQ(ODBC_NewId(h, "TB_Objects", "ObjId"), 51);
  Exec(h, "DELETE FROM TB_Objects WHERE ObjId=50");
  // The table is empty again, so its highest id alone would lead back to 1. The last id handed
  // out, 51, must be remembered outside the table's rows.
  EXPECT_EQ(ODBC_NewId(h, "TB_Objects", "ObjId"), 52);  // taken ids are not handed out again
  // Unknown names, names with SQL in them and an empty name all give 0. None may use up an id, as
  // the 53 after the loop shows.
  for (auto bad : {std::pair{"NoSuchTable", "Id"}, {"TB_Objects", "NoSuchColumn"},
                   {"TB_Objects;DROP TABLE TB_Dim", "ObjId"}, {"TB_Objects", "ObjId)"}, {"", "ObjId"}}) {
    EXPECT_EQ(ODBC_NewId(h, bad.first, bad.second), 0) << bad.first << "." << bad.second;
  }
  EXPECT_EQ(ODBC_NewId(h, "TB_Objects", "ObjId"), 53);
  EXPECT_EQ(Query(h, "SELECT count(*) FROM TB_Dim").size(), 1u);  // TB_Dim still there

  // Several threads and handles at once never get the same id.
  std::vector<std::thread> threads;
  // The six lists exist before the first thread starts and each thread fills only its own, so they
  // need no lock.
  std::vector<std::vector<int>> got(6);
  for (int t = 0; t < 6; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      int code = 0;
      int mine = t % 2 ? ODBC_Open("VolmoraCNF", &code) : h;  // half share one handle
      for (int i = 0; i < 8; ++i) got[t].push_back(ODBC_NewId(mine, "TB_Reports", "RepId"));
      if (mine != h) ODBC_Close(mine);
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (const auto& ids : got) {
    for (int id : ids) {
      EXPECT_GT(id, 0);
      all.insert(id);
    }
  }
  // 6 threads take 8 ids each. The set drops duplicates, so fewer than 48 entries would mean that
  // an id was given out twice.
  EXPECT_EQ(all.size(), 48u);
}

TEST_P(Odbc, TheArchiveCommandDeletesOneObjectsValuesOfARange) {
  int h = Open("Volmora");
  // 0x80000001 as a 32-bit int is -2147483647. Three objects with five values each make 15 rows.
  for (int oid : {11, 12, static_cast<int>(0x80000001u)}) {
    for (int t = 100; t <= 500; t += 100) {
      Exec(h, "INSERT INTO Trend(ObjId, DT, Val) VALUES(" + std::to_string(oid) + "," + std::to_string(t) + ",1.5)");
    }
  }
  ASSERT_NE(ODBC_Execute(h, "DELETE=11 FROM=200 TO=400"), 0) << Error(h);
  int32_t n = 0;
  int cell = 4;
  ASSERT_EQ(ODBC_GetData(h, -100, &cell, &n), 0);
  // Both ends of the range belong to it: the values at 200, 300 and 400 are deleted, and 100 and
  // 500 stay.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Query(h, "SELECT DT FROM Trend WHERE ObjId=11 ORDER BY DT"), (std::vector<dbtest::Row>{{"100"}, {"500"}}));
  EXPECT_EQ(Query(h, "SELECT count(*) FROM Trend WHERE ObjId=12")[0][0], "5");
  // Ids with the kind bits on top are written with %d; marks run to the end of the range.
  ASSERT_NE(ODBC_Execute(h, "  delete=-2147483647 FROM=0 TO=4294967295"), 0) << Error(h);
  EXPECT_EQ(Query(h, "SELECT count(*) FROM Trend WHERE ObjId=-2147483647")[0][0], "0");
  // 15 rows less 3 and 5 deleted leaves 7: two of object 11 and five of object 12.
  EXPECT_EQ(Query(h, "SELECT count(*) FROM Trend")[0][0], "7");
  EXPECT_NE(ODBC_Execute(h, "VACUUM"), 0) << Error(h);
  int cnf = Open("VolmoraCNF");
  EXPECT_NE(ODBC_Execute(cnf, "VACUUM"), 0) << Error(cnf);
}

TEST_P(Odbc, ThePumpPacksRowsWithTheirLengthsForRemoteClients) {
  int h = Open("VolmoraCNF");
  Exec(h, "INSERT INTO TB_Objects(ObjId, Name, Koeff, Formula) VALUES(1, 'Счётчик', 0.25, NULL)");
  Exec(h, "INSERT INTO TB_Objects(ObjId, Name, Koeff, Formula) VALUES(2, '', -3, 'x')");
  // A newly opened handle has no result to pump, and the call must say so instead of returning an
  // empty block.
  EXPECT_EQ(ODBC_Pump(Open("VolmoraCNF")), 0) << "nothing executed";
  ASSERT_NE(ODBC_Execute(h, "SELECT ObjId, Name, Koeff, Formula FROM TB_Objects ORDER BY ObjId"), 0);
  ASSERT_EQ(ODBC_Pump(h), 1) << Error(h);
  ODBC_Record rec{};
  ASSERT_EQ(ODBC_GetRecord(h, &rec), 1);
  EXPECT_EQ(rec.ncol, 4);
  EXPECT_EQ(rec.nrow, 2);
  EXPECT_EQ(rec.nrow_block, 2);
  // Both rows fit one block, so the pump ran on to the end: 100 tells the client not to ask for
  // more.
  EXPECT_EQ(rec.fetch, 100);
  EXPECT_EQ(rec.hres, 100);
  std::vector<std::string> values;
  const unsigned char* p = rec.data;
  const unsigned char* end = rec.data + rec.szdata;
  // Walks the block as a client does: a 32-bit length, then that many bytes. The first row is 4
  // and the id, 14 and the name, 8 and the double, then -1 with nothing after it.
  while (p < end) {
    auto len = static_cast<int32_t>(vos::Get32(p));
    p += 4;
    values.push_back(len < 0 ? "<NULL>" : std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)));
    if (len > 0) p += len;
  }
  // Two rows of four columns without any mark between rows; the reader divides them by `ncol`.
  // Values 0 to 3 are the first row, 4 to 7 the second.
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(vos::Get32(values[0].data()), 1u);
  EXPECT_EQ(values[1], "Счётчик");
  double d;
  ASSERT_EQ(values[2].size(), 8u);
  std::memcpy(&d, values[2].data(), 8);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(values[3], "<NULL>");
  // The empty text arrives with length 0 and stays different from the NULL in value 3.
  EXPECT_EQ(values[5], "");
  EXPECT_EQ(values[7], "x");
  int32_t type = 0, size = 0;
  char name[32];
  // The column table can still be read after the last row was fetched.
  ASSERT_EQ(ODBC_GetColumn(h, 3, &type, &size, name), 1);
  EXPECT_EQ(type, 8);
  EXPECT_STREQ(name, "Koeff");
  EXPECT_EQ(ODBC_GetColumn(h, 5, &type, &size, name), 0);
  ASSERT_EQ(ODBC_PumpReset(h), 1);
  ASSERT_EQ(ODBC_GetRecord(h, &rec), 1);
  // The reset empties the block; the result itself goes on where it stopped, as the second half of
  // the test shows.
  EXPECT_EQ(rec.nrow_block, 0);
  EXPECT_EQ(rec.szdata, 0);

  // A large result comes in blocks; the fetch result says whether more may follow.
  Exec(h, "DELETE FROM TB_Objects");
  // Ten statements of 500 rows each give the ids 1 to 5000.
  for (int i = 0; i < 5000; i += 500) {
    std::string sql = "INSERT INTO TB_Objects(ObjId) VALUES";
    for (int j = 0; j < 500; ++j) sql += (j ? ",(" : "(") + std::to_string(i + j + 1) + ")";
    Exec(h, sql);
  }
  ASSERT_NE(ODBC_Execute(h, "SELECT ObjId FROM TB_Objects"), 0);
  ASSERT_EQ(ODBC_Pump(h), 1);
  ODBC_GetRecord(h, &rec);
  // The row limit ends this block: each row takes 4 bytes of length and 4 of value, so 4096 rows
  // make 32768 bytes, well below the byte limit. `fetch` is 0 because the last fetch gave a row.
  EXPECT_EQ(rec.nrow_block, 4096);
  EXPECT_EQ(rec.fetch, 0);
  EXPECT_EQ(rec.szdata, 4096 * 8);
  ODBC_PumpReset(h);
  ASSERT_EQ(ODBC_Pump(h), 1);
  ODBC_GetRecord(h, &rec);
  // The rest of the 5000 rows: 5000 less 4096.
  EXPECT_EQ(rec.nrow_block, 904);
  EXPECT_EQ(rec.fetch, 100);
}

TEST_P(Odbc, TextsKeepEveryCharacterOnBothEngines) {
  int h = Open("VolmoraCNF");
  // Mixes characters of one to four bytes in UTF-8 with both kinds of quotes, so a lost byte or a
  // wrong conversion shows.
  std::string name = "*** УТЕРЯННЫЕ ВЕТВИ – ё € 😀 'quoted' \"double\"";
  Exec(h, "INSERT INTO TB_Objects(ObjId, Name, ShortName) VALUES(1, " + SqlQuote(name) + ", " + SqlQuote("tmp") + ")");
  // The same text is used in the WHERE clause, so it must compare equal in the database as well as
  // read back unchanged.
  auto rows = Query(h, "SELECT Name, ShortName FROM TB_Objects WHERE Name=" + SqlQuote(name));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], name);
  // A text meant to break out of its literal stays one value.
  std::string attack = "x'); DELETE FROM TB_Objects; --";
  Exec(h, "INSERT INTO TB_Objects(ObjId, Name) VALUES(2, " + SqlQuote(attack) + ")");
  EXPECT_EQ(Query(h, "SELECT Name FROM TB_Objects WHERE ObjId=2")[0][0], attack);
  EXPECT_EQ(Query(h, "SELECT count(*) FROM TB_Objects")[0][0], "2");
}

TEST_P(Odbc, LongTextsAndBlobsReadWholeThroughGetData) {
  int h = Open("VolmoraCNF");
  std::string run;
  // Adds numbered pieces until the text has at least 1990 bytes. The numbers differ, so a lost or
  // repeated part is noticed, and each piece has a letter of two bytes.
  for (int i = 0; run.size() < 1990; ++i) run += "DT" + std::to_string(i) + "=\"@1:ж\" ";
  Exec(h, "INSERT INTO TB_Reports(RepId, Name, RunCmd) VALUES(1, 'r', " + SqlQuote(run) + ")");
  Exec(h, "INSERT INTO TB_Devices(DevId, Name) VALUES(1, 'd')");
  std::string notes(70000, 'n');
  // A zero byte inside the value: its length must come from the database and not from a search for
  // the end of the text.
  notes[12345] = '\0';
  mem m;
  MemInit(&m);
  MemAdd(&m, notes.data(), notes.size());
  ASSERT_EQ(ODBC_PutLongData(h, "UPDATE TB_Devices SET Notes=? WHERE DevId=1", &m), 0) << Error(h);
  MemFree(&m);
  EXPECT_EQ(Query(h, "SELECT RunCmd FROM TB_Reports WHERE RepId=1")[0][0], run);
  // The device page shows its notes by reading the blob column as text.
  auto rows = Query(h, "SELECT Name, Notes FROM TB_Devices WHERE DevId=1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], notes);
}

TEST_P(Odbc, WritesOfOneHandleAreSeenByAnotherAfterFlush) {
  // Two opens of the same source must give two handles, also when the name is written in another
  // case.
  int a = Open("VolmoraCNF"), b = Open("volmoracnf");
  ASSERT_NE(a, b);
  Exec(a, "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'V')");
  EXPECT_EQ(ODBC_Flush(a), 1);
  EXPECT_EQ(Query(b, "SELECT Name FROM TB_Dim WHERE DimId=1"), (std::vector<dbtest::Row>{{"V"}}));
  // A handle's result survives another handle's writes.
  ASSERT_NE(ODBC_Execute(b, "SELECT DimId FROM TB_Dim"), 0);
  Exec(a, "INSERT INTO TB_Dim(DimId, Name) VALUES(2, 'A')");
  EXPECT_EQ(ODBC_Fetch(b), 0);
}

// Begin, Rollback and Flush return 1 when they did their work and 0 when they could not, for
// example when no transaction is open.
TEST_P(Odbc, ATransactionOfAHandleIsCommittedOrRolledBackWhole) {
  int h = Open("VolmoraCNF");
  EXPECT_EQ(ODBC_Rollback(h), 0);  // none open
  ASSERT_EQ(ODBC_Begin(h), 1);
  EXPECT_EQ(ODBC_Begin(h), 0);  // one at a time
  Exec(h, "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'V')");
  Exec(h, "INSERT INTO TB_Dim(DimId, Name) VALUES(2, 'A')");
  EXPECT_EQ(ODBC_Rollback(h), 1);
  // Both inserts must be gone, not just the last one.
  EXPECT_TRUE(Query(h, "SELECT Name FROM TB_Dim").empty());
  ASSERT_EQ(ODBC_Begin(h), 1);
  Exec(h, "INSERT INTO TB_Dim(DimId, Name) VALUES(3, 'W')");
  // Flush ends the transaction by committing it, so the row with 3 stays and the rollback after it
  // finds nothing open.
  EXPECT_EQ(ODBC_Flush(h), 1);
  EXPECT_EQ(ODBC_Rollback(h), 0);  // committed: nothing left to undo
  EXPECT_EQ(Query(h, "SELECT Name FROM TB_Dim"), (std::vector<dbtest::Row>{{"W"}}));
  EXPECT_EQ(ODBC_Begin(0), 0);
}

TEST_P(Odbc, ManyHandlesWorkFromManyThreadsAtOnce) {
  // Atomic because eight threads add to it. The threads only count failures; the comparison is
  // made after they have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      int code = 0;
      int h = ODBC_Open(t % 2 ? "Volmora" : "VolmoraCNF", &code);
      if (h <= 0) {
        ++failures;
        return;
      }
      for (int i = 0; i < 20; ++i) {
        // Each thread has its own range of ids, such as 300 to 319 for thread 3, so a failed
        // insert cannot come from a duplicate id.
        int id = t * 100 + i;
        std::string sql = t % 2 ? "INSERT INTO DevLogs(DevId, DT, Text) VALUES(" + std::to_string(id) + ", 1, 't')"
                                : "INSERT INTO TB_Dim(DimId, Name) VALUES(" + std::to_string(id) + ", 'd')";
        if (!ODBC_Execute(h, sql.c_str())) ++failures;
        if (!ODBC_Execute(h, t % 2 ? "SELECT count(*) FROM DevLogs" : "SELECT count(*) FROM TB_Dim") ||
            ODBC_Fetch(h) != 0) {
          ++failures;
        }
      }
      ODBC_Close(h);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Four of the eight threads write to each database, 20 rows each, which makes 80.
  EXPECT_EQ(Query(Open("VolmoraCNF"), "SELECT count(*) FROM TB_Dim")[0][0], "80");
  EXPECT_EQ(Query(Open("Volmora"), "SELECT count(*) FROM DevLogs")[0][0], "80");
}

// Quotes are doubled and the whole is put in quotes, so two quotes become six. A backslash stays
// as it is, and the text ends at its first zero byte: "cut" is all that is left of the 8 bytes
// given.
TEST(SqlQuote, QuotesTextsAsOneLiteral) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"\"x\"", "'\"x\"'"},
      {std::string("cut\0here", 8), "'cut'"},
      {"back\\slash", "'back\\slash'"},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlQuote(c.in), c.out) << c.in;
}

}  // namespace
