// The two-engine fixture of the database tests (see db_fixture.h).
#include "platform/core/db/tests/db_fixture.h"

#include "platform/core/db/odbc_sources.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/missing.h"
#include "tests/support/pg_server.h"

using namespace vcommon;

namespace dbtest {

// SQLite needs only the temporary home. On PostgreSQL the two connection strings go into the key
// store, so that a test opens either source by name on both engines.
void DbTest::SetUp() {
  home_ = std::make_unique<testing_support::TempHome>();
  CloseUser();
  if (!Pg()) return;
  auto& server = testing_support::PgServer::Shared();
  if (server.NoBinaries()) VOLMORA_MISSING("PostgreSQL tests skipped: " << server.Reason());
  ASSERT_TRUE(server.Running()) << server.Reason();
  std::string cnf = server.CreateDatabase();
  std::string data = server.CreateDatabase();
  ASSERT_FALSE(cnf.empty() || data.empty()) << server.Reason();
  // Recorded before the settings are written: TearDown runs even after a failed assertion here,
  // and drops what this lists.
  databases_ = {cnf, data};
  // No ByteaAsLongVarBinary here: the core adds it to psqlODBC strings itself.
  cnf_ = server.ConnectionString(cnf);
  data_ = server.ConnectionString(data);
  auto store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF", vos::RegValue::Text(cnf_)));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.Volmora", vos::RegValue::Text(data_)));
}

// Handles are closed first because PostgreSQL refuses a plain drop of a database that still has
// sessions. The home goes last, as the SQLite files of NewDatabase lie in it.
void DbTest::TearDown() {
  for (int h : handles_) ODBC_Close(h);
  CloseUser();
  if (!databases_.empty()) {
    auto& server = testing_support::PgServer::Shared();
    for (const auto& db : databases_) EXPECT_TRUE(server.DropDatabase(db)) << server.Reason();
  }
  home_.reset();
}

// Any name but exactly "Volmora" gets the CNF string.
std::string DbTest::ConnectionOf(const char* source) const {
  return std::string(source) == "Volmora" ? data_ : cnf_;
}

std::string DbTest::NewDatabase() {
  if (!Pg()) {
    return vcore::odbc::SQLiteConnectionString(Home() + "/extra" + std::to_string(++extra_) + ".db");
  }
  auto& server = testing_support::PgServer::Shared();
  std::string db = server.CreateDatabase();
  EXPECT_FALSE(db.empty()) << server.Reason();
  databases_.push_back(db);
  return server.ConnectionString(db) + ";ByteaAsLongVarBinary=1";
}

int DbTest::Open(const char* dsn) {
  int code = 0;
  int h = ODBC_Open(dsn, &code);
  // A failed open has no handle to ask, so the text is looked up by the code it returned. The test
  // runs on, and the caller gets the failed value.
  EXPECT_GT(h, 0) << dsn << ": " << Error(code);
  if (h > 0) handles_.push_back(h);
  return h;
}

std::string DbTest::Error(int handle) {
  char text[1024];
  ODBC_GetError(handle, sizeof text, text);
  return text;
}

void DbTest::Exec(int handle, const std::string& sql) {
  EXPECT_NE(ODBC_Execute(handle, sql.c_str()), 0) << sql << "\n" << Error(handle);
}

// The arguments are pasted into the SQL unquoted. PostgreSQL needs a function behind the trigger;
// DROP TRIGGER leaves that function behind, and OR REPLACE lets the same name be used again.
void DbTest::Refuse(int handle, const std::string& name, const std::string& event, const std::string& table,
                    const std::string& condition) {
  if (Pg()) {
    Exec(handle, "CREATE OR REPLACE FUNCTION " + name +
                     "() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$ LANGUAGE plpgsql");
    Exec(handle, "CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table + " FOR EACH ROW WHEN (" + condition +
                     ") EXECUTE FUNCTION " + name + "()");
  } else {
    Exec(handle, "CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table + " WHEN " + condition +
                     " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  }
}

std::vector<Row> DbTest::Query(int handle, const std::string& sql) {
  std::vector<Row> rows;
  if (ODBC_Execute(handle, sql.c_str()) == 0) {
    ADD_FAILURE() << sql << "\n" << Error(handle);
    return rows;
  }
  int count = 0;
  int cell = 4;
  // Column 0 gives the number of columns, both as the result and in the buffer.
  int columns = ODBC_GetData(handle, 0, &cell, &count);
  EXPECT_EQ(columns, count);
  short r;
  while ((r = ODBC_Fetch(handle)) == 0) {
    Row row;
    for (int c = 1; c <= columns; ++c) {
      int length = 0;
      EXPECT_EQ(ODBC_GetData(handle, c, &length, nullptr), 0) << Error(handle);
      // One spare byte for a terminator: a value of 3 bytes gets a buffer of 4, and the resize
      // cuts it back to 3.
      std::string value(static_cast<size_t>(length) + 1, '\0');
      EXPECT_EQ(ODBC_GetData(handle, c, &length, value.data()), 0) << Error(handle);
      value.resize(static_cast<size_t>(length));
      row.push_back(value);
    }
    rows.push_back(row);
  }
  // The loop stops at any nonzero result; only 100 means the rows ran out, so an error midway
  // fails the test here.
  EXPECT_EQ(r, 100) << sql << "\n" << Error(handle);
  return rows;
}

}  // namespace dbtest
