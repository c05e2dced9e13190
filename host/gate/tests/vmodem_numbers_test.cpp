// The virtual numbers read from the configuration tables on both engines: the rows that count,
// the settings text of each device, and two connections on one AT modem.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/gate/vmodem_numbers.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/db/tests/direct_db.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"

using namespace vcommon;

using namespace vhost;

namespace {

using dbtest::DbTest;

// A suite of its own lets the macro below run each TEST_P here once per engine.
class NumbersFromTables : public DbTest {};
VOLMORA_ON_BOTH_ENGINES(NumbersFromTables);

// Of the five modem rows the one with ModId 0 does not count, and modem 1 needs a second number
// for its second connection, so 4 + 1 = 5 numbers come out, with the copy last.
TEST_P(NumbersFromTables, ModemsInTableOrderWithTheirDevices) {
  int cnf = Open("VolmoraCNF");
  Exec(cnf, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed,InitStr) VALUES (1,'Dial','M',3,19200,'ATZ')");
  Exec(cnf, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed) VALUES (2,'Cable','n',4,9600)");
  Exec(cnf, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,InitStr) VALUES (3,'Lan','L',4001,'10.0.0.5')");
  Exec(cnf, "INSERT INTO TB_Modems (ModId,Name,Port) VALUES (4,'No usage',5)");
  Exec(cnf, "INSERT INTO TB_Modems (ModId,Name,UsageType) VALUES (0,'Root','M')");
  Exec(cnf, "INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (100,'A',1,'ADDR=1 PWD=abc')");
  Exec(cnf, "INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (101,'B',1,'ADDR=2')");
  Exec(cnf, "INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (102,'C',2,'')");
  Exec(cnf, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) "
            "VALUES (10,'Meter A','S10',7,100,'PHB=5551234 ADDR=9')");
  Exec(cnf, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) "
            "VALUES (11,'Meter B','S11',7,101,'PHB=5559999')");
  Exec(cnf, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) VALUES (12,'Cable','S12',4,102,'')");
  // This row and the next share connection 100 with device 10. If type 15 or a negative DevId were
  // let in, the number would hold more than the one device asserted below.
  Exec(cnf, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) "
            "VALUES (13,'Type 15','S13',15,100,'PHB=1')");
  Exec(cnf, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) "
            "VALUES (-1,'Template','S-1',7,100,'PHB=2')");
  // No connection row has id 999, so there is no modem this device could be joined to.
  Exec(cnf, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) "
            "VALUES (14,'Nowhere','S14',7,999,'PHB=3')");

  std::vector<mdef> numbers;
  std::string error;
  ASSERT_EQ(ReadVirtualNumbers(&numbers, &error), 1) << error;
  ASSERT_EQ(numbers.size(), 5u);
  EXPECT_EQ(numbers[0].ModId, 1);
  EXPECT_EQ(numbers[0].UsageType, 'M');
  EXPECT_EQ(numbers[0].Port, 3);
  EXPECT_EQ(numbers[0].Speed, 19200);
  EXPECT_EQ(numbers[0].InitStr, "ATZ");
  EXPECT_EQ(numbers[1].UsageType, 'N');  // either case
  EXPECT_EQ(numbers[3].UsageType, 'N');  // none reads as a null modem
  EXPECT_EQ(numbers[2].UsageType, 'L');
  EXPECT_EQ(numbers[2].InitStr, "10.0.0.5");

  // The two connections of modem 1 have a number each, with their own phones.
  ASSERT_EQ(numbers[0].devices.size(), 1u);
  EXPECT_EQ(numbers[4].ModId, 1);
  ASSERT_EQ(numbers[4].devices.size(), 1u);
  // Which connection gets the original number and which the copy is left open, so the pairs are
  // sorted before comparing. Pairing phone with serial number still catches a phone that lands on
  // the wrong device.
  std::vector<std::pair<std::string, std::string>> phones = {{numbers[0].phone, numbers[0].devices[0].SerialNumb},
                                                             {numbers[4].phone, numbers[4].devices[0].SerialNumb}};
  std::sort(phones.begin(), phones.end());
  EXPECT_EQ(phones, (std::vector<std::pair<std::string, std::string>>{{"5551234", "S10"}, {"5559999", "S11"}}));
  // Finds the number that holds device 10, for the same reason.
  const nport_device& a = numbers[0].devices[0].DevId == 10 ? numbers[0].devices[0] : numbers[4].devices[0];
  EXPECT_EQ(a.Name, "Meter A");
  EXPECT_EQ(a.Type, 7);
  EXPECT_EQ(a.ConnId, 100);
  // Connection 100 gives "ADDR=1 PWD=abc"; the device's ADDR=9 replaces the value in place and its
  // PHB becomes the phone. The password is still in clear here, as masking belongs to the listing.
  EXPECT_EQ(a.settings, "ADDR=9 PWD=abc");
  ASSERT_EQ(numbers[1].devices.size(), 1u);
  EXPECT_EQ(numbers[1].devices[0].DevId, 12);
  // Neither connection 102 nor device 12 has a PHB, so the phone stays empty.
  EXPECT_EQ(numbers[1].phone, "");
}

// No rows is still a success: the result is 1 with an empty list, which keeps it apart from the 0
// of a failed read.
TEST_P(NumbersFromTables, EmptyTablesGiveNoNumbers) {
  std::vector<mdef> numbers;
  std::string error;
  EXPECT_EQ(ReadVirtualNumbers(&numbers, &error), 1) << error;
  EXPECT_TRUE(numbers.empty());
}

// A configuration database that cannot be opened (a server refusing the login, a file that
// cannot be made) is an error text, never a crash.
TEST_P(NumbersFromTables, AConfigurationThatCannotBeOpenedIsAnError) {
  std::string broken = Pg() ? ConnectionOf("VolmoraCNF") + "-wrong"
                            : dbtest::SQLiteConnection(Home() + "/no/such/folder/cnf.db");
  // Must be stored before the read, which finds the database through this setting. The write is
  // asserted because, if it failed, the read could still reach the working database and the checks
  // below would mislead.
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Connection.VolmoraCNF",
                                              vos::RegValue::Text(broken)));
  std::vector<mdef> numbers;
  std::string error;
  // A failure shows in three ways together: result 0, a non-empty error text and no numbers in the
  // list.
  EXPECT_EQ(ReadVirtualNumbers(&numbers, &error), 0);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(numbers.empty());
}

}  // namespace
