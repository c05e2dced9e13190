// The reference rows of TB_Strings in a configuration database the core makes, on both engines:
// each list holds what the code implements (every device type with a driver, every function the
// core computes under a name it reads back), and an older database gets the rows it lacks while
// a row of its own stays.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/core/archive/calc_formula.h"
#include "platform/core/db/odbc_connection.h"
#include "platform/core/db/odbc_sources.h"
#include "platform/core/db/schema.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/drivers/driver.h"
#include "platform/core/volmora.h"

namespace {

using dbtest::DbTest;

class ReferenceStrings : public DbTest {
 protected:
  // Name and comment of every row of a part, by TextId.
  std::map<int, std::pair<std::string, std::string>> Part(int cnf, int part) {
    std::map<int, std::pair<std::string, std::string>> out;
    for (const auto& r : Query(cnf, "SELECT TextId, Name, Comment FROM TB_Strings WHERE Part=" + std::to_string(part))) {
      out[std::stoi(r[0])] = {r[1], r[2]};
    }
    return out;
  }
};
VOLMORA_ON_BOTH_ENGINES(ReferenceStrings);

TEST_P(ReferenceStrings, ANewConfigurationHoldsTheListsOfTheCode) {
  int cnf = Open("VolmoraCNF");
  ASSERT_GT(cnf, 0);

  // Device types: exactly the types with a driver, named; the drivers in the same order.
  auto types = Part(cnf, 2);
  auto drivers = Part(cnf, 7);
  ASSERT_EQ(types.size(), vcore::drv::DriverTypes().size());
  ASSERT_EQ(drivers.size(), types.size());
  int position = 0;
  for (const auto& [type, row] : types) {
    const vcore::drv::Driver* driver = vcore::drv::DriverForType(type);
    ASSERT_NE(driver, nullptr) << type;
    EXPECT_FALSE(row.first.empty());
    EXPECT_EQ(row.second, driver->Name());
    EXPECT_EQ(drivers.at(++position).first, driver->Name());
  }
  EXPECT_TRUE(types.count(vcore::drv::kTypeSimulator));
  EXPECT_TRUE(types.count(vcore::drv::kTypeIec62056));

  // Functions: each name reads back as the code its TextId stands for, each with a hint.
  auto aggregates = Part(cnf, 4);
  auto preprocessors = Part(cnf, 5);
  EXPECT_EQ(aggregates.size(), vcore::calc::AggregateFunctions().size());
  EXPECT_EQ(preprocessors.size(), vcore::calc::PreprocessorFunctions().size());
  for (const auto& [id, row] : aggregates) {
    EXPECT_EQ(vcore::calc::AggregateCode(row.first), id - 1) << row.first;
    EXPECT_FALSE(row.second.empty()) << row.first;
  }
  for (const auto& [id, row] : preprocessors) {
    EXPECT_EQ(vcore::calc::PreprocessorCode(row.first), id) << row.first;
    EXPECT_FALSE(row.second.empty()) << row.first;
  }
  EXPECT_EQ(aggregates.at(FN_MIN + 1).first, "MIN");
  EXPECT_EQ(aggregates.at(FN_VALUE + 1).first, "VALUE");
  EXPECT_EQ(preprocessors.at(vcore::calc::kFormulaFunction).first, "FORMULA");

  // Property keys: distinct, each with its description.
  std::set<std::string> keys;
  for (const auto& [id, row] : Part(cnf, 8)) {
    EXPECT_TRUE(keys.insert(row.first).second) << row.first;
    EXPECT_FALSE(row.second.empty()) << row.first;
  }
  EXPECT_TRUE(keys.count("KTT"));
}

TEST_P(ReferenceStrings, AnOlderDatabaseGetsTheRowsItLacksAndKeepsItsOwn) {
  vcore::odbc::Connection conn;
  ASSERT_TRUE(conn.Connect(NewDatabase())) << conn.Error();
  std::vector<vcore::SchemaStep> first{vcore::SchemaSteps().front()};
  ASSERT_TRUE(vcore::EnsureSchema(conn, vcore::DataSource::kConfig, first)) << conn.Error();
  ASSERT_TRUE(conn.Run("INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(2, 1000, 'Мой симулятор', '')"));
  ASSERT_TRUE(vcore::EnsureSchema(conn, vcore::DataSource::kConfig)) << conn.Error();
  vcore::odbc::Statement st(conn);
  int64_t rows = 0;
  ASSERT_TRUE(st.QueryInt("SELECT COUNT(*) FROM TB_Strings", {}, 0, &rows));
  EXPECT_EQ(rows, static_cast<int64_t>(vcore::ReferenceStrings().size()));
  ASSERT_TRUE(st.Execute("SELECT Name FROM TB_Strings WHERE Part=2 AND TextId=1000"));
  ASSERT_EQ(st.Fetch(), 0);
  vcore::odbc::CellValue name;
  ASSERT_TRUE(st.Value(1, &name));
  EXPECT_EQ(std::string(name.bytes), "Мой симулятор");
}

}  // namespace
