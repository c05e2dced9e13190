// What a modem's port is for the allocation, and the marks its files keep in the run folder.
#include <sys/stat.h>

#include <cctype>

#include "platform/core/ports/port_locks.h"
#include "platform/os/installation.h"
#include "platform/os/run_lock.h"

using namespace vcommon;

namespace vcore {

namespace {

constexpr int kComMax = 256;         // the link strings' serial ports: COM1 .. COM256
constexpr size_t kPoolMembers = 64;  // members of one pool read at most

}  // namespace

PortKind KindOf(const ModemRecord& modem) {
  switch (modem.UsageType) {
    case 'N': case 'M': case 'G':
      return modem.Port >= 1 && modem.Port <= kComMax ? PortKind::kSerial : PortKind::kNone;
    case 'L':
      return modem.Port >= 1 && modem.Port <= 65535 && !modem.InitStr.empty() ? PortKind::kTcp
                                                                               : PortKind::kNone;
    default:  // remote access, telephony and UDP have no line here; a pool is not a port
      return PortKind::kNone;
  }
}

bool PortOf(const ModemRecord& modem, int* port, std::string* lock_name) {
  switch (KindOf(modem)) {
    case PortKind::kSerial:
      *port = modem.Port;
      *lock_name = "port_COM" + std::to_string(modem.Port);
      return true;
    case PortKind::kTcp:
      *port = modem.Port;
      *lock_name = "port_MODEM" + std::to_string(modem.ModId);
      return true;
    case PortKind::kNone:
      break;
  }
  return false;
}

std::vector<ModemRecord> PortCandidates(const ModemRecord& modems) {
  if (modems.UsageType != 'P') return {modems};
  std::vector<ModemRecord> members;
  const std::string& list = modems.InitStr;
  size_t i = 0;
  while (i < list.size() && members.size() < kPoolMembers) {
    if (!std::isdigit(static_cast<unsigned char>(list[i]))) {
      ++i;  // '@', ',' and blanks separate the ids
      continue;
    }
    long id = 0;
    while (i < list.size() && std::isdigit(static_cast<unsigned char>(list[i]))) {
      if (id < 100000000) id = id * 10 + (list[i] - '0');
      ++i;
    }
    if (id <= 0 || id >= 100000000) continue;
    std::optional<ModemRecord> m = SeekModem(static_cast<int>(id));
    if (m && m->UsageType != 'P') members.push_back(*m);
  }
  return members;
}

uint32_t PortLastUse(const std::string& lock_name) {
  struct stat st {};
  if (::stat(vos::RunLockPath(lock_name).c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_mtim.tv_sec);
}

std::string PortWantPath(const std::string& lock_name) {
  return vos::RunFolder() + "/" + lock_name + ".want";
}

}  // namespace vcore
