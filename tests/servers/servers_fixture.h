// What the data servers' tests share: a configuration of two devices and their parameters (a
// folder tree, units, a selector whose first element served until yesterday), on both engines;
// the registration of a server library of the build in the test's installation; and values
// written into the archive by a second process, as a meter poll would write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/core/db/tests/db_fixture.h"

namespace servertest {

// Object ids of the configuration.
enum : uint32_t {
  kFolderStation = 1,   // "Подстанция"
  kFolderInput = 2,     // "Ввод/1" below it
  kEnergy = 10,         // "A+" in the input, device 1 (serial 0812345), MemInd 10, unit 1
  kCurrent = 11,        // "Ток \"фаза\"" in the station, device 1, MemInd 11, unit 2
  kPower = 12,          // "P" in the input, device 2 (serial 0812346), MemInd 3, type 3
  kSwitch = 13,         // "Выключатель", type 2, its parent names no row
  kKey = 14,            // "Ключ", type 4, at the top
  kSelector = 40,       // computed (Calc 4): element 11 until yesterday, element 12 from today
  kMissing = 777,       // no such parameter
};

class ServersDbTest : public dbtest::DbTest {
 protected:
  void SetUp() override;
  int Config() const { return cnf_; }

 private:
  int cnf_ = 0;
};

// The folder of the build's libraries, and a library's path in it.
std::string LibraryPath(const std::string& file_name);
// Registers (or unregisters) the library of the build in the test's installation: its result.
vauto::HRESULT RegisterLibrary(const std::string& file_name, bool unregister = false);

// The library's DllCanUnloadNow: S_OK when nothing uses it.
vauto::HRESULT CanUnloadNow(const std::string& file_name);

// An outer object of an aggregation: answers no interface itself and counts its references.
struct CountingOuter : vauto::IUnknown {
  vauto::HRESULT QueryInterface(const vauto::IID&, void** out) override {
    *out = nullptr;
    return vauto::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  int refs = 1;
};

struct ArchiveValue {
  uint32_t oid;
  uint32_t mark;
  double value;
};
// Writes the values into the archive of the installation through another process, which ends
// before this returns; fails the test when it does not end with 0.
void WriteFromAnotherProcess(const std::vector<ArchiveValue>& values);

}  // namespace servertest
