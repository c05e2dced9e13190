// What the fuzz targets that need an installation share (no GoogleTest here): a throw-away
// installation on the embedded SQLite database with a small configuration, made once per
// process and removed when the process ends, and files written from the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// Object ids of the configuration.
enum : uint32_t {
  kFuzzFolder = 1,    // "Подстанция"
  kFuzzInput = 2,     // "Ввод/1" below it
  kFuzzEnergy = 10,   // "A+" in the input, device 1 (serial 0812345), MemInd 10, period 1800
  kFuzzCurrent = 11,  // "Ток" in the station, device 1, MemInd 11
  kFuzzPower = 12,    // "P" in the input, device 2 (serial 0812346), MemInd 3, period 1800
  kFuzzSelector = 40, // computed from 11 until yesterday and from 12 since today
};

// Makes a throw-away installation folder (in /dev/shm where there is one) holding an empty key
// store, sets VOLMORA_HOME to it and removes it when the process ends; traps when it cannot be
// made. Called once per process (by FuzzInstallation, or by a target that builds its own
// installation).
std::string MakeFuzzHome();

// The installation's folder (VOLMORA_HOME, set on the first call, which makes it); traps when
// the installation cannot be made.
const std::string& FuzzInstallation();

// Writes `size` bytes to `path` (replacing it); traps when the file cannot be written.
void WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace testing_support
