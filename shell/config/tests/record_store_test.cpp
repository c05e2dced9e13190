// The configurator's database path on both engines: lists without folders, a save that is all
// or nothing, names with quotes kept as values, references that refuse a delete (every column
// that holds the key), a job deleted with its dependency rows, and the forced run refused
// without the right.
#include <gtest/gtest.h>

#include "components/data/kinds.h"
#include "components/tests/support/fixture_config.h"
#include "platform/core/volmora.h"
#include "shell/config/job_actions.h"
#include "shell/config/page_table.h"
#include "shell/config/record_store.h"

namespace stavlin::config {
namespace {

// Runs the record store against a real database, once for each of the two engines. A test acts
// through the store and then mostly reads the tables with plain SQL on the fixture's connection,
// so an error in the store's own reading cannot hide one in its writing. The expected counts rest
// on the rows the fixture supplies, among them two connections, one job and one unit. Count gives
// the number of rows a query returns, not a number computed by the query.
class RecordStoreTest : public vgui::testkit::ComponentsDbTest {
 protected:
  size_t Count(const std::string& sql) { return Query(cnf_, sql).size(); }
  RecordStore store;
};
VOLMORA_ON_BOTH_ENGINES(RecordStoreTest);

TEST_P(RecordStoreTest, ListsLeaveFoldersOutAndSortByName) {
  auto items = store.List(kConnections);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, QStringLiteral("COM1"));
  EXPECT_EQ(items[1].name, QStringLiteral("TCP"));
  // With the second argument set, the folder row is listed too, which makes three.
  EXPECT_EQ(store.List(kConnections, true).size(), 3u);
  auto jobs = store.List(kJobs);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, QStringLiteral("Опрос"));  // the short name
}

TEST_P(RecordStoreTest, ASaveIsAllOrNothing) {
  int id = store.NewId(kUnits);
  ASSERT_GT(id, 1);
  // The valid name comes with a column the table lacks, so the save must fail as a whole and leave
  // no row under the new id.
  SetList broken{{"Name", Value::Text(QStringLiteral("кВар"))}, {"NoSuchColumn", Value::Int(1)}};
  Outcome failed = store.Save(kUnits, id, true, broken);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.isEmpty());
  EXPECT_EQ(Count("SELECT DimId FROM TB_Dim WHERE DimId=" + std::to_string(id)), 0u);  // no half row

  SetList good{{"Name", Value::Text(QStringLiteral("O'Neil; DROP TABLE TB_Dim"))}};
  ASSERT_TRUE(store.Save(kUnits, id, true, good).ok);
  auto rows = Query(cnf_, "SELECT Name FROM TB_Dim WHERE DimId=" + std::to_string(id));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "O'Neil; DROP TABLE TB_Dim");  // bound, stored as typed
  // An existing record: the update alone.
  ASSERT_TRUE(store.Save(kUnits, id, false, {{"Name", Value::Text(QStringLiteral("кВар"))}}).ok);
  EXPECT_EQ(Query(cnf_, "SELECT Name FROM TB_Dim WHERE DimId=" + std::to_string(id))[0][0], "кВар");
  // One unit from the fixture and the one saved here: the save of the existing record has not
  // inserted another.
  EXPECT_EQ(Count("SELECT DimId FROM TB_Dim"), 2u);
}

TEST_P(RecordStoreTest, NamesWithQuotesAreStoredAndReadBackAsValues) {
  const char* names[] = {"O'Brien", "x'); DROP TABLE TB_User; --", "a' OR '1'='1"};
  for (const char* name : names) {
    int id = store.NewId(kUnits);
    ASSERT_TRUE(store.Save(kUnits, id, true, {{"Name", Value::Text(QString::fromUtf8(name))}}).ok) << name;
    std::optional<Row> row = store.Fetch(kUnits, id);
    ASSERT_TRUE(row) << name;
    EXPECT_EQ(Col(*row, "Name"), QString::fromUtf8(name));
    EXPECT_FALSE(store.Referenced(kUnits, id)) << name;
  }
  // The query yields a single result row while the table exists, and that row is what is counted,
  // not the users.
  EXPECT_EQ(Count("SELECT count(*) FROM TB_User"), 1u) << "TB_User is still there";
  // The fixture's unit plus one new row for each of the three names.
  EXPECT_EQ(Count("SELECT DimId FROM TB_Dim"), 1u + std::size(names));
}

TEST_P(RecordStoreTest, LongDataGoesWithTheRow) {
  // DevNum refers to the key column, so the row is expected to hold 40 there, the id given to
  // Save.
  SetList cols{{"DevNum", Value::Column("DevId")}, {"Name", Value::Text(QStringLiteral("Новый"))}};
  ASSERT_TRUE(store.Save(kDevices, 40, true, cols, {{"Notes", QByteArray("заметки\nстрока 2")}}).ok);
  auto rows = Query(cnf_, "SELECT DevNum, Name FROM TB_Devices WHERE DevId=40");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "40");
  std::string file = Home() + "/notes.out";
  // Long data is read back into a file rather than a string, so the test opens that file and
  // compares its bytes, line break included.
  ASSERT_TRUE(store.ReadLongData(kDevices, 40, "Notes", QString::fromStdString(file)));
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[128] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "заметки\nстрока 2");
}

// The statements below create exactly the references the table expects. Connection 7 is named
// through ConnId2 alone, which shows that the second connection column is searched as well as the
// first.
TEST_P(RecordStoreTest, ReferencesRefuseDeletes) {
  Exec(cnf_, "INSERT INTO TB_Connections(ConnId, Name, ModId) VALUES(7, 'Резерв', 0)");
  Exec(cnf_, "UPDATE TB_Devices SET ConnId2=7 WHERE DevId=3");
  Exec(cnf_, "UPDATE TB_Connections SET ModId=1 WHERE ConnId=1");
  Exec(cnf_, "INSERT INTO TB_Reactions(ReactId, Name) VALUES(2, 'Норма')");
  Exec(cnf_, "UPDATE TB_Sheduler SET ReactId0=2 WHERE DispId=1");
  Exec(cnf_, "UPDATE TB_Objects SET DimId=1, TarifId=1 WHERE ObjId=11");
  struct Case {
    int page, id;
    const char* table;
    const char* expected;  // the message, or nullptr for a row named by no other
  } cases[] = {
      {kDevices, 3, "TB_Devices", nullptr},
      {kConnections, 7, "TB_Connections", "\"УСПД\" (DevId=3)\n\rиз таблицы TB_Devices"},  // second connection
      {kModems, 1, "TB_Modems", "\"COM1\" (ConnId=1)\n\rиз таблицы TB_Connections"},
      {kReactions, 2, "TB_Reactions", "\"Опрос счётчиков\" (DispId=1)\n\rиз таблицы TB_Sheduler"},
      {kUnits, 1, "TB_Dim", "\"А+ сутки\" (ObjId=11)\n\rиз таблицы TB_Objects"},
      {kTariffs, 1, "TB_Tarif", "\"А+ сутки\" (ObjId=11)\n\rиз таблицы TB_Objects"},
  };
  for (const Case& c : cases) {
    auto message = store.Referenced(c.page, c.id);
    if (c.expected == nullptr) {
      EXPECT_FALSE(message.has_value()) << c.table;
      // A row named by no other is not deleted here; the case ends with the missing message.
      continue;
    }
    ASSERT_TRUE(message.has_value()) << c.table;
    EXPECT_EQ(*message, QStringLiteral("Удаление невозможно, т.к. существует ссылка\n\r") + QString::fromUtf8(c.expected));
    // Delete looks for references itself: it must fail with the same text that Referenced gave,
    // and the row must still be there.
    Outcome out = store.Delete(c.page, c.id);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, *message);
    EXPECT_EQ(Count(std::string("SELECT * FROM ") + c.table + " WHERE " + ShTbl(c.page).id_column + "=" +
                    std::to_string(c.id)),
              1u)
        << c.table;
  }
  // A device that still owns parameters.
  auto device = store.Referenced(kDevices, 1);
  ASSERT_TRUE(device.has_value());
  EXPECT_TRUE(device->endsWith(QStringLiteral("из таблицы TB_Objects")));
}

TEST_P(RecordStoreTest, AJobGoesWithItsDependencyRows) {
  // Dependency rows name their owner by an object id that adds the kind to the number, so job 1 is
  // okJob + 1 in this table.
  Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(" + std::to_string(vgui::okJob + 1) + ", 1, 10, 0)");
  ASSERT_TRUE(store.Delete(kJobs, 1).ok);
  EXPECT_EQ(Count("SELECT * FROM TB_Sheduler WHERE DispId=1"), 0u);
  EXPECT_EQ(Count("SELECT * FROM TB_Depend WHERE ObjId=" + std::to_string(vgui::okJob + 1)), 0u);
  EXPECT_EQ(Count("SELECT * FROM TB_Depend"), 1u);  // the parameter's row stays
}

// The refused run comes first, since after the permitted one the registry value would be 1 anyway
// and prove nothing. The callback records which right was asked for.
TEST_P(RecordStoreTest, TheForcedRunNeedsTheRight) {
  auto read = [] {
    // Preset to -1, so a value that was never written cannot be taken for job 1.
    int32_t v = -1;
    MyRegGetVal(0, kForcedJobPath, &v, sizeof v, 0);
    return v;
  };
  int asked = 0;
  ForceResult refused = ForceJob(1, [&](int right) {
    asked = right;
    return false;
  });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, QStringLiteral("Нет прав на запуск задания"));
  EXPECT_EQ(asked, rtConfig);
  EXPECT_NE(read(), 1);
  EXPECT_TRUE(ForceJob(1, [](int) { return true; }).ok);
  EXPECT_EQ(read(), 1);
}

}  // namespace
}  // namespace stavlin::config
