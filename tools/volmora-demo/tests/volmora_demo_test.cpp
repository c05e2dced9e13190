// volmora-demo: the demonstration configuration and the first user, made once.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;

namespace {

int Count(const char* sql) {
  int code = 0;
  int h = ODBC_Open("VolmoraCNF", &code);
  EXPECT_NE(h, 0);
  EXPECT_NE(ODBC_Execute(h, sql), 0) << sql;
  EXPECT_EQ(ODBC_Fetch(h), 0);
  int cell = 4, value = -1;
  ODBC_GetData(h, 1, &cell, &value);
  ODBC_Close(h);
  return value;
}

TEST(VolmoraDemo, FillsANewInstallationOnce) {
  TempHome home;
  RunResult first = RunProgram({ProgramPath("volmora-demo")});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Demo configuration: 3 meters with 3 parameters each\n"),
            std::string::npos);
  EXPECT_NE(first.out.find("Scheduled jobs: a poll of the meters every 3 minutes, an export every 5 minutes, a "
                            "command every 10 minutes\n"),
            std::string::npos);
  const std::string marker = "Console user: operator  password: ";
  size_t at = first.out.find(marker);
  ASSERT_NE(at, std::string::npos) << first.out;
  std::string password = first.out.substr(at + marker.size(), 12);
  EXPECT_EQ(first.out.substr(at + marker.size() + 12, 2), "  ");

  // Three simulated meters, each named by its type's reference row, with their parameters.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Devices,TB_Strings WHERE TB_Devices.Type=TB_Strings.TextId AND "
                  "TB_Strings.Part=2 AND TB_Strings.Name='Симулятор счётчика' AND ConnId>0"),
            3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Objects WHERE Type=1 AND DevId>0 AND DimId>0"), 9);
  // Each parameter hangs right below its meter (the tree places a row without a folder parent
  // under its device): no folder rows, no parameter of no device.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Objects o,TB_Devices d WHERE o.DevId=d.DevId AND o.Parent=0"), 9);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Objects"), 9);
  EXPECT_EQ(CheckLogon("operator", password.c_str()), 0x7F);  // every right, the configuration's among them
  // Three active jobs, all day long: a poll and an export with their queries of the meters, and
  // a command.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler WHERE IsActive=1 AND StartMode=0 AND StartTime=0 "
                  "AND StopTime=86399"),
            3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler WHERE XmlAction=5 AND TryEvery=3 AND XmlOption='FSMART=1'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler WHERE XmlAction=0 AND TryEvery=5"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler WHERE XmlAction=8 AND TryEvery=10 AND XmlOption LIKE '1@%'"),
            1);
  EXPECT_GT(Count("SELECT LENGTH(DocInput) FROM TB_Sheduler WHERE XmlAction=0"), 200);
  EXPECT_GT(Count("SELECT LENGTH(DocInput) FROM TB_Sheduler WHERE XmlAction=5"), 100);
  EXPECT_EQ(ReadFile(home.File("Logs/volmora.log")).find(password), std::string::npos);

  // The settings files of the start list's services that read one, serving the demo meters.
  const std::string energy = std::to_string(Count("SELECT MIN(ObjId) FROM TB_Objects WHERE MemInd=1"));
  for (const char* file : {"VolmoraHost.xml", "abbsim.xml", "roriru.xml"}) {
    std::string text = ReadFile(home.File(std::string("Settings/") + file));
    EXPECT_NE(text.find("=\"" + energy + "\""), std::string::npos) << file << "\n" << text;
    EXPECT_NE(text.find("SOCKET:*127.0.0.1"), std::string::npos) << file;
  }
  // The services that would listen on every address listen on the loopback address only.
  auto store = vos::InstallationKeyStore();
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"Start.WEB2", "SERVICE=WEB2 PORT=5081 IP=127.0.0.1"},
           {"IPT.Listen", "127.0.0.1"},
           {"UPPD.Listen", "127.0.0.1"},
           {"VMODEM.Listen", "127.0.0.1"}}) {
    auto stored = store.Get(vcore::kSettingsKey, name);
    ASSERT_TRUE(stored.has_value()) << name;
    EXPECT_EQ(stored->text, value) << name;
  }
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "IPT.Listen", vos::RegValue::Text("*")));  // the operator's choice
  const std::string iec = ReadFile(home.File("Settings/VolmoraHost.xml"));
  EXPECT_NE(iec.find("<iec104 "), iec.rfind("<iec104 "));  // a section for IEC and one for IEC#2
  WriteFile(home.File("Settings/abbsim.xml"), "<volmoraxml><profile><abbsim/></profile></volmoraxml>\n");

  RunResult again = RunProgram({ProgramPath("volmora-demo")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Devices"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler"), 3);
  EXPECT_EQ(ReadFile(home.File("Settings/abbsim.xml")), "<volmoraxml><profile><abbsim/></profile></volmoraxml>\n");
  EXPECT_EQ(store.Get(vcore::kSettingsKey, "IPT.Listen")->text, "*");

  // A demo made before it polled gets the poll; the other jobs stay as they are.
  int code = 0;
  int h = ODBC_Open("VolmoraCNF", &code);
  ASSERT_NE(ODBC_Execute(h, "DELETE FROM TB_Sheduler WHERE XmlAction=5"), 0);
  ASSERT_NE(ODBC_Execute(h, "UPDATE TB_Sheduler SET IsActive=0 WHERE XmlAction=0"), 0);
  ODBC_Close(h);
  RunResult upgrade = RunProgram({ProgramPath("volmora-demo")});
  EXPECT_EQ(upgrade.status, 0) << upgrade.err;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler WHERE XmlAction=5 AND IsActive=1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler WHERE XmlAction=0 AND IsActive=0"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TB_Sheduler"), 3);
}

}  // namespace
