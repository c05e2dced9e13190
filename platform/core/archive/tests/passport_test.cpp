// Passports of a small configuration: the records as their readers take them apart, kinds
// without data, records cut to the caller's buffer, and the cache with its refresh.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/archive/tests/archive_fixture.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using dbtest::ArchiveTest;

// The tests share one small configuration and read passports only through Sps and Key. Rows
// changed in a test go through cnf_, past the passport cache, which is what makes stale records
// visible.
class Passports : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cnf_ = Open("VolmoraCNF");
    // Properties are keyed by an id with kind bits: 268435461 is 0x10000005, device 5, while
    // parameter 101 uses its bare number. The rows for device 5 include a key that clashes with a
    // column, a key with a blank and an empty value, each checked below.
    for (const char* sql : {
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb, Type, ConnId, DevNum) "
             "VALUES(5, 'Счётчик \"Меркурий\" 230', '01234567', 7, 2, 12)",
             "INSERT INTO TB_Objects(ObjId, DevId, MemInd, Period, Name, Calc, Type, DimId, Parent) "
             "VALUES(101, 5, 3, 1800, 'A+ энергия', 0, 1, 2, 100)",
             "INSERT INTO TB_Objects(ObjId, DevId, MemInd, Period, Name, Calc, Type, ShortName) "
             "VALUES(102, 0, 0, 0, 'Сумма', 3, 1, 'S')",
             "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(268435461, 'PHASE', '3')",
             "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(268435461, 'name', 'not the name')",
             "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(268435461, 'bad key', 'x')",
             "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(268435461, 'PLACE', '')",
             "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(101, 'K_TT', '200/5')",
             "INSERT INTO TB_Dim(DimId, Name, Code) VALUES(2, 'кВт*ч', 245)",
             "INSERT INTO TB_Dim(DimId, Name) VALUES(3, 'A')",
             "INSERT INTO TB_Modems(ModId, Name, UsageType, Port, Speed, Mode, Frame, Flow, InitStr) "
             "VALUES(4, 'GSM', 'M', 3, 9600, 'T', '8N1', 'NONE', 'AT&F')",
             "INSERT INTO TB_Connections(ConnId, Name, DLL, ModId, IniStr) VALUES(2, 'Линия', 'drv', 4, 'PORT=2 SPEED=9600')",
             "INSERT INTO TB_User(UserId, Name, ShName, Rights, Exist, PassHash) VALUES(9, 'oper', 'op', 8, 1, 'HASH-9')",
             "INSERT INTO TB_Reactions(ReactId, Name, RFlags, AlrId, EvType) VALUES(6, 'Авария', 3, 2, 2)",
         }) {
      Exec(cnf_, sql);
    }
  }

  static std::string Sps(uint32_t oid, int kind, int size = 4096) {
    // The non-zero filling makes a missing terminator show, because the string would then run past
    // the returned length.
    std::string buf(static_cast<size_t>(size), '\x7E');
    int n = GetSPS(oid, kind, buf.data(), size);
    if (size > 0) {
      // This also holds for a missing passport: the result 0 requires an empty, terminated text in
      // the buffer.
      EXPECT_EQ(n, static_cast<int>(std::string(buf.c_str()).size()));
    }
    return n > 0 ? std::string(buf.c_str()) : "";
  }

  static std::string Key(const std::string& record, const char* key) {
    char value[512];
    // The marker keeps an absent key apart from a key whose value is empty, such as PLACE of
    // device 5.
    return StrGetKey(record.c_str(), key, value, sizeof value) ? value : "(absent)";
  }

  int cnf_ = 0;
};
VOLMORA_ON_BOTH_ENGINES(Passports);

TEST_P(Passports, RecordsHoldTheKeysTheirReadersTakeOut) {
  // The serial is joined in from device 5, and the property K_TT follows the columns. SHORTNAME
  // was not set for 101, and no such key appears.
  EXPECT_EQ(Sps(101, -1),
            "SERIAL=01234567 MEMIND=3 PERIOD=1800 NAME=\"A+ энергия\" CALC=0 DEVID=5 TYPE=1 DIMID=2 PARENT=100 "
            "OBJID=101 K_TT=200/5");
  std::string device = Sps(0x10000005, -2);
  EXPECT_EQ(device, Sps(5, -2)) << "the kind bits of the id are not read";
  // Double quotes inside a name come back as single ones, since double quotes enclose values in
  // the record. The property with a blank in its key is dropped. A NULL column, such as Code of
  // dimension 3, leaves its key out, and object 102 with DevId 0 has no SERIAL.
  struct Case {
    uint32_t oid;
    int kind;
    const char* key;
    const char* value;
  } cases[] = {
      {5, -2, "SERIAL", "01234567"},
      {5, -2, "NAME", "Счётчик 'Меркурий' 230"},  // the column wins over a property of that name
      {5, -2, "PHASE", "3"},
      {5, -2, "PLACE", ""},
      {5, -2, "BAD KEY", "(absent)"},
      {5, -2, "CONNID", "2"},
      {5, -2, "DEVNUM", "12"},
      {102, -1, "SERIAL", "(absent)"},  // no device
      {102, -1, "SHORTNAME", "S"},
      {102, -1, "CALC", "3"},
      {2, -3, "NAME", "Линия"},
      {2, -3, "INI", "PORT=2 SPEED=9600"},
      {4, -4, "USAGE", "M"},
      {4, -4, "INIT", "AT&F"},
      {4, -14, "PORT", "3"},
      {4, -14, "USE", "(absent)"},
      {9, -5, "NAME", "oper"},
      {9, -5, "RIGHTS", "8"},
      {0x70000002, -6, "CODE", "245"},
      {3, -6, "CODE", "(absent)"},
      {3, -6, "NAME", "A"},
      {6, -9, "EVTYPE", "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Key(Sps(c.oid, c.kind), c.key), c.value) << c.oid << " kind " << c.kind << " " << c.key;
  }
  EXPECT_EQ(Sps(9, -5).find("HASH"), std::string::npos) << "no secret in a passport";
  // Kinds without a passport give an empty text even though object 101 exists.
  for (int kind : {-7, -8, -10, 0, 1, -15}) EXPECT_EQ(Sps(101, kind), "") << kind;
  EXPECT_EQ(Sps(999, -1), "");
  EXPECT_EQ(Sps(999, -2), "");
  EXPECT_EQ(GetSPS(101, -1, nullptr, 100), 0);
}

TEST_P(Passports, ARecordIsCutAfterTheLastWholeItemThatFits) {
  const std::string whole = Sps(101, -1);
  // "SERIAL=01234567" has 15 characters, so size 16 just holds it with its terminator and size 10
  // holds no item at all. The last two sizes stand on either side of the whole record: its bare
  // length lacks room for the terminator, one more is enough.
  for (int size : {1, 10, 16, 17, 40, 60, static_cast<int>(whole.size()), static_cast<int>(whole.size()) + 1}) {
    std::string cut = Sps(101, -1, size);
    EXPECT_LT(static_cast<int>(cut.size()), size);
    // A cut record must be a plain prefix of the whole one, with no item reordered or shortened.
    EXPECT_EQ(whole.compare(0, cut.size(), cut), 0) << size;
    EXPECT_TRUE(cut.empty() || cut.size() == whole.size() || whole[cut.size()] == ' ') << size << ": " << cut;
  }
  // With 17 bytes the blank after the first item would fit as well, but the record ends without
  // it.
  EXPECT_EQ(Sps(101, -1, 17), "SERIAL=01234567");
  EXPECT_EQ(Sps(101, -1, static_cast<int>(whole.size()) + 1), whole);
}

TEST_P(Passports, ChangesShowAfterTheObjectsRefresh) {
  // These four reads fill the cache, including the fact that 103 does not exist. Without them the
  // later reads would fetch the changed rows and show nothing about the refresh.
  EXPECT_EQ(Key(Sps(101, -1), "SERIAL"), "01234567");
  EXPECT_EQ(Key(Sps(5, -2), "SERIAL"), "01234567");
  EXPECT_EQ(Sps(103, -1), "");
  EXPECT_EQ(Key(Sps(2, -6), "CODE"), "245");
  Exec(cnf_, "UPDATE TB_Objects SET MemInd=4 WHERE ObjId=101");
  Exec(cnf_, "UPDATE TB_Devices SET SerialNumb='777' WHERE DevId=5");
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name) VALUES(103, 'new')");
  EXPECT_EQ(Key(Sps(101, -1), "MEMIND"), "3") << "served from the cache";
  EXPECT_EQ(Sps(103, -1), "") << "so is a missing object";
  vcore::RefreshPassports(103);
  EXPECT_EQ(Key(Sps(103, -1), "NAME"), "new");
  EXPECT_EQ(Key(Sps(101, -1), "MEMIND"), "3") << "other parameters stay";
  vcore::RefreshPassports(101);
  EXPECT_EQ(Key(Sps(101, -1), "MEMIND"), "4");
  // Refreshing parameter 101 leaves the passport of its device alone; that needs the device's own
  // id with its kind bits.
  EXPECT_EQ(Key(Sps(5, -2), "SERIAL"), "01234567");
  vcore::RefreshPassports(0x10000005);
  EXPECT_EQ(Key(Sps(5, -2), "SERIAL"), "777");
  Exec(cnf_, "UPDATE TB_Devices SET SerialNumb='778' WHERE DevId=5");
  vcore::RefreshPassports(0x10000005);  // a device's parameters carry its serial
  EXPECT_EQ(Key(Sps(101, -1), "SERIAL"), "778");
  Exec(cnf_, "UPDATE TB_Dim SET Code=246 WHERE DimId=2");
  // Dimension 2 was read at the start of the test, so the old code is still served until the
  // refresh at the end.
  EXPECT_EQ(Key(Sps(2, -6), "CODE"), "245");
  Exec(cnf_, "UPDATE TB_User SET Rights=9 WHERE UserId=9");
  EXPECT_EQ(Key(Sps(9, -5), "RIGHTS"), "9") << "users are read afresh";
  RefreshCash(0x70000002);  // what the configurator calls after a change
  EXPECT_EQ(Key(Sps(2, -6), "CODE"), "246");
}

}  // namespace
