// Inside the core: what a modem's port is for the allocation (its number and lock name), the
// modems a modem list stands for, and the files in the run folder that record a port's last use
// and that someone waits for it. Shared by the modem cache, the allocation and the link strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/volmora.h"

namespace vcore {

// The kind of line a modem is reached by in this system.
enum class PortKind { kNone, kSerial, kTcp };
PortKind KindOf(const ModemRecord& modem);

// The port number and the lock name ("port_COM3", "port_MODEM12") of a modem; false when the
// modem has no port this system can open.
bool PortOf(const ModemRecord& modem, int* port, std::string* lock_name);

// The modems a modem list stands for: the modem itself, or a pool's members ("@id1[,idN]" in
// its InitStr) from the cache in their order; pools inside a pool are left out.
std::vector<ModemRecord> PortCandidates(const ModemRecord& modems);

// The mark of a port's last allocation or release (its lock file's modification time); 0 when
// the port was never allocated.
uint32_t PortLastUse(const std::string& lock_name);
// The file whose modification marks that an allocation found the port held.
std::string PortWantPath(const std::string& lock_name);

}  // namespace vcore
