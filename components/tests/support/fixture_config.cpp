// The fixture configuration of the component tests (see fixture_config.h).
#include "components/tests/support/fixture_config.h"

#include <cstdio>

#include "platform/core/volmora.h"

namespace vgui::testkit {

// Builds the state each component test starts from: an installation with two users and a filled
// configuration, and nobody logged on. SetUp runs the base fixture first, adds the users through
// the core, then opens the configuration, keeps its handle in cnf_ and passes it to FillConfig.
// LogOn drives the core's logon without a dialog by installing Reply as the prompt for one call,
// with an Answer on its own stack as the context.
void ComponentsDbTest::SetUp() {
  vcore::CloseDefaultArchive();  // the core's own connection belongs to the installation before
  DbTest::SetUp();
  // A skip or fatal assertion inside the base SetUp returns only from that function, so it has to
  // be checked here before the steps below use the database.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_GT(AddUser("admin", "adm", "admin-1", 0x7F, 1), 0);
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ASSERT_GT(AddUser("viewer", "vw", "viewer-1", rtReports, 1), 0);
  // Ends the admin logon made above, so that a test has to log on itself and does not inherit all
  // rights.
  CloseUser();
  cnf_ = Open("VolmoraCNF");
  FillConfig(cnf_);
}

// Rows refer to each other by number: parameter 20 is computed from 10 through TB_Depend, and
// folders 30 and 31 name each other as Parent, with 32 inside the loop. Tests use these numbers
// and names directly, so changing a row can break them.
void ComponentsDbTest::FillConfig(int h) {
  const char* rows[] = {
      "INSERT INTO TB_Connections(ConnId, Parent, IsBranch, Name) VALUES(1, 0, 0, 'COM1')",
      "INSERT INTO TB_Connections(ConnId, Parent, IsBranch, Name) VALUES(5, 0, 1, 'Линии')",
      "INSERT INTO TB_Connections(ConnId, Parent, IsBranch, Name) VALUES(2, 5, 0, 'TCP')",
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb, ConnId) VALUES(1, 0, 0, 'Счётчик 1', '0812345', 1)",
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb, ConnId) VALUES(2, 0, 0, 'Счётчик 2', '0812346', 2)",
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb, ConnId) VALUES(3, 0, 0, 'УСПД', '77', 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(1, 0, 'Энергия', 0, 1, 0, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(10, 1, 'А+ 30 мин', 1, 1, 10, 1800)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(11, 0, 'А+ сутки', 1, 1, 11, 1)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(20, 0, 'Сумма', 2, 0, 0, 1)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(21, 0, 'Потерянный', 1, 99, 5, 1)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(30, 31, 'Папка A', 0, 2, 0, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(31, 30, 'Папка B', 0, 2, 0, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(32, 30, 'Ток', 1, 2, 7, 0)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(20, 1, 10, 0)",
      "INSERT INTO TB_Modems(ModId, Name, UsageType) VALUES(1, 'GSM', 'M')",
      "INSERT INTO TB_Reactions(ReactId, Name) VALUES(1, 'Авария')",
      "INSERT INTO TB_Sheduler(DispId, ShName, Name) VALUES(1, 'Опрос', 'Опрос счётчиков')",
      "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'кВт*ч')",
      "INSERT INTO TB_Tarif(TarifId, Name, Selector) VALUES(1, 'День', '000000000000001111111111111111111111111111111100')",
      "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media) VALUES(1, 0, 0, 'Отчёты', NULL)",
      "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media) VALUES(2, 1, 1, 'Отчёт', 'EXCEL')",
      "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media) VALUES(3, 0, 1, 'Баланс', 'EXCEL')",
      "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media) VALUES(5, 2, 2, 'Отчёт 05.03', 'EXCEL')",
  };
  for (const char* sql : rows) Exec(h, sql);
}

namespace {

struct Answer {
  std::string name, password;
};

// Both buffers share one size; snprintf cuts a longer text to size - 1 bytes and still terminates
// it.
int Reply(void* context, const char*, char* user, char* password, size_t size) {
  auto* a = static_cast<Answer*>(context);
  std::snprintf(user, size, "%s", a->name.c_str());
  std::snprintf(password, size, "%s", a->password.c_str());
  return 1;
}

}  // namespace

int ComponentsDbTest::LogOn(const std::string& name, const std::string& password) {
  Answer a{name, password};
  SetLogonPrompt(Reply, &a);
  int rights = GetRights("logon", 1, 0);
  // The prompt must go before the return, because its context points at the local answer. Any
  // prompt set earlier is not restored, so a caller that needs one sets it again afterwards.
  SetLogonPrompt(nullptr, nullptr);
  return rights;
}

}  // namespace vgui::testkit
