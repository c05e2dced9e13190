// A new installation made as an operator makes one, on the embedded SQLite default and on a
// PostgreSQL server: create-installation.sh, the connection settings, volmora-demo. Its
// configuration holds the lists the configurator offers (device types, drivers, functions,
// property keys), and the demo's meters are named by their type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/db/tests/direct_db.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

const std::string kCreate = std::string(VOLMORA_SCRIPTS) + "/create-installation.sh";

// The bool parameter picks the engine: false leaves the installation on its embedded SQLite files,
// true moves it to PostgreSQL.
class NewInstallation : public testing::TestWithParam<bool> {
 protected:
  // Runs after the test body has returned, also when an ASSERT ended it early, so the body's own
  // connection object is gone before its database is dropped. On SQLite the list is empty and
  // nothing is dropped.
  void TearDown() override {
    for (const std::string& db : databases_) EXPECT_TRUE(PgServer::Shared().DropDatabase(db));
  }
  std::vector<std::string> databases_;
};

TEST_P(NewInstallation, OffersTheListsOfTheCodeAndNamesTheDemosMeters) {
  const bool pg = GetParam();
  TempHome home(TempHome::kEmptyFolder);  // made by create-installation.sh
  RunResult r = RunProgram({kCreate, home.Path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string cnf = dbtest::EmbeddedConnection(dbtest::kConfigSource);
  if (pg) {
    auto& server = PgServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Reason();
    // The first database takes the configuration (VolmoraCNF), the second the data source Volmora.
    for (int i = 0; i < 2; ++i) databases_.push_back(server.CreateDatabase());
    ASSERT_FALSE(databases_[0].empty() || databases_[1].empty()) << server.Reason();
    cnf = server.ConnectionString(databases_[0]);
    auto store = vos::InstallationKeyStore();
    // Both connections must be set before volmora-demo runs, or the demo would not fill the
    // database that is queried below.
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF", vos::RegValue::Text(cnf)));
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.Volmora",
                          vos::RegValue::Text(server.ConnectionString(databases_[1]))));
  }
  r = RunProgram({ProgramPath("volmora-demo")}, {{"VOLMORA_HOME", home.Path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  dbtest::DirectDb c(cnf);
  ASSERT_TRUE(c.Connected()) << c.Error();
  for (int part : {2, 4, 5, 7, 8}) {
    // COUNT(*) gives one row even for a part without strings, so the ASSERT covers the query
    // itself and the EXPECT_GT the content.
    auto rows = c.Query("SELECT COUNT(*) FROM TB_Strings WHERE Part=?", {vcore::odbc::Param::Int(part)});
    ASSERT_TRUE(rows && rows->size() == 1) << c.Error();
    EXPECT_GT(std::stoi((*rows)[0][0]), 0) << "part " << part;
  }
  // The join gives a row per device and matching string: a device whose Type has no string in part
  // 2 drops out, and a doubled string adds a row. Either changes the count of three expected
  // below. All names are equal, so no ORDER BY is needed.
  auto names = c.Query("SELECT TB_Strings.Name FROM TB_Strings,TB_Devices WHERE TB_Devices.Type=TB_Strings.TextId "
                       "AND TB_Strings.Part=2");
  ASSERT_TRUE(names) << c.Error();
  std::vector<std::string> types;
  for (const auto& row : *names) types.push_back(row[0]);
  EXPECT_EQ(types, std::vector<std::string>(3, "Симулятор счётчика"));
}

INSTANTIATE_TEST_SUITE_P(Engines, NewInstallation, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
