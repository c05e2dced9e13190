// The schema on both engines: created on first use, every table and column the programs name,
// the check of VerifyDB, versions and upgrade steps, first opens of several threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/db/odbc_sources.h"
#include "platform/core/db/schema.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

using vcore::DataSource;
using vcore::EnsureSchema;
using vcore::SchemaStep;
using dbtest::DbTest;
using testing_support::ReadFile;

// Creates, checks and upgrades schemas through ODBC_Open and VerifyDB, and in the upgrade test
// through EnsureSchema with step lists of its own. The TEST_P cases run on either engine, and Pg()
// switches off the checks that look for database files, which belong to the embedded engine. To
// reach a broken or foreign state, a test first lets the database be created, then changes it by
// SQL or by a setting, and then looks at the return value, the error text or the log.
class Schema : public DbTest {};
VOLMORA_ON_BOTH_ENGINES(Schema);

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST_P(Schema, ANewInstallationGetsItsTwoDatabasesOnFirstUse) {
  if (!Pg()) {
    EXPECT_FALSE(Exists(Home() + "/Volmora.db"));
    EXPECT_FALSE(Exists(Home() + "/VolmoraCNF.db"));
  }
  // Opening one data source must not create the other. The configuration's file appears later,
  // when VerifyDB needs both.
  int data = Open("Volmora");
  ASSERT_GT(data, 0);
  if (!Pg()) {
    EXPECT_TRUE(Exists(Home() + "/Volmora.db"));
    EXPECT_FALSE(Exists(Home() + "/VolmoraCNF.db"));
  }
  EXPECT_EQ(VerifyDB(), 1) << ReadFile(Home() + "/Logs/volmora.log");
  if (!Pg()) {
    EXPECT_TRUE(Exists(Home() + "/VolmoraCNF.db"));
  }
  // Version 0 stands for a database that had no schema before. The 2 is written out here, so this
  // text has to change together with the program's schema version.
  EXPECT_NE(ReadFile(Home() + "/Logs/volmora.log").find("Database VolmoraCNF: schema version 2 (was 0)"),
            std::string::npos);
}

TEST(EmbeddedDatabases, LieInTheDataFolderOfTheSettings) {
  testing_support::TempHome home;
  // Neither level of this path exists yet, so the open below also has to make the folders.
  std::string folder = home.Path() + "/elsewhere/data";
  char value[512];
  snprintf(value, sizeof value, "%s", folder.c_str());
  // This must come before the open, which takes the folder from the setting.
  ASSERT_EQ(RgGet("DataPath", value, -1), 1);
  int code = 0;
  int h = ODBC_Open("VolmoraCNF", &code);
  ASSERT_GT(h, 0) << code;
  EXPECT_TRUE(Exists(folder + "/VolmoraCNF.db"));
  ODBC_Close(h);
}

// Every table and column the programs read or write, as they spell them.
const struct {
  // Some columns are listed in two spellings, such as DLL and Dll or XmlOption and XMLOption,
  // because both are in use and both must resolve on either engine.
  const char* source;
  const char* table;
  const char* columns;
} kNamedColumns[] = {
    {"VolmoraCNF", "TB_Objects",
     "ObjId,Parent,Name,ShortName,Type,Calc,CalcId,Formula,DimId,DevId,MemInd,Period,Koeff,Max2,Max1,Min1,Min2,"
     "ReactAlrm,ReactWarn,ReactNorm,EnableReact,Time1,Time2,CountLim,HiCount,EnCarry,DcPoint,FillF,FillVal,"
     "DisableTrend,TarifId,TmCreate,TmModif"},
    {"VolmoraCNF", "TB_Devices",
     "DevId,DevNum,Type,SubType,ConnId,ConnId2,Name,SerialNumb,ConnStr,ConnStr2,IsActive,Flags,ReactOFF,ReactON,"
     "LQlim0,EnableAuto,TmFrom,TmCreate,TmModif,Notes,IsBranch,Parent"},
    {"VolmoraCNF", "TB_Connections", "ConnId,Name,DLL,Dll,ModId,IniStr,TmCreate,TmModif,IsBranch"},
    {"VolmoraCNF", "TB_Modems",
     "ModId,Name,Share,Flow,InitStr,Port,Lim1,Lim2,Speed,NewSpeed,Mode,Frame,UsageType,LogFile,TmCreate,TmModif,"
     "IsBranch"},
    {"VolmoraCNF", "TB_Reactions", "ReactId,Name,RFlags,AlrId,EvType,TmCreate,TmModif,IsBranch"},
    {"VolmoraCNF", "TB_Tarif", "TarifId,Name,Selector,IsBranch"},
    {"VolmoraCNF", "TB_Dim", "DimId,Name,IsBranch"},
    {"VolmoraCNF", "TB_Sheduler",
     "DispId,Parent,IsBranch,ShName,Name,IsActive,StartMode,StartTime,StopTime,TryEvery,TryRetry,TryAfter,ReactId1,"
     "ReactId0,XmlAction,XmlOption,XMLOption,DocInput,TmCreate,TmModif"},
    {"VolmoraCNF", "TB_Reports", "RepId,Parent,Name,Type,Media,Source,RunCmd,FileName,UserId,TmCreate,RUNCMD,REPID"},
    {"VolmoraCNF", "TB_Depend", "ObjId,VarNumb,BaseId,DT"},
    {"VolmoraCNF", "TB_Prop", "Id,PrpKey,PrpName,PrpVal,TmCreate,TmModif,PRPKEY,PRPVAL"},
    {"VolmoraCNF", "TB_Strings", "Part,TextId,Name,Comment"},
    {"VolmoraCNF", "TB_User", "UserId,Name,ShName,Rights,Exist"},
    {"Volmora", "Trend", "ObjId"},
    {"Volmora", "TREND2", "ObjId,Dt,Cnt"},
    {"Volmora", "Current", "ObjId,DT,Val"},
    {"Volmora", "DEVLOGS", "DevId,DT,Code,Text,Lev,CODE,TEXT"},
    {"Volmora", "Logs", "DevId,ExCode,DT,LogType,LogData,LOGTYPE"},
};

TEST_P(Schema, HoldsEveryTableAndColumnTheProgramsName) {
  int cnf = Open("VolmoraCNF"), data = Open("Volmora");
  for (const auto& t : kNamedColumns) {
    int h = std::string(t.source) == "Volmora" ? data : cnf;
    // The condition is never true, so no rows are needed: the engine still has to resolve the
    // table and column names, and an unknown one makes the statement fail.
    std::string sql = std::string("SELECT ") + t.columns + " FROM " + t.table + " WHERE 1=0";
    EXPECT_NE(ODBC_Execute(h, sql.c_str()), 0) << sql << "\n" << Error(h);
  }
}

TEST_P(Schema, VerifyDBReportsWhatIsMissing) {
  // The first call creates both databases in full, so that what is missing later is just what this
  // test removes.
  ASSERT_EQ(VerifyDB(), 1);
  int cnf = Open("VolmoraCNF");
  Exec(cnf, "DROP TABLE TB_Prop");
  Exec(cnf, "ALTER TABLE TB_Dim DROP COLUMN Name");
  EXPECT_EQ(VerifyDB(), 0);
  std::string log = ReadFile(Home() + "/Logs/volmora.log");
  // A lost column is reported as table and column, a lost table once by its own name and not by
  // its columns.
  EXPECT_NE(log.find("lacks TB_Dim.Name, table TB_Prop"), std::string::npos) << log;
}

TEST_P(Schema, ADatabaseOfTheOtherDataSourceIsRefused) {
  // This first open creates the schema and marks the database as the configuration's. The setting
  // below then points the archive at the same database.
  ASSERT_GT(Open("VolmoraCNF"), 0);
  std::string cnf = Pg() ? ConnectionOf("VolmoraCNF")
                         : vcore::odbc::SQLiteConnectionString(Home() + "/VolmoraCNF.db");
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Connection.Volmora", vos::RegValue::Text(cnf)));
  int code = 0;
  EXPECT_EQ(ODBC_Open("Volmora", &code), 0);
  EXPECT_NE(Error(code).find("belongs to data source 'VolmoraCNF', not 'Volmora'"), std::string::npos) << Error(code);
  EXPECT_EQ(VerifyDB(), 0);
}

TEST_P(Schema, ANewerVersionIsRefusedAndAnOlderOneUpgradedOnce) {
  vcore::odbc::Connection conn;
  ASSERT_TRUE(conn.Connect(NewDatabase())) << conn.Error();
  // The second step raises this counter through its captured reference, which shows how often
  // EnsureSchema really ran it.
  int runs_of_two = 0;
  std::vector<SchemaStep> one = {
      {1, [](vcore::odbc::Connection& c, DataSource) { return c.Run("CREATE TABLE UpgradeProbe (A INTEGER)"); }}};
  std::vector<SchemaStep> two = one;
  two.push_back({2, [&](vcore::odbc::Connection& c, DataSource) {
                   ++runs_of_two;
                   return c.Run("ALTER TABLE UpgradeProbe ADD COLUMN B INTEGER");
                 }});
  // Reads the stored version through the test's own connection, and so checks what is in the
  // database and not what EnsureSchema returned.
  auto version = [&] {
    vcore::odbc::Statement st(conn);
    int64_t v = -1;
    EXPECT_TRUE(st.QueryInt("SELECT Version FROM SchemaInfo WHERE Name='Volmora'", {}, -1, &v)) << conn.Error();
    return v;
  };
  ASSERT_TRUE(EnsureSchema(conn, DataSource::kData, one)) << conn.Error();
  EXPECT_EQ(version(), 1);
  ASSERT_TRUE(EnsureSchema(conn, DataSource::kData, two)) << conn.Error();
  // The repeated call finds version 2 already stored and must run no step. A second run would fail
  // anyway, as column B exists.
  ASSERT_TRUE(EnsureSchema(conn, DataSource::kData, two)) << conn.Error();
  EXPECT_EQ(runs_of_two, 1);
  EXPECT_EQ(version(), 2);
  EXPECT_TRUE(conn.Run("INSERT INTO UpgradeProbe(A, B) VALUES(1, 2)")) << conn.Error();

  // A failing step leaves nothing of itself and the version where it was.
  auto three = two;
  three.push_back({3, [](vcore::odbc::Connection& c, DataSource) {
                     // The first statement is valid and the second is not, so the step fails
                     // halfway, after it has already created a table.
                     return c.Run("CREATE TABLE HalfDone (X INTEGER)") && c.Run("CREATE TABLE Broken (");
                   }});
  EXPECT_FALSE(EnsureSchema(conn, DataSource::kData, three));
  EXPECT_NE(conn.Error().find("schema step 3"), std::string::npos) << conn.Error();
  EXPECT_EQ(version(), 2);
  // The SELECT must fail: HalfDone went away together with the failed step.
  EXPECT_FALSE(conn.Run("SELECT X FROM HalfDone"));

  // This program with its two steps refuses the database another program left at version 3.
  EXPECT_TRUE(conn.Run("UPDATE SchemaInfo SET Version=3"));
  EXPECT_FALSE(EnsureSchema(conn, DataSource::kData, two));
  EXPECT_NE(conn.Error().find("schema version 3 of data source Volmora is newer than this program's 2"),
            std::string::npos) << conn.Error();
  // The same for the real schema, seen by VerifyDB.
  int data = Open("Volmora");
  // Counting from kSchemaVersion keeps this one step ahead when the schema grows. The change is
  // made after the open, so VerifyDB has to read the version again to notice it.
  Exec(data, "UPDATE SchemaInfo SET Version=" + std::to_string(vcore::kSchemaVersion + 1));
  EXPECT_EQ(VerifyDB(), 0);
}

TEST_P(Schema, FirstOpensFromManyThreadsAtOnceAllSucceed) {
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, and a thread writes just its own
  // element, so no lock is needed. `t` is captured by value because the loop goes on changing it.
  std::vector<int> handles(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      int code = 0;
      // Odd threads open the archive and even ones the configuration, so four threads compete to
      // create each database.
      handles[t] = ODBC_Open(t % 2 ? "Volmora" : "VolmoraCNF", &code);
      if (handles[t] > 0) ++opened;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(opened.load(), 8);
  for (int h : handles) ODBC_Close(h);
  // Eight valid handles alone would not show that the competing creations left complete schemas;
  // this check does.
  EXPECT_EQ(VerifyDB(), 1);
}

}  // namespace
