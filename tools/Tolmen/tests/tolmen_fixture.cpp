// The configuration of the assistant's tests (see tolmen_fixture.h).
#include "tools/Tolmen/tests/tolmen_fixture.h"

#include "components/app/logon_dialog.h"
#include "platform/core/volmora.h"

namespace tolmen::testkit {

// Adds the assistant's own faults to the configuration that the base fixture creates, and reads
// the object table back for the tests. Setup runs the base first, then the inserts, and installs
// the logon prompter last; teardown undoes this in reverse. The two readers query the table afresh
// on each call, so a test can compare its contents before and after a repair. This name must equal
// the one inserted for folder 40, where SQL writes each single quote twice.
const char* const kDanglingName = "Папка \"Север\" №1 'A'";

void TolmenDbTest::SetUp() {
  ComponentsDbTest::SetUp();
  // The base may skip the test or fail fatally, and either one returns here as usual. Without this
  // check the inserts would run against a database that may not be ready.
  if (IsSkipped() || HasFatalFailure()) return;
  const std::vector<std::string> rows = {
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb, ConnId) VALUES(7, 0, 0, 'Фидер 7', '0700', 1)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, Calc) VALUES(60, 0, 'Ток A', 1, 7, 12, 0, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, Calc) VALUES(61, 0, 'Ток B', 1, 7, 12, 0, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, Calc) VALUES(62, 0, 'Ток C', 1, 7, 12, 0, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, Calc) VALUES(63, 0, 'Напряжение', 1, 7, 13, 1, 1)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, Calc) VALUES(64, 0, 'Мощность', 1, 7, 14, 7, 2)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(40, 999, 'Папка \"Север\" №1 ''A''', 0, 7, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(41, 40, 'Энергия Север', 1, 7, 15)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(42, 40, 'Подпапка', 0, 7, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(43, 42, 'Энергия Юг', 1, 7, 16)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(44, 998, 'Сирота', 1, 7, 17)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(45, 45, 'Сам себе', 0, 7, 0)",
  };
  for (const std::string& sql : rows) Exec(cnf_, sql);
  // A chain deeper than any walk limit, whose top stands at the root.
  for (int id = 100; id <= 135; ++id) {
    Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES(" + std::to_string(id) + ", " +
                   std::to_string(id == 100 ? 0 : id - 1) + ", 'Уровень " + std::to_string(id - 99) + "', 0, 7)");
  }
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(136, 135, 'Глубокий', 1, 7, 18)");
  SetLogonPrompt(vgui::PrompterLogon, nullptr);
}

// GoogleTest calls this even when setup returned early, so clearing the prompter must also work
// when none was installed.
void TolmenDbTest::TearDown() {
  SetLogonPrompt(nullptr, nullptr);
  ComponentsDbTest::TearDown();
}

std::map<int, std::string> TolmenDbTest::Objects() {
  std::map<int, std::string> out;
  for (const auto& r : Query(cnf_, "SELECT ObjId, Parent, Name, ShortName, Type, DevId, MemInd, Calc, Period "
                                   "FROM TB_Objects")) {
    std::string text;
    // Column 0 is the map key, so the text starts at column 1. Calc comes before Period here, the
    // reverse of the inserts: row 64, with Period 7 and Calc 2, ends in "|2|7".
    for (size_t i = 1; i < r.size(); ++i) text += (i > 1 ? "|" : "") + r[i];
    out[std::stoi(r[0])] = text;
  }
  return out;
}

std::vector<int> TolmenDbTest::IdsNamed(const std::string& name) {
  std::vector<int> ids;
  for (const auto& r : Query(cnf_, "SELECT ObjId, Name FROM TB_Objects ORDER BY ObjId")) {
    // Names are compared here rather than in the SQL, so a name with quotes needs no escaping. The
    // ids come back in ascending order.
    if (r[1] == name) ids.push_back(std::stoi(r[0]));
  }
  return ids;
}

}  // namespace tolmen::testkit
