// The modems of the configuration cache on both engines: typed rows from TB_Modems, reloads on
// refresh, the cache records with their names, in-use word, limits and last use, and modem
// pools, whose members the allocation tries in order.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using dbtest::DbTest;

class ModemCache : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    cnf_ = Open("VolmoraCNF");
    Exec(cnf_,
         "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed,InitStr,Mode,Frame,Lim1,Lim2,IsBranch) "
         "VALUES (1,'Dial-out','M',3,19200,'ATZ','P','7E1',60,600,0)");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,IsBranch) VALUES (2,'Folder',1)");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port) VALUES (3,'Telephony','t',1)");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,Port) VALUES (4,'Cable',2)");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,InitStr) VALUES (5,'Pool','P','@1, 6,2,5')");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed) VALUES (6,'Second','M',6,9600)");
    RefreshCash(0);  // the cache may hold another test's installation
  }
  int cnf_ = 0;
};
VOLMORA_ON_BOTH_ENGINES(ModemCache);

TEST_P(ModemCache, RowsAreTyped) {
  std::optional<ModemRecord> m = SeekModem(1);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->ModId, 1);
  EXPECT_EQ(m->UsageType, 'M');
  EXPECT_EQ(m->Port, 3);
  EXPECT_EQ(m->Speed, 19200);
  EXPECT_EQ(m->Mode, 'P');
  EXPECT_EQ(m->Lim1, 60);
  EXPECT_EQ(m->Lim2, 600);
  EXPECT_EQ(m->Name, "Dial-out");
  EXPECT_EQ(m->InitStr, "ATZ");
  EXPECT_EQ(m->Frame, "7E1");
  EXPECT_FALSE(SeekModem(2).has_value());  // a folder
  EXPECT_FALSE(SeekModem(99).has_value());
  EXPECT_EQ(SeekModem(3)->UsageType, 'T');  // either case
  EXPECT_EQ(SeekModem(4)->UsageType, 'N');  // none counts as a null modem
  EXPECT_EQ(SeekModem(4)->Mode, 'T');
}

TEST_P(ModemCache, ARefreshOfModemsReadsTheTableAgain) {
  EXPECT_EQ(SeekModem(1)->Speed, 19200);
  Exec(cnf_, "UPDATE TB_Modems SET Speed=57600 WHERE ModId=1");
  Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,Port) VALUES (7,'New',7)");
  EXPECT_EQ(SeekModem(1)->Speed, 19200);
  RefreshCash(0x10000001);  // a device: not the modems
  EXPECT_EQ(SeekModem(1)->Speed, 19200);
  RefreshCash(static_cast<int>(kCashModem | 1));
  EXPECT_EQ(SeekModem(1)->Speed, 57600);
  EXPECT_TRUE(SeekModem(7).has_value());
  Exec(cnf_, "DELETE FROM TB_Modems WHERE ModId=7");
  RefreshCash(0);
  EXPECT_FALSE(SeekModem(7).has_value());
}

TEST_P(ModemCache, CacheRecordsOfModems) {
  CashRecord* r = CurCashGet(kCashModem, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(CurCashGet(kCashModem, 1), r);
  EXPECT_EQ(CurCashGet(kCashModem, 2), nullptr);
  EXPECT_EQ(CurCashGet(0, 1), nullptr);
  EXPECT_STREQ(StrCash(CashModemName(r)), "Dial-out");
  EXPECT_STREQ(StrCash(-1), "");
  EXPECT_STREQ(StrCash(1 << 20), "");
  EXPECT_EQ(CashModemPort(r).Port, 3);

  uint16_t idle = 0, longest = 0;
  CashModemLimits(r, &idle, &longest);
  EXPECT_EQ(idle, 60);
  EXPECT_EQ(longest, 600);

  // Lent: the holder clears the limits; a reload leaves them to it until it gives the modem back.
  EXPECT_EQ(CashModemInUse(r), 0);
  CashModemSetInUse(r, 1);
  CashModemSetLimits(r, 0, 0);
  Exec(cnf_, "UPDATE TB_Modems SET Name='Renamed', Lim1=30 WHERE ModId=1");
  RefreshCash(0);
  EXPECT_EQ(CurCashGet(kCashModem, 1), r);  // the same record follows the reload
  EXPECT_STREQ(StrCash(CashModemName(r)), "Renamed");
  CashModemLimits(r, &idle, &longest);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(CashModemInUse(r), 1);
  CashModemSetInUse(r, 0);
  RefreshCash(0);
  CashModemLimits(r, &idle, &longest);
  EXPECT_EQ(idle, 30);
  EXPECT_EQ(longest, 600);

  // Last use: any allocation or release of the modem's port.
  EXPECT_EQ(CashModemLastUse(r), 0u);
  auto before = static_cast<uint32_t>(time(nullptr));
  ModemRecord port = CashModemPort(r);
  ASSERT_EQ(AllocPort2(nullptr, &port, 1000, nullptr, nullptr), 3);
  EXPECT_GE(CashModemLastUse(r), before);
  EXPECT_EQ(DeallocPort(nullptr, 3), 1);
}

TEST_P(ModemCache, APoolLendsItsMembersInOrder) {
  std::optional<ModemRecord> pool = SeekModem(5);
  ASSERT_TRUE(pool.has_value());
  int a, b, c;
  // Members 1 (COM3) and 6 (COM6); the folder 2 and the pool itself are no members.
  EXPECT_EQ(AllocPort(&a, &*pool, 0), 3);
  EXPECT_EQ(AllocPort(&b, &*pool, 0), 6);
  EXPECT_EQ(AllocPort(&c, &*pool, 0), -2);
  char link[512];
  EXPECT_GT(ATModemStr(link, nullptr, "555", &*pool, 6), 0);
  EXPECT_STREQ(link, "ATMODEM:T555/ASYNC/COM:6/SPEED:9600");
  EXPECT_GT(ATModemStr(link, nullptr, "555", &*pool, 3), 0);
  EXPECT_STREQ(link, "ATMODEM:P555/ASYNC/COM:3/SPEED:19200/FRAME:7E1/INIT:ATZ");
  EXPECT_EQ(ATModemStr(link, nullptr, "555", &*pool, 4), 0);
  EXPECT_EQ(DeallocPort(&a, 3), 1);
  EXPECT_EQ(AllocPort(&c, &*pool, 0), 3);
  DeallocPort(&b, 6);
  DeallocPort(&c, 3);
}

}  // namespace
