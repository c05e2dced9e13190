// The database tests run the same bodies on both engines: the embedded SQLite default of a
// fresh installation, and PostgreSQL through psqlODBC on a throw-away server of this process
// (tests/support/pg_server.h) with two new databases per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace dbtest {

enum class Engine { kSQLite, kPostgreSQL };

using Row = std::vector<std::string>;

class DbTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool Pg() const { return GetParam() == Engine::kPostgreSQL; }
  const std::string& Home() const { return home_->Path(); }

  // Opens a data source (closed at the end of the test); fails the test when it cannot.
  int Open(const char* dsn);
  // The handle's error text.
  static std::string Error(int handle);
  // Runs a statement and expects success (the error text in the failure message).
  void Exec(int handle, const std::string& sql);
  // Makes the database refuse `event` ("INSERT", "UPDATE" or "DELETE") on the rows of `table`
  // for which `condition` (over NEW or OLD) holds, with the text "refused by the test": a trigger
  // of the engine named `name` (dropped with DROP TRIGGER, on PostgreSQL "... ON table").
  void Refuse(int handle, const std::string& name, const std::string& event, const std::string& table,
              const std::string& condition);
  // Runs a query and reads every row, each value as text the way the windowed programs do:
  // its length first, then a buffer of that length. NULL reads as "".
  std::vector<Row> Query(int handle, const std::string& sql);
  // The connection string the test set for a data source ("" on SQLite: the default).
  std::string ConnectionOf(const char* source) const;
  // The connection string of one more empty database (removed at the end of the test).
  std::string NewDatabase();

 private:
  std::unique_ptr<testing_support::TempHome> home_;
  std::vector<int> handles_;
  std::vector<std::string> databases_;
  std::string cnf_, data_;
  int extra_ = 0;
};

// Registers a suite of DbTest bodies for both engines.
#define VOLMORA_ON_BOTH_ENGINES(Suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite,                                                     \
                           testing::Values(dbtest::Engine::kSQLite, dbtest::Engine::kPostgreSQL), \
                           [](const testing::TestParamInfo<dbtest::Engine>& info) {            \
                             return info.param == dbtest::Engine::kSQLite ? "SQLite" : "PostgreSQL"; \
                           })

}  // namespace dbtest
