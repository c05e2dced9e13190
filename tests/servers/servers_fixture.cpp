// The data servers' shared test configuration, library registration and archive writer.
#include "tests/servers/servers_fixture.h"

#include <cstdio>
#include <ctime>

#include "platform/com/activation.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"

namespace servertest {

// Fills the configuration database with the rows behind the ids in servers_fixture.h; the header's
// notes on parents, types and units repeat these values, so change both together.
void ServersDbTest::SetUp() {
  DbTest::SetUp();
  // GTEST_SKIP and a fatal assertion leave only the base SetUp, not this one. Without this check
  // the rows would still be sent after the base had given up.
  if (IsSkipped() || HasFatalFailure()) return;
  cnf_ = Open("VolmoraCNF");
  // Becomes the DT of the selector's second dependency, so the change from element 11 to element
  // 12 moves with the day of the run.
  const uint32_t today = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, 0);
  const std::string rows[] = {
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb) VALUES(1, 0, 0, 'Счётчик 1', '0812345')",
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb) VALUES(2, 0, 0, 'Счётчик 2', '0812346')",
      "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'кВт*ч')",
      "INSERT INTO TB_Dim(DimId, Name) VALUES(2, 'А')",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type) VALUES(1, 0, 'Подстанция', 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type) VALUES(2, 1, 'Ввод/1', 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, DimId, Period) "
      "VALUES(10, 2, 'A+', 1, 1, 10, 1, 1800)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, DimId, Period) "
      "VALUES(11, 1, 'Ток \"фаза\"', 1, 1, 11, 2, 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(12, 2, 'P', 3, 2, 3)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(13, 99, 'Выключатель', 2, 2, 4)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(14, 0, 'Ключ', 4, 2, 5)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, Calc) VALUES(40, 0, 'Выбор', 1, 4)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(40, 1, 11, 0)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(40, 2, 12, " + std::to_string(today) + ")",
  };
  for (const auto& sql : rows) Exec(cnf_, sql);
}

std::string LibraryPath(const std::string& file_name) { return std::string(VOLMORA_SERVERS_LIB) + "/" + file_name; }

// An error text is recorded as a non-fatal failure, so the caller still gets the result to
// compare.
vauto::HRESULT RegisterLibrary(const std::string& file_name, bool unregister) {
  std::string error;
  vauto::HRESULT hr = vauto::RegisterServerLibrary(LibraryPath(file_name), unregister, &error);
  EXPECT_TRUE(error.empty()) << error;
  return hr;
}

vauto::HRESULT CanUnloadNow(const std::string& file_name) {
  auto entry = reinterpret_cast<vauto::DllCanUnloadNowProc>(
      vauto::ServerLibraryEntry(vauto::LoadServerLibrary(LibraryPath(file_name)), "DllCanUnloadNow"));
  // A missing entry point gives E_FAIL, which a test can tell from both S_OK and S_FALSE.
  return entry ? entry() : vauto::E_FAIL;
}

// The peer gets three arguments per value: oid, mark, value. Two values therefore make seven
// entries in argv, the program's path included.
void WriteFromAnotherProcess(const std::vector<ArchiveValue>& values) {
  std::vector<std::string> argv = {VOLMORA_ARCHIVE_PEER};
  for (const auto& v : values) {
    argv.push_back(std::to_string(v.oid));
    argv.push_back(std::to_string(v.mark));
    char value[32];
    // Seventeen significant digits bring a double back unchanged, where std::to_string would keep
    // six decimals: 0.1 is passed as 0.10000000000000001.
    std::snprintf(value, sizeof value, "%.17g", v.value);
    argv.push_back(value);
  }
  testing_support::RunResult r = testing_support::RunProgram(argv);
  // A fatal assertion ends only this function, so a test that must stop here has to check
  // HasFatalFailure itself.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace servertest
