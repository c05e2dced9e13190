// The enumerations of servers and of the configuration: sources of computed parameters with the
// marks they serve, checks of parameters, and the devices behind a parameter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/archive/tests/archive_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"

using namespace vcommon;

namespace {

using dbtest::ArchiveTest;
using Records = std::vector<std::string>;

// Context for Keep. A test reads the records after the enumeration returns, so the object must
// outlive the call.
struct Collect {
  Records records;
  // The number of records at which Keep asks to stop. The default lies far above what the tables
  // below can give, so enumerations run to their end unless a test lowers it.
  size_t stop_after = 1000;
};

// The record is stored before the limit is compared, so the one that reaches the limit is kept
// too: with stop_after = 1 the first call stores a record and returns 0.
int Keep(const char* record, void* context) {
  auto* c = static_cast<Collect*>(context);
  c->records.push_back(record);
  return c->records.size() < c->stop_after ? 1 : 0;
}

// Runs one enumeration with a fresh Collect, so records of earlier calls never mix in. Tests that
// need a limit or the bare return code call EnumArchiveKinds themselves.
Records Enum(int kind, void* argument, int* given = nullptr) {
  Collect c;
  int n = vcore::EnumArchiveKinds(Keep, kind, argument, &c);
  if (given != nullptr) *given = n;
  return c.records;
}

// Kinds 8 and 9 take the object id itself in the pointer argument. The value is widened through
// uintptr_t to pointer size and must not be dereferenced.
void* Id(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

std::string HostName() {
  char host[256] = {0};
  // The length is one less than the zeroed array, so the name stays terminated even if gethostname
  // cuts it without writing a terminator.
  gethostname(host, sizeof host - 1);
  return host;
}

class EnumKinds : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here before the database is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    int h = Open("VolmoraCNF");
    // Objects 11 to 14 are primary, 20 to 22 are sound computed parameters, and 30 to 38 carry one
    // kind of fault each, except 35, which lacks everything at once. TB_Depend rows give the
    // sources in VarNumb order, with DT as the start of a selector's element. Object 22 has no
    // such row and reaches 14, and through it device 1, by CalcId alone. The tests below spell out
    // these ids and times, so a changed row changes their expected records.
    for (const char* sql : {
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'D1', 'SN-1')",
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(2, 'D2', 'SN-2')",
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(3, 'D3', 'SN-3')",
             // Primary parameters of three devices.
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId) VALUES(11, 'p11', 1, 0, 1)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId) VALUES(12, 'p12', 1, 0, 2)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId) VALUES(13, 'p13', 1, 0, 3)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId) VALUES(14, 'p14', 1, 0, 1)",
             // A grouping of 11 and 12; a selector of 13 (until 1999) and the grouping (from 2000).
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, Formula) VALUES(20, 'g', 1, 3, '+11-12')",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(20, 1, 11, 0)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(20, 2, 12, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc) VALUES(21, 's', 1, 4)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(21, 1, 13, 1000)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(21, 2, 20, 2000)",
             // An aggregation known by its CalcId only.
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, CalcId, Formula) VALUES(22, 'a', 1, 2, 14, 'SUM')",
             "UPDATE TB_Objects SET Period=1 WHERE ObjId=22",
             // Faults: a missing base, a cycle, a missing device, a selector out of order.
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, Formula) VALUES(30, 'bad', 1, 3, '+99')",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(30, 1, 99, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc) VALUES(31, 'c1', 1, 6)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(31, 1, 32, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc) VALUES(32, 'c2', 1, 6)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(32, 1, 31, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId) VALUES(33, 'nodev', 1, 0, 77)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc) VALUES(34, 'sel', 1, 4)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(34, 1, 11, 5000)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(34, 2, 12, 4000)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc) VALUES(35, 'empty', 1, 2)",
             // Definitions the recalculation cannot compute: a formula that does not parse, an
             // unknown aggregate function, a grouping whose list differs from its sources.
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, Formula) VALUES(36, 'f', 1, 1, 'x:=@1*(@2')",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(36, 1, 11, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, CalcId, Formula, Period) VALUES(37, 'n', 1, 2, 11, 'NOPE', 1)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, Formula) VALUES(38, 'gg', 1, 3, '+11+12')",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(38, 1, 11, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, Formula) VALUES(39, 'ok', 1, 1, 'DIFF')",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(39, 1, 11, 0)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(39, 2, 12, 0)",
         }) {
      Exec(h, sql);
    }
  }
};
VOLMORA_ON_BOTH_ENGINES(EnumKinds);

TEST_P(EnumKinds, SourcesOfComputedParametersWithTheMarksTheyServe) {
  // Both sources of a grouping serve the whole range of marks, up to 4294967295, the largest
  // uint32_t.
  EXPECT_EQ(Enum(8, Id(20)), (Records{"PARENTID=11 FROM=0 TO=4294967295", "PARENTID=12 FROM=0 TO=4294967295"}));
  // A selector's element ends one second before the next one starts: 2000 - 1 = 1999. The last
  // element has no successor and stays open to the largest mark.
  EXPECT_EQ(Enum(8, Id(21)), (Records{"PARENTID=13 FROM=1000 TO=1999", "PARENTID=20 FROM=2000 TO=4294967295"}));
  EXPECT_EQ(Enum(8, Id(22)), Records{"PARENTID=14 FROM=0 TO=4294967295"});
  // A primary parameter has no sources, and an unknown id gives the same empty list rather than a
  // record about the fault; kind 9 is the one that reports it.
  EXPECT_EQ(Enum(8, Id(11)), Records{});
  EXPECT_EQ(Enum(8, Id(999)), Records{});
  int given = 0;
  Collect first;
  first.stop_after = 1;
  // Object 20 has two sources. The record answered with 0 still counts as given, hence 1 and not
  // 0.
  given = vcore::EnumArchiveKinds(Keep, 8, Id(20), &first);
  EXPECT_EQ(given, 1) << "the callback's 0 ends the enumeration";
  EXPECT_EQ(first.records.size(), 1u);
  // An unknown kind and a null callback answer -1, which keeps a wrong call apart from an
  // enumeration that finds nothing.
  EXPECT_EQ(vcore::EnumArchiveKinds(Keep, 7, nullptr, &first), -1);
  EXPECT_EQ(vcore::EnumArchiveKinds(nullptr, 8, Id(20), nullptr), -1);
}

TEST_P(EnumKinds, TheCoresEnumerationsHandTheseKindsHere) {
  Collect c;
  // The callback must be a plain function pointer, so the lambda cannot capture. It can reach this
  // vector only because the vector is static.
  static std::vector<std::pair<std::string, void*>> seen;
  // The static vector survives from one run of this test to the next in the same process, so it is
  // emptied before use.
  seen.clear();
  auto remember = [](const char* record, void* context) {
    seen.emplace_back(record, context);
    return 1;
  };
  // VolmoraEnum has a single pointer for argument and context, so the callback receives the id
  // where Keep would expect a Collect. Passing Keep here would make it treat the number 20 as an
  // address.
  EXPECT_EQ(VolmoraEnum(remember, 8, Id(20)), 2) << "VolmoraEnum passes the object id as its context";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, "PARENTID=12 FROM=0 TO=4294967295");
  EXPECT_EQ(seen[1].second, Id(20));
  Collect by_context;
  // VolmoraEnum2 takes the argument and the context separately, so Keep can be used with its
  // Collect.
  EXPECT_EQ(VolmoraEnum2(Keep, 8, Id(21), &by_context), 2);
  EXPECT_EQ(by_context.records,
            (Records{"PARENTID=13 FROM=1000 TO=1999", "PARENTID=20 FROM=2000 TO=4294967295"}));
  EXPECT_EQ(VolmoraEnum2(Keep, 2, nullptr, &c), 1) << "the core's own kinds stay VolmoraEnum's";
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_NE(c.records[0].find("VERSHI=3"), std::string::npos) << c.records[0];
  EXPECT_EQ(VolmoraEnum2(Keep, 7, nullptr, &c), -1);
}

TEST_P(EnumKinds, ChecksNameWhatIsWrongWithAParameter) {
  // Object 35 shows that several faults are joined by "; " in one record. For 36 the text before
  // ":=" is left out of the quoted formula; "@1*(@2" has six characters, so position 7 is just
  // past its end, where the bracket is missed. In 38 the formula lists 11 and 12 but TB_Depend
  // holds only 11. For 31 the message names 32, the parameter through which the cycle returns.
  struct Case {
    uint32_t id;
    const char* record;
  } cases[] = {
      {11, "RZ=1 TEXT=OK"},
      {20, "RZ=1 TEXT=OK"},
      {21, "RZ=1 TEXT=OK"},
      {22, "RZ=1 TEXT=OK"},
      {30, "RZ=0 TEXT=\"Базовый параметр 99 отсутствует\""},
      {31, "RZ=0 TEXT=\"Циклическая зависимость через параметр 32\""},
      {33, "RZ=0 TEXT=\"Устройство 77 отсутствует\""},
      {34, "RZ=0 TEXT=\"Времена начала элементов селектора не возрастают\""},
      {35, "RZ=0 TEXT=\"Не заданы базовые параметры; Неизвестная функция агрегатирования ''; Агрегатирование "
           "требует периода\""},
      {36, "RZ=0 TEXT=\"Ошибка в формуле '@1*(@2': нет закрывающей скобки (позиция 7)\""},
      {37, "RZ=0 TEXT=\"Неизвестная функция агрегатирования 'NOPE'\""},
      {38, "RZ=0 TEXT=\"Список элементов группы не совпадает с базовыми параметрами\""},
      {39, "RZ=1 TEXT=OK"},
      {999, "RZ=0 TEXT=\"Параметр 999 отсутствует\""},
  };
  // Exactly one record is expected per id, even for a parameter that does not exist.
  for (const auto& c : cases) EXPECT_EQ(Enum(9, Id(c.id)), Records{c.record}) << c.id;
}

TEST_P(EnumKinds, DevicesBehindAParameterThroughItsSources) {
  // The serials come in the order in which the sources are walked: 21 leads first to 13 (SN-3),
  // then through 20 to 11 and 12 (SN-1, SN-2). The window limits the walk as well: 2500 to 3000
  // lies wholly after 2000, so 13 is not visited.
  struct Case {
    uint32_t id, from, to;
    Records serials;
  } cases[] = {
      {11, 0, 0xFFFFFFFF, {"SERIAL=\"SN-1\""}},
      {20, 0, 0xFFFFFFFF, {"SERIAL=\"SN-1\"", "SERIAL=\"SN-2\""}},
      {21, 0, 0xFFFFFFFF, {"SERIAL=\"SN-3\"", "SERIAL=\"SN-1\"", "SERIAL=\"SN-2\""}},
      {21, 0, 1500, {"SERIAL=\"SN-3\""}},      // only the selector's first element serves then
      {21, 2500, 3000, {"SERIAL=\"SN-1\"", "SERIAL=\"SN-2\""}},
      {22, 0, 0xFFFFFFFF, {"SERIAL=\"SN-1\""}},
      {31, 0, 0xFFFFFFFF, {}},                 // a cycle ends
      {999, 0, 0xFFFFFFFF, {}},
  };
  for (const auto& c : cases) {
    // Kind 11 takes the address of a query instead of an id, so q has to live until the call
    // returns.
    vcore::EnumDeviceQuery q{c.id, c.from, c.to, nullptr};
    EXPECT_EQ(Enum(11, &q), c.serials) << c.id << " " << c.from;
  }
  EXPECT_EQ(vcore::EnumArchiveKinds(Keep, 11, nullptr, nullptr), -1);
}

TEST_P(EnumKinds, ServersAreThisMachineAndTheNamedOnes) {
  const std::string host = HostName();
  // These first three expectations hold only while the settings name no other server; the keys are
  // added further down for that reason.
  EXPECT_EQ(Enum(0, nullptr), Records{"NAME=\"" + host + "\" FLAG=8 LINK="});
  EXPECT_EQ(Enum(1, nullptr), Records{host});
  EXPECT_EQ(Enum(3, nullptr), Records{host});
  auto store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.FAR.Volmora", vos::RegValue::Text("DRIVER=x")));
  // This key names the same server as the one before but for its case and data source, and the
  // next names this machine. Together the three keys add a single server, spelled FAR.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.far.VolmoraCNF", vos::RegValue::Text("DRIVER=x")));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection." + host + ".Volmora", vos::RegValue::Text("DRIVER=x")));
  EXPECT_EQ(Enum(0, nullptr), (Records{"NAME=\"" + host + "\" FLAG=8 LINK=", "NAME=\"FAR\" FLAG=0 LINK="}));
  EXPECT_EQ(Enum(1, nullptr), (Records{host, "FAR"}));
  // Kind 3 still gives this machine alone, although kinds 0 and 1 now list FAR as well.
  EXPECT_EQ(Enum(3, nullptr), Records{host});
  // The records read back with the parameter-string reader.
  char flag[8];
  // The assertion must come before flag is read, because the array has no initial value and is
  // filled only when the key is found.
  ASSERT_NE(StrGetKey(Enum(0, nullptr)[0].c_str(), "FLAG", flag, sizeof flag), 0);
  EXPECT_STREQ(flag, "8");
}

}  // namespace
