// Extension loading on the connections of the embedded engine: no statement loads a library into
// the process, and a connection string that asks the driver to load one is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/db/odbc_sources.h"
#include "tests/support/temp_home.h"

namespace {

using namespace vcore::odbc;

TEST(EngineExtensions, NoStatementLoadsALibraryIntoTheProcess) {
  testing_support::TempHome home;
  Connection conn;
  ASSERT_TRUE(conn.Connect(SQLiteConnectionString(home.File("x.db")))) << conn.Error();
  const char* kLoads[] = {
      "SELECT load_extension('libc.so.6','abort')",
      "SELECT load_extension('libc.so.6','getpid')",
      "SELECT load_extension('libc.so.6')",
      "SELECT LOAD_EXTENSION ( 'libc.so.6' , 'abort' )",
  };
  for (const char* sql : kLoads) {
    Statement st(conn);
    EXPECT_FALSE(st.Execute(sql)) << sql;
    EXPECT_NE(conn.Error().find("extension loading is switched off"), std::string::npos) << sql << ": "
                                                                                         << conn.Error();
  }
  Statement st(conn);
  int64_t one = 0;
  EXPECT_TRUE(st.QueryInt("SELECT 1", {}, 0, &one));
  EXPECT_EQ(one, 1) << "the connection goes on";

  // A second connection on another thread is guarded the same way.
  std::string error;
  std::thread([&] {
    Connection other;
    if (!other.Connect(SQLiteConnectionString(home.File("y.db")))) return;
    Statement s(other);
    if (!s.Execute("SELECT load_extension('libc.so.6','getpid')")) error = other.Error();
  }).join();
  EXPECT_NE(error.find("extension loading is switched off"), std::string::npos) << error;
}

TEST(EngineExtensions, AConnectionStringThatLoadsExtensionsIsRefused) {
  testing_support::TempHome home;
  for (const char* option : {";LoadExt=libc.so.6", ";loadext=/tmp/x.so", ";LOADEXT="}) {
    Connection conn;
    EXPECT_FALSE(conn.Connect(SQLiteConnectionString(home.File("x.db")) + option)) << option;
    EXPECT_NE(conn.Error().find("may not load extensions"), std::string::npos) << conn.Error();
    EXPECT_FALSE(conn.Connected());
  }
}

}  // namespace
