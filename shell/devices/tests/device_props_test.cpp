// The device properties on both engines: the editor's caption, rows and key list, and the save:
// blanks of a key as "_", a renamed key as a delete and an insert, changed values updated, equal
// ones left, quotes stored as typed, and a failing save that changes nothing.
#include <gtest/gtest.h>

#include "components/data/tvolmora.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/qstring_print.h"
#include "shell/devices/device_props.h"

namespace stavlin::devices {
namespace {

using dbtest::Row;

class DeviceProps : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(cnf_, "DELETE FROM TB_Strings WHERE Part=8");  // a list of its own in place of the core's
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(8, 1, 'Адрес', 'адрес установки')");
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(8, 2, 'Ктт', 'коэффициент трансформации - ток')");
    Exec(cnf_, "INSERT INTO TB_Prop(Id, PrpKey, PrpVal, TmCreate, TmModif) VALUES(" + kOwner + ", 'Адрес', 'Ленина 1', 5, 5)");
    Exec(cnf_, "INSERT INTO TB_Prop(Id, PrpKey, PrpVal, TmCreate, TmModif) VALUES(" + kOwner + ", 'Ктт', '40', 5, 5)");
    cnf.Open(QStringLiteral("VolmoraCNF"));
  }
  std::vector<Row> Stored() {
    return Query(cnf_, "SELECT PrpKey, PrpVal, TmCreate, TmModif FROM TB_Prop WHERE Id=" + kOwner + " ORDER BY PrpKey");
  }
  const std::string kOwner = std::to_string(0x10000001);
  vgui::TVolmora cnf;
};
VOLMORA_ON_BOTH_ENGINES(DeviceProps);

TEST_P(DeviceProps, WhatTheEditorShows) {
  EXPECT_EQ(PropertyCaption(cnf, 1).value_or(QString()), QStringLiteral("Редактирование свойств устройства [0812345] Счётчик 1"));
  EXPECT_FALSE(PropertyCaption(cnf, 99));
  std::vector<Property> rows = ReadProperties(cnf, 1);
  std::sort(rows.begin(), rows.end(), [](const Property& a, const Property& b) { return a.key < b.key; });
  EXPECT_EQ(rows, (std::vector<Property>{{QStringLiteral("Адрес"), QStringLiteral("Ленина 1")},
                                         {QStringLiteral("Ктт"), QStringLiteral("40")}}));
  EXPECT_TRUE(ReadProperties(cnf, 2).empty());
  QStringList keys = KeyList(cnf);
  keys.sort();
  EXPECT_EQ(keys, (QStringList{QStringLiteral("Адрес - адрес установки"),
                               QStringLiteral("Ктт - коэффициент трансформации - ток"), QStringLiteral("НовоеСвойство")}));
  EXPECT_EQ(KeyList(cnf).back(), QStringLiteral("НовоеСвойство"));
  EXPECT_EQ(KeyOfEntry(QStringLiteral("Ктт - коэффициент трансформации - ток")), QStringLiteral("Ктт"));
  EXPECT_EQ(KeyOfEntry(QStringLiteral("НовоеСвойство")), QStringLiteral("НовоеСвойство"));
  EXPECT_EQ(StoredKey(QStringLiteral("Номер  пломбы")), QStringLiteral("Номер__пломбы"));
}

TEST_P(DeviceProps, TheSaveWritesOnlyWhatChanged) {
  std::vector<Property> grid = {
      {QStringLiteral("Адрес"), QStringLiteral("Ленина 1")},          // unchanged
      {QStringLiteral("Ктт новый"), QStringLiteral("40")},            // renamed from Ктт
      {QStringLiteral("Номер пломбы"), QStringLiteral("12\"3'4")},    // new, with quotes
  };
  ASSERT_FALSE(SaveProperties(cnf, 1, grid, 100));
  EXPECT_EQ(Stored(), (std::vector<Row>{{"Адрес", "Ленина 1", "5", "5"},
                                        {"Ктт_новый", "40", "100", "100"},
                                        {"Номер_пломбы", "12\"3'4", "100", "100"}}));
  grid[0].value = QStringLiteral("Мира 2");
  grid[1].key = QStringLiteral("Ктт_новый");
  grid[2].key = QStringLiteral("Номер_пломбы");
  ASSERT_FALSE(SaveProperties(cnf, 1, grid, 200));
  EXPECT_EQ(Stored(), (std::vector<Row>{{"Адрес", "Мира 2", "5", "200"},
                                        {"Ктт_новый", "40", "100", "100"},
                                        {"Номер_пломбы", "12\"3'4", "100", "100"}}));
  ASSERT_FALSE(SaveProperties(cnf, 1, {}, 300));
  EXPECT_TRUE(Stored().empty());
}

TEST_P(DeviceProps, AFailingSaveChangesNothing) {
  std::vector<Row> before = Stored();
  // Two grid keys that become one stored key: the second is an update of the first, no conflict.
  ASSERT_FALSE(SaveProperties(cnf, 1, {{QStringLiteral("a b"), QStringLiteral("1")}, {QStringLiteral("a_b"), QStringLiteral("2")},
                                       {QStringLiteral("Адрес"), QStringLiteral("Ленина 1")}, {QStringLiteral("Ктт"), QStringLiteral("40")}}, 100));
  EXPECT_EQ(Query(cnf_, "SELECT PrpVal FROM TB_Prop WHERE PrpKey='a_b'"), (std::vector<Row>{{"2"}}));
  before = Stored();
  // The insert after the deletes breaks a unique index: the deletes are undone with it.
  Exec(cnf_, "ALTER TABLE TB_Prop RENAME TO TB_Prop_away");
  Exec(cnf_, "CREATE TABLE TB_Prop AS SELECT * FROM TB_Prop_away");
  Exec(cnf_, "DROP TABLE TB_Prop_away");
  Exec(cnf_, "CREATE UNIQUE INDEX TB_Prop_one_value ON TB_Prop(PrpVal)");
  std::optional<QString> error = SaveProperties(cnf, 1, {{QStringLiteral("Ктт"), QStringLiteral("40")}, {QStringLiteral("Новый"), QStringLiteral("40")}}, 400);
  ASSERT_TRUE(error);
  EXPECT_EQ(Stored(), before);
}

}  // namespace
}  // namespace stavlin::devices
