// The configuration's typed reads on both engines, over a small tree: two devices, a folder of
// one of them, parameters with and without a device, a parameter whose device row is gone.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "appbase/configuration/config_objects.h"
#include "platform/core/db/tests/db_fixture.h"

using namespace vapp;

namespace {

// Rows are written through a raw handle from the base fixture and read back through `db_`, so the
// tests exercise the same class that the readers take.
class ConfigReads : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be checked
    // here before a source is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    int h = Open("VolmoraCNF");
    ASSERT_GT(h, 0);
    // The doubled quote is SQL escaping: the stored serial is 0101'7, with one quote in it. The
    // serial tests rely on this to show that bound values need no escaping.
    Exec(h, "INSERT INTO TB_Devices(DevId, Name, SerialNumb, DevNum, Type) VALUES(7, 'Счётчик 1', '0101''7', 3, 12)");
    Exec(h, "INSERT INTO TB_Devices(DevId, Name, SerialNumb, DevNum, Type) VALUES(8, 'Счётчик 2', '0108', 4, 13)");
    // id, parent, name, short name, type, calc, device, MemInd, period, unit
    Exec(h, "INSERT INTO TB_Objects(ObjId, Parent, Name, ShortName, Type, Calc, DevId, MemInd, Period, DimId) VALUES"
            "(1, 0, 'Подстанция', 'ПС', 0, 0, 0, 0, 0, 0),"
            "(2, 1, 'Папка счётчика', '', 0, 0, 7, 0, 0, 0),"
            "(5, 2, 'Энергия А+', 'A+', 1, 0, 7, 1, 3, 4),"
            "(4, 2, 'Мощность', 'P', 1, 0, 7, 2, 2, 5),"
            "(3, 2, 'Энергия А+ (копия)', '', 1, 0, 7, 1, 3, 4),"
            "(6, 1, 'Сумма', '', 1, 2, 0, 0, 3, 4),"
            "(9, 0, 'Потерянный', '', 1, 0, 99, 1, 3, 4),"
            "(10, 1, 'Энергия Б', '', 1, 0, 8, 1, 3, 4)");
    // Opened last, once the rows are in place. Open reports success as 1, and the assertion prints
    // the engine's text otherwise.
    ASSERT_EQ(db_.Open("VolmoraCNF"), 1) << db_.ErrorText();
  }

  // Reduces rows to their ids in the order received, so one comparison checks both which rows came
  // and how they were sorted.
  static std::vector<uint32_t> Ids(const std::vector<config::Object>& rows) {
    std::vector<uint32_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
  }

  volmora db_;
};
VOLMORA_ON_BOTH_ENGINES(ConfigReads);

// Row 5 has a different value in most neighbouring columns, so a shifted column position shows up
// as a wrong field.
TEST_P(ConfigReads, ReadsOneRowWithEveryField) {
  std::optional<config::Object> o = config::ReadObject(db_, 5);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->id, 5u);
  EXPECT_EQ(o->parent, 2u);
  EXPECT_EQ(o->name, "Энергия А+");
  EXPECT_EQ(o->short_name, "A+");
  EXPECT_EQ(o->type, 1);
  EXPECT_EQ(o->calc, 0);
  EXPECT_EQ(o->device, 7u);
  EXPECT_EQ(o->mem_ind, 1);
  EXPECT_EQ(o->period, 3);
  EXPECT_EQ(o->dim, 4u);
  // Row 6 is the one computed parameter of the tree; its calc of 2 shows that the column is really
  // read and not left at the default 0.
  EXPECT_EQ(config::ReadObject(db_, 6)->calc, 2);
  EXPECT_FALSE(config::ReadObject(db_, 77).has_value());
}

TEST_P(ConfigReads, NamesAnObject) {
  EXPECT_EQ(config::ObjectName(db_, 1), std::optional<std::string>("Подстанция"));
  EXPECT_EQ(config::ObjectName(db_, 4), std::optional<std::string>("Мощность"));
  EXPECT_FALSE(config::ObjectName(db_, 77).has_value());
}

TEST_P(ConfigReads, GivesTheDeviceOfAParameter) {
  EXPECT_EQ(config::DeviceOf(db_, 4), 7u);
  EXPECT_EQ(config::DeviceOf(db_, 6), 0u) << "a parameter of no device";
  EXPECT_EQ(config::DeviceOf(db_, 77), 0u) << "no such parameter";
  std::optional<config::Device> d = config::DeviceOfParameter(db_, 10);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->id, 8u);
  EXPECT_EQ(d->name, "Счётчик 2");
  EXPECT_EQ(d->serial, "0108");
  EXPECT_EQ(d->number, 4);
  EXPECT_EQ(d->type, 13);
  // The serial comes back with its single quote, as stored.
  EXPECT_EQ(config::DeviceOfParameter(db_, 5)->serial, "0101'7");
  EXPECT_FALSE(config::DeviceOfParameter(db_, 6).has_value()) << "a parameter of no device";
  // Object 9 names device 99, which has no row in TB_Devices. The join finds nothing, although
  // DeviceOf would still give 99 for it.
  EXPECT_FALSE(config::DeviceOfParameter(db_, 9).has_value()) << "its device's row is gone";
  EXPECT_FALSE(config::DeviceOfParameter(db_, 77).has_value());
}

TEST_P(ConfigReads, ReadsTheTreeAndTheRowsBelowAFolder) {
  std::vector<config::Object> all = config::Objects(db_);
  // The rows went in as 1, 2, 5, 4, 3, 6, 9, 10, so this order can't come from insertion alone.
  EXPECT_EQ(Ids(all), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 9, 10}));
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[1].name, "Папка счётчика");
  EXPECT_EQ(all[1].parent, 1u);
  EXPECT_EQ(all[1].type, 0);
  // Object 9 sits at the top beside the root folder 1, since both have parent 0.
  EXPECT_EQ(Ids(config::Children(db_, 0)), (std::vector<uint32_t>{1, 9}));
  EXPECT_EQ(Ids(config::Children(db_, 1)), (std::vector<uint32_t>{2, 6, 10}));
  EXPECT_EQ(Ids(config::Children(db_, 2)), (std::vector<uint32_t>{3, 4, 5}));
  // Object 5 is a parameter with no rows below it: an empty list, not an error.
  EXPECT_TRUE(config::Children(db_, 5).empty());
}

TEST_P(ConfigReads, ListsTheRowsOfADevice) {
  // The MemInd values are 0 for row 2, 1 for rows 3 and 5, and 2 for row 4. The tie at 1 is
  // settled by id, giving 2, 3, 5, 4.
  EXPECT_EQ(Ids(config::DeviceObjects(db_, 7)), (std::vector<uint32_t>{2, 3, 5, 4})) << "by MemInd, then by id";
  EXPECT_EQ(Ids(config::DeviceObjects(db_, 8)), (std::vector<uint32_t>{10}));
  EXPECT_TRUE(config::DeviceObjects(db_, 77).empty());
  EXPECT_EQ(config::DeviceParameter(db_, 7, 1), 3u) << "the lowest id of the two";
  EXPECT_EQ(config::DeviceParameter(db_, 7, 2), 4u);
  EXPECT_EQ(config::DeviceParameter(db_, 7, 3), 0u);
  EXPECT_EQ(config::DeviceParameter(db_, 8, 1), 10u);
}

TEST_P(ConfigReads, FindsParametersByTheSerialNumberOfTheirDevice) {
  // The quote of the serial number goes in bound: it matches as it is.
  EXPECT_EQ(Ids(config::SerialObjects(db_, "0101'7")), (std::vector<uint32_t>{2, 3, 5, 4}));
  // The serial must match as a whole; the leading part of 0101'7 finds nothing.
  EXPECT_TRUE(config::SerialObjects(db_, "0101").empty());
  // Spliced into the statement, this text would make the condition true for every joined row.
  // Bound, it is just a serial that no device has.
  EXPECT_TRUE(config::SerialObjects(db_, "0101' OR '1'='1").empty());
  std::optional<config::Object> p = config::FindParameter(db_, 2, "0101'7");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->id, 4u);
  EXPECT_EQ(p->period, 2);
  // Rows 3 and 5 both have index 1 on this device, and the lower id wins.
  EXPECT_EQ(config::FindParameter(db_, 1, "0101'7")->id, 3u);
  EXPECT_EQ(config::FindParameter(db_, 1, "0108")->id, 10u);
  EXPECT_FALSE(config::FindParameter(db_, 2, "0108").has_value());
  EXPECT_FALSE(config::FindParameter(db_, 1, "9999").has_value());
  // The devices of a serial number: every one that is no folder.
  Exec(Open("VolmoraCNF"), "INSERT INTO TB_Devices(DevId, IsBranch, Name, SerialNumb) VALUES"
                           "(12, 1, 'Папка', '0108'), (11, 0, 'Счётчик 2б', '0108')");
  // Device 12 shares the serial but is marked as a branch, so it is left out. Device 8 was
  // inserted without an IsBranch value and still counts as a device.
  EXPECT_EQ(config::SerialDevices(db_, "0108"), (std::vector<uint32_t>{8, 11}));
  EXPECT_EQ(config::SerialDevices(db_, "0101'7"), (std::vector<uint32_t>{7}));
  EXPECT_TRUE(config::SerialDevices(db_, "0101' OR '1'='1").empty());
}

TEST_P(ConfigReads, ThrowsTheEnginesTextOnAFailure) {
  int h = Open("VolmoraCNF");
  ASSERT_GT(h, 0);
  // The table is dropped through the raw handle while `db_` stays open, so the failure arises in
  // the reader's own statement.
  Exec(h, "DROP TABLE TB_Devices");
  try {
    config::DeviceOfParameter(db_, 5);
    // Reached only when no exception came; without it a silent success would pass the test.
    ADD_FAILURE() << "nothing thrown";
  } catch (const DbError& e) {
    std::string text = e.what();
    // Engines may report the table name in different letter case, so the text is lowered before
    // the search. The cast to unsigned char matters because tolower is undefined for negative
    // values, which non-ASCII bytes can give.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find("tb_devices"), std::string::npos) << "the engine names the missing table: " << e.what();
  }
  // This object never had a source opened; even then the reader reports by DbError and not by an
  // empty optional.
  volmora closed;
  EXPECT_THROW(config::ObjectName(closed, 1), DbError) << "no source open";
}

}  // namespace
