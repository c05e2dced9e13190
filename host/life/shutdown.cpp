// The common start of every stop of the host, the restart request and the stop log.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/life/host.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/file_io.h"

using namespace vcommon;

namespace vhost {

std::atomic<int> RestartedPID{0};
std::atomic<int> fRestarted{0};
std::atomic<int> WhenShutdown{-1};
std::atomic<uint32_t> tmPrintThrLog{0};

void RefreshProg() { RefreshCash(0); }

void PrintThrLog() {
  uint32_t expected = 0;
  tmPrintThrLog.compare_exchange_strong(expected, static_cast<uint32_t>(time(nullptr)));
  char stamp[kFormatTimeSize];
  FormatTime(stamp, "%Y_%m_%d-%H_%M", static_cast<time_t>(tmPrintThrLog.load()));
  char name[512];
  std::snprintf(name, sizeof name, "%s/Logs/VolmoraHost_stop_%s.log", VolmoraPath, stamp);
  vos::MakeFolders(std::string(VolmoraPath) + "/Logs");
  ::unlink(name);
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, vos::kDataFileMode);
  if (fd < 0) {
    FormatLog(7, "@1PrintThrLog(%s) error %d", name, errno);
    return;
  }
  ::lseek(fd, 0, SEEK_END);
  ThrPrintLog(fd);
  ::fsync(fd);  // written through before the stop goes on
  ::close(fd);
}

void ShutdownProg(int) {
  if (const int severity = WhenShutdown.load(); severity >= 0) {
    FormatLog(7, "@%d start SHUTDOWN", severity);
  } else {
    Log(7, "start SHUTDOWN");
  }
  PrintThrLog();
  TaskTerminate(nullptr);
  RefreshCash(1);
  ppIsRunning.load()->store(0);
  SignalHostStop();
  TerminateProg(RestartedPID, 0);
}

int ReStartZUL() {
  FormatLog(7, "VolmoraHost RESTART (HostState=%d)", HostState.load());
  // The service manager is the one to start the host again (after it ends with kExitRestart):
  // a copy started here would meet the single-instance lock still held and end at once.
  fRestarted = 1;
  return 1;
}

uint16_t BitTst(const unsigned char* bytes, int n) {
  return static_cast<uint16_t>(bytes[n / 8] & (0x80 >> (n % 8)));
}

void BitSet(unsigned char* bytes, int n) {
  bytes[n / 8] |= static_cast<unsigned char>(0x80 >> (n % 8));
}

void BitClr(unsigned char* bytes, int n) {
  bytes[n / 8] &= static_cast<unsigned char>(~(0x80 >> (n % 8)));
}

}  // namespace vhost
