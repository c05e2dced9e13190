// The database layer without a database: how driver types are normalised, how values convert
// by the caller's cell, data source names, connection strings and their secrets.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "platform/core/volmora.h"
#include "platform/core/db/odbc_connection.h"
#include "platform/core/db/odbc_sources.h"
#include "platform/core/db/odbc_types.h"
#include "platform/core/db/schema.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"

namespace {

using namespace vcore::odbc;

// Feeds tables of literal inputs to the type, value, name and connection string functions and
// compares the results. For values, Int, Dbl, Txt and Bin build a cell, Copy passes it to
// CopyValue with a buffer full of marker bytes, and I32, D and S read the buffer back, so a check
// sees both what was written and what was left alone. The connection string test is the one that
// needs an installation: it makes a TempHome first and then writes settings into the key store.
TEST(NormaliseType, GivesTheReadersOneNumberingForBothDrivers) {
  // Neither the driver's code nor the type name decides alone. SQL_VARCHAR gives 1 under the name
  // CHAR, 12 under VARCHAR and -4 under BYTEA, and names arrive in capitals from one driver and in
  // small letters from the other.
  struct Case {
    int driver;
    const char* name;
    int expected;
  } cases[] = {
      // SQLite's driver
      {SQL_INTEGER, "INTEGER", 4},
      {SQL_DOUBLE, "DOUBLE PRECISION", 8},
      {SQL_VARCHAR, "CHAR", 1},  // CHAR(1) reported as VARCHAR
      {SQL_VARCHAR, "VARCHAR", 12},
      {SQL_LONGVARCHAR, "VARCHAR", -1},
      {SQL_BINARY, "BLOB", -4},
      {SQL_VARCHAR, "BYTEA", -4},
      {SQL_INTEGER, "integer", 4},  // count(*)
      {SQL_DOUBLE, "double", 8},    // avg()
      // psqlODBC
      {SQL_INTEGER, "int4", 4},
      {SQL_FLOAT, "float8", 8},
      {SQL_CHAR, "char", 1},
      {SQL_VARCHAR, "varchar", 12},
      {SQL_LONGVARCHAR, "text", -1},
      {SQL_LONGVARBINARY, "bytea", -4},
      {SQL_BIGINT, "int8", 4},  // count() and sum() of integers
      {SQL_NUMERIC, "numeric", 8},
      {SQL_WVARCHAR, "varchar", 12},  // the Unicode driver
      {SQL_WCHAR, "bpchar", 1},
      {SQL_WLONGVARCHAR, "text", -1},
      {SQL_SMALLINT, "int2", 4},
      {SQL_REAL, "float4", 8},
      {SQL_BIT, "bool", 4},
      {SQL_TYPE_TIMESTAMP, "timestamp", 11},
      {SQL_TYPE_DATE, "date", 9},
      {SQL_GUID, "uuid", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseType(c.driver, c.name), c.expected) << c.driver << " " << c.name;
}

// The buffer is larger than the biggest read made here, 20 bytes, so marker bytes remain behind
// the cell to be checked.
struct Out {
  int status;
  int length;
  unsigned char bytes[24];
};

Out Copy(const CellValue& v, int type, int size, bool as_text = false) {
  Out o{};
  // 0x7E is the character "~". It shows up in the expected texts below wherever CopyValue must not
  // have written.
  std::memset(o.bytes, 0x7E, sizeof o.bytes);
  std::string error;
  o.status = CopyValue(v, ReadRequest{type, size, as_text}, o.bytes, &o.length, &error);
  return o;
}

// The builders clear `null` themselves, because a default CellValue stands for NULL in these
// tests.
CellValue Int(int64_t n) { CellValue v; v.null = false; v.storage = Storage::kInteger; v.integer = n; return v; }
CellValue Dbl(double d) { CellValue v; v.null = false; v.storage = Storage::kDouble; v.real = d; return v; }
CellValue Txt(std::string_view t) { CellValue v; v.null = false; v.storage = Storage::kText; v.bytes = t; return v; }
CellValue Bin(std::string_view t) { CellValue v; v.null = false; v.storage = Storage::kBinary; v.bytes = t; return v; }

// The bytes are copied out instead of read through a cast pointer, which keeps to the language's
// aliasing rules.
int32_t I32(const Out& o) { int32_t v; std::memcpy(&v, o.bytes, 4); return v; }
double D(const Out& o) { double v; std::memcpy(&v, o.bytes, 8); return v; }
std::string S(const Out& o, size_t n) { return std::string(reinterpret_cast<const char*>(o.bytes), n); }

TEST(CopyValue, IntegerCellsTakeEveryNumberThatFits) {
  // A 4-byte cell accepts -2147483648 up to 4294967295. The upper half keeps its 32 bits and so
  // reads back as negative: 4294967295 becomes -1, while 4294967296 is refused. Doubles lose their
  // fraction towards zero, so -2.9 gives -2. Text must be a number as a whole, apart from spaces
  // around it.
  struct Case {
    CellValue v;
    int type;
    int status;
    int32_t value;
  } cases[] = {
      {Int(7), 4, 0, 7},
      {Int(-2147483647 - 1), 4, 0, INT32_MIN},
      {Int(4294967295LL), 4, 0, -1},  // a time mark's whole unsigned range
      {Int(4294967296LL), 4, -1, 0},
      {Int(-2147483649LL), 4, -1, 0},
      {Dbl(2.9), 8, 0, 2},
      {Dbl(-2.9), 8, 0, -2},
      {Dbl(1e20), 8, -1, 0},
      {Txt("M"), 1, 0, 'M'},  // CHAR: the character code
      {Txt(""), 1, 0, 0},
      {Txt(" 42 "), 12, 0, 42},
      {Txt("-5"), -1, 0, -5},
      {Txt("42abc"), 12, -1, 0},
      {Txt("abc"), 12, -1, 0},
      {Bin("\x01\x02"), 12, -1, 0},
      {CellValue{}, 4, 0, 0},  // NULL
  };
  for (const auto& c : cases) {
    Out o = Copy(c.v, c.type, 4);
    EXPECT_EQ(o.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(I32(o), c.value);
      // NULL succeeds with length 0, yet the cell is still set to zero: I32 would show the marker
      // bytes if nothing had been written.
      EXPECT_EQ(o.length, c.v.null ? 0 : 4);
    }
    EXPECT_EQ(o.bytes[4], 0x7E) << "nothing past the cell";
  }
  // A 2-byte cell takes a 16-bit number and leaves the third byte alone; 70000 does not fit and
  // fails instead of being cut.
  Out small = Copy(Int(-3), 4, 2);
  EXPECT_EQ(small.status, 0);
  int16_t s;
  std::memcpy(&s, small.bytes, 2);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(small.bytes[2], 0x7E);
  EXPECT_EQ(Copy(Int(70000), 4, 2).status, -1);
}

TEST(CopyValue, DoubleCellsAndTexts) {
  // A size of 8 asks for a double, whatever the type of the source: the integer -7 and the text
  // "1e3" are converted. A blob is the exception and hands over its eight raw bytes.
  EXPECT_EQ(D(Copy(Dbl(2.5), 8, 8)), 2.5);
  EXPECT_EQ(D(Copy(Int(-7), 4, 8)), -7.0);
  EXPECT_EQ(D(Copy(Txt("1e3"), 12, 8)), 1000.0);
  EXPECT_EQ(Copy(Txt("x"), 12, 8).status, -1);
  EXPECT_EQ(Copy(Bin("12345678"), -4, 8).status, 0) << "blobs read as bytes";
  EXPECT_EQ(S(Copy(Bin("12345678"), -4, 8), 8), "12345678");
  struct Case {
    CellValue v;
    std::string text;
  } cases[] = {
      {Int(100), "100"}, {Int(-5), "-5"}, {Dbl(2.5), "2.5"}, {Dbl(3.0), "3"}, {Dbl(0.1), "0.1"},
      {Dbl(-0.5), "-0.5"}, {Txt("Счёт"), "Счёт"}, {Bin(std::string_view("a\0b", 3)), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // Size 20 is neither 4 nor 8, so the value comes back as text. The length counts bytes without
    // the terminator, and comparing one byte more than the text proves that a zero byte follows
    // it.
    Out o = Copy(c.v, 12, 20);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.length, static_cast<int>(c.text.size()));
    EXPECT_EQ(S(o, c.text.size() + 1), c.text + '\0');
    EXPECT_EQ(TextLength(c.v), c.text.size());
  }
  // A text read of exactly 4 or 8 bytes stays text when the length was asked first.
  EXPECT_EQ(S(Copy(Txt("abcd"), 12, 4, true), 5), "abcd\x7E");
  EXPECT_EQ(S(Copy(Int(12345678), 4, 8, true), 9), "12345678\x7E");
  // Cut to the cell; the full length comes back.
  Out cut = Copy(Txt("abcdef"), 12, 3);
  // A full cell gets no terminator: the marker stands right after "abc". The returned length of 6
  // lets the caller see that 3 bytes are lacking.
  EXPECT_EQ(S(cut, 4), "abc\x7E");
  EXPECT_EQ(cut.length, 6);
  // With size 0 nothing is written and the call still succeeds, which is how a caller can ask for
  // the length alone.
  Out none = Copy(Txt("abc"), 12, 0, true);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.bytes[0], 0x7E);
  EXPECT_EQ(none.length, 3);
  EXPECT_EQ(TextLength(CellValue{}), 0u);
  std::string error;
  int length = 0;
  EXPECT_EQ(CopyValue(Int(1), ReadRequest{4, 4, false}, nullptr, &length, &error), -1);
}

TEST(CopyValue, TimeStampsIntoTheOdbcRecord) {
  // 16 is the size of SQL_TIMESTAMP_STRUCT: six 2-byte fields from year to second and a 4-byte
  // fraction.
  Out o = Copy(Txt("2024-02-29 13:45:59"), 11, 16);
  ASSERT_EQ(o.status, 0);
  SQL_TIMESTAMP_STRUCT ts;
  std::memcpy(&ts, o.bytes, sizeof ts);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.month, 2);
  EXPECT_EQ(ts.day, 29);
  EXPECT_EQ(ts.hour, 13);
  EXPECT_EQ(ts.second, 59);
  EXPECT_EQ(Copy(Txt("yesterday"), 11, 16).status, -1);
}

TEST(DataSourceNames, ParseAndMapToTheirSettings) {
  // The data source part matches in any case and is put into its one spelling in the setting name,
  // while the server part stays as typed: "$srv2$VOLMORACNF" gives "Connection.srv2.VolmoraCNF".
  // An empty server, as in "$$VolmoraCNF", means the same as none.
  struct Case {
    const char* dsn;
    bool ok;
    vcore::DataSource source;
    const char* server;
    const char* setting;
  } cases[] = {
      {"VolmoraCNF", true, vcore::DataSource::kConfig, "", "Connection.VolmoraCNF"},
      {"VOLMORACNF", true, vcore::DataSource::kConfig, "", "Connection.VolmoraCNF"},
      {"volmora", true, vcore::DataSource::kData, "", "Connection.Volmora"},
      {"$$VolmoraCNF", true, vcore::DataSource::kConfig, "", "Connection.VolmoraCNF"},
      {"$SRV2$Volmora", true, vcore::DataSource::kData, "SRV2", "Connection.SRV2.Volmora"},
      {"$srv2$VOLMORACNF", true, vcore::DataSource::kConfig, "srv2", "Connection.srv2.VolmoraCNF"},
      {"Volmora2", false, {}, "", ""},
      {"$SRV2", false, {}, "", ""},
      {"$SRV;DROP$Volmora", false, {}, "", ""},
      {"", false, {}, "", ""},
  };
  for (const auto& c : cases) {
    SourceAddress a;
    std::string error;
    ASSERT_EQ(ParseSourceName(c.dsn, &a, &error), c.ok) << c.dsn << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      // A refused name must give a reason; its address is not looked at.
      continue;
    }
    EXPECT_EQ(a.source, c.source) << c.dsn;
    EXPECT_EQ(a.server, c.server) << c.dsn;
    EXPECT_EQ(ConnectionSetting(a), c.setting) << c.dsn;
  }
  std::string error;
  SourceAddress a;
  EXPECT_FALSE(ParseSourceName("$" + std::string(64, 's') + "$Volmora", &a, &error));
}

TEST(ConnectionStrings, ComeFromTheSettingsOrTheEmbeddedDefault) {
  testing_support::TempHome home;
  std::string cs, error;
  ASSERT_TRUE(ConnectionString({vcore::DataSource::kData, ""}, &cs, &error));
  EXPECT_EQ(cs, std::string("DRIVER=") + kSQLiteDriver + ";Database=" + home.Path() + "/Volmora.db");
  ASSERT_TRUE(ConnectionString({vcore::DataSource::kConfig, ""}, &cs, &error));
  EXPECT_EQ(cs, SQLiteConnectionString(home.Path() + "/VolmoraCNF.db"));
  // A named server has no embedded database to fall back on, so without a setting the call fails
  // and the error names the setting to fill in.
  EXPECT_FALSE(ConnectionString({vcore::DataSource::kData, "far-away"}, &cs, &error));
  EXPECT_NE(error.find("Connection.far-away.Volmora"), std::string::npos);

  auto store = vos::InstallationKeyStore();
  std::string pg = "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so;Server=db1;Database=cnf;UID=v;PWD=p";
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF", vos::RegValue::Text(pg)));
  // The closing semicolon here must not be doubled when the blob option is appended.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.far-away.Volmora", vos::RegValue::Text(pg + ";")));
  ASSERT_TRUE(ConnectionString({vcore::DataSource::kConfig, ""}, &cs, &error));
  EXPECT_EQ(cs, pg + ";ByteaAsLongVarBinary=1");  // blobs must read as long binary
  ASSERT_TRUE(ConnectionString({vcore::DataSource::kData, "far-away"}, &cs, &error));
  EXPECT_EQ(cs, pg + ";ByteaAsLongVarBinary=1");
  // The option is already present in small letters, so it must be recognised in any case and not
  // added a second time.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF", vos::RegValue::Text(pg + ";byteaaslongvarbinary=1")));
  ASSERT_TRUE(ConnectionString({vcore::DataSource::kConfig, ""}, &cs, &error));
  EXPECT_EQ(cs, pg + ";byteaaslongvarbinary=1");
  // A setting that exists but is not text is an error; the embedded default does not step in for
  // it.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.Volmora", vos::RegValue::Dword(1)));
  EXPECT_FALSE(ConnectionString({vcore::DataSource::kData, ""}, &cs, &error));
}

TEST(ConnectionStrings, SecretsAreMaskedForLogs) {
  // The key is what stands before the first "=", so "Database=PWD=x" stays as it is. A value in
  // braces may hold semicolons, and "}}" inside it is a brace of the value: "{se;cr}}et}" is
  // masked up to its last brace. A brace that is never closed masks the rest of the string.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"DRIVER=x;UID=a;PWD=secret;Port=1", "DRIVER=x;UID=a;PWD=***;Port=1"},
      {"pwd=s1;password=s2", "pwd=***;password=***"},
      {" PWD =s;Database=d", " PWD =***;Database=d"},
      {"Database=PWD=x", "Database=PWD=x"},
      {"UID=u;PWD={se;cr}}et};Port=5", "UID=u;PWD=***;Port=5"},
      {"PWD={open;never closed", "PWD=***"},
      {"Database={a;PWD=b};PWD=c", "Database={a;PWD=b};PWD=***"},
      {"DRIVER=x", "DRIVER=x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
}

TEST(SchemaNames, EachNameHasOneSpellingAcrossTheTables) {
  // CanonicalName gives one spelling for a name in any case. If two tables spelled the same column
  // differently, one of them would fail here.
  for (const auto& table : vcore::SchemaTables()) {
    EXPECT_STREQ(vcore::CanonicalName(table.name), table.name);
    for (const auto& col : table.columns) EXPECT_STREQ(vcore::CanonicalName(col.name), col.name) << table.name;
  }
  EXPECT_STREQ(vcore::CanonicalName("tb_objects"), "TB_Objects");
  EXPECT_STREQ(vcore::CanonicalName("USAGETYPE"), "UsageType");
  EXPECT_EQ(vcore::CanonicalName("max"), nullptr);
}

}  // namespace
