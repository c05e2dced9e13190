// The assistant's lists over the fixture configuration, on both engines: each fault is found and
// named, the lists close the data source after them, and a failing query reaches the caller.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"
#include "tools/Tolmen/config_lists.h"
#include "tools/Tolmen/properties.h"
#include "tools/Tolmen/tests/tolmen_fixture.h"

namespace tolmen {

inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.oid << ", " << e.did << ", " << e.text.toStdString() << "}";
}

namespace {

using testkit::TolmenDbTest;

Entry E(int oid, int did, const char* text) { return {oid, did, QString::fromUtf8(text)}; }

class TolmenLists : public TolmenDbTest {};
VOLMORA_ON_BOTH_ENGINES(TolmenLists);

TEST_P(TolmenLists, EachListFindsAndNamesItsRows) {
  vgui::TVolmora db;
  struct Case {
    const char* what;
    ListPage page;
    QString title;
    std::vector<Entry> entries;
    bool empty_note;
  };
  const Case cases[] = {
      {"computed", ComputedParameters(db), QStringLiteral("Список вычисляемых параметров"),
       {E(63, 7, "Напряжение"), E(64, 7, "Мощность")}, false},
      // Parameter 20 has no device (DevId 0), parameter 21 one that does not exist.
      {"unbound", UnboundParameters(db), QStringLiteral("Список не привязанных к устройствам параметров"),
       {E(20, 0, "[Dev0] Сумма"), E(21, 99, "[Dev99] Потерянный")}, true},
      // Of the three parameters of device 7 at index 12 the second; the lone parameter 20 of
      // device 0 at index 0 is no duplicate.
      {"duplicates", DuplicatedParameters(db), QStringLiteral("Список сдублированных параметров"),
       {E(61, 7, "[Dev7] Ток B")}, true},
      {"device 1", DeviceParameters(db, 1), QStringLiteral("Список параметров устройства"),
       {E(1, 1, "Энергия"), E(11, 1, "А+ сутки"), E(10, 1, "А+ 30 мин")}, true},
      {"device 55", DeviceParameters(db, 55), QStringLiteral("Список параметров устройства"), {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.page.title, c.title) << c.what;
    EXPECT_EQ(c.page.entries, c.entries) << c.what;
    EXPECT_EQ(c.page.empty_note, c.empty_note) << c.what;
  }
  EXPECT_EQ(db.Handle(), 0) << "each list closes the data source";
}

TEST_P(TolmenLists, TheListsOfDeviceSevenAndTheProperties) {
  vgui::TVolmora db;
  std::vector<int> ids;
  for (const Entry& e : DeviceParameters(db, 7).entries) ids.push_back(e.oid);
  // By Parent, then MemInd (then ObjId).
  std::vector<int> expected = {100, 60, 61, 62, 63, 64, 42, 41, 43, 45};
  for (int id = 101; id <= 136; ++id) expected.push_back(id);
  for (int id : {44, 40}) expected.push_back(id);
  EXPECT_EQ(ids, expected);

  struct Prop {
    int oid;
    std::optional<int> dev;
    const char* line;
  };
  const Prop props[] = {{63, 7, "Препроцессор, период [сутки]"},
                        {64, 7, "Агрегатирущий параметр, период [расч.месяц]"},
                        {10, 1, "Первичный параметр, период [1800]"},
                        {static_cast<int>(vgui::okDevice | 7), std::nullopt, ""},
                        {4242, std::nullopt, ""}};
  for (const Prop& p : props) {
    auto read = ReadProperties(db, p.oid);
    ASSERT_EQ(read.has_value(), p.dev.has_value()) << p.oid;
    if (!read) continue;
    EXPECT_EQ(read->dev_id, *p.dev);
    EXPECT_EQ(read->line, QString::fromUtf8(p.line));
  }
}

TEST_P(TolmenLists, AFailingQueryEndsTheListWithTheDatabasesText) {
  Exec(cnf_, "DROP TABLE TB_Devices");
  vgui::TVolmora db;
  try {
    UnboundParameters(db);
    ADD_FAILURE() << "no error";
  } catch (const vgui::DbError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("tb_devices"), Qt::CaseInsensitive)) << e.what();
  }
  EXPECT_EQ(db.Handle(), 0) << "closed also after the failure";
  EXPECT_EQ(DuplicatedParameters(db).entries.size(), 1u) << "the other lists still work";
}

}  // namespace
}  // namespace tolmen
