// The fuzz targets' installation (see fuzz_home.h).
#include "tests/support/fuzz_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/core/volmora.h"
#include "tests/support/installation_settings.h"

namespace testing_support {
namespace {

// Allocated and not freed, so that the name is still there when the exit handler runs.
std::string* g_home = nullptr;

void RemoveHome() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // an exit handler would terminate the process.
  if (g_home != nullptr) std::filesystem::remove_all(*g_home, ec);
}

std::string MakeInstallation() {
  // Comes before the databases are opened, because it creates the key store and sets VOLMORA_HOME.
  const std::string folder = MakeFuzzHome();
  int code = 0;
  const int cnf = ODBC_Open("VolmoraCNF", &code);
  // No row is written through this connection; opening it makes an unusable archive database trap
  // here and not in the middle of a fuzz run.
  const int data = ODBC_Open("Volmora", &code);
  if (cnf == 0 || data == 0) __builtin_trap();
  const uint32_t today = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, 0);
  const std::string rows[] = {
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb) VALUES(1, 0, 0, 'Счётчик 1', '0812345')",
      "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb) VALUES(2, 0, 0, 'Счётчик 2', '0812346')",
      "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'кВт*ч')",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type) VALUES(1, 0, 'Подстанция', 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type) VALUES(2, 1, 'Ввод/1', 0)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, DimId, Period) "
      "VALUES(10, 2, 'A+', 1, 1, 10, 1, 1800)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(11, 1, 'Ток', 1, 1, 11)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(12, 2, 'P', 3, 2, 3, 1800)",
      "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, Calc) VALUES(40, 0, 'Выбор', 1, 4)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(40, 1, 11, 0)",
      "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(40, 2, 12, " + std::to_string(today) + ")",
  };
  for (const auto& sql : rows) {
    // A result of 0 counts as failure, so a target does not start with half a configuration.
    if (ODBC_Execute(cnf, sql.c_str()) == 0) __builtin_trap();
  }
  ODBC_Close(cnf);
  ODBC_Close(data);
  return folder;
}

}  // namespace

// A second call would overwrite g_home, and only the later folder would be removed at exit.
std::string MakeFuzzHome() {
  // In memory where there is such a folder: documents are saved with fsync, which a disk would
  // make the slowest part of every run.
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                      : std::filesystem::temp_directory_path();
  std::string folder = (base / "volmora-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X's in the string itself, so from here on folder holds the real name.
  if (mkdtemp(folder.data()) == nullptr || !MakeInstallationSettings(folder)) __builtin_trap();
  setenv("VOLMORA_HOME", folder.c_str(), 1);
  g_home = new std::string(folder);
  std::atexit(RemoveHome);
  return folder;
}

const std::string& FuzzInstallation() {
  // Initialised once, even with several threads calling. RemoveHome is registered during this
  // initialisation, so it runs after home is destroyed, which is why it reads g_home instead.
  static const std::string home = MakeInstallation();
  return home;
}

void WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // With a size of 0 the comparison still holds and the result is an empty file.
  if (f == nullptr || std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
}

}  // namespace testing_support
