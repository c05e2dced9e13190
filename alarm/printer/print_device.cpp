// The printer's device file and the files of printed and unprinted pages.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alarm/manager/alarm_manager.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"
#include "alarm/printer/printer.h"

using namespace vcommon;

namespace printer {

// Turns a port name into a device file, writes a page to that device against a time limit, and
// appends pages to log files. RawDataToLPT resolves the port through DevicePath and opens the
// device anew for each call, so a changed setting counts from the next page. PrintLog likewise
// opens its file per call. No state is kept between calls, and both writers answer 1 only when the
// whole page was written.
std::string DevicePath(const std::string& port) {
  char value[256] = "";
  const std::string setting = "Printer." + port;
  if (RgGet(setting.c_str(), value, sizeof value) == 1 && value[0] != '\0') return value;
  if (!port.empty() && port[0] == '/') return port;
  if (port.size() > 3 && port.compare(0, 3, "LPT") == 0) {
    // LPT3 gives n = 3 and /dev/usb/lp2. LPT0 and LPTX both give 0 and fall through to /dev/LPT0
    // and /dev/LPTX.
    const int n = std::atoi(port.c_str() + 3);
    if (n >= 1) return "/dev/usb/lp" + std::to_string(n - 1);
  }
  return "/dev/" + port;
}

int RawDataToLPT(const std::string& port, const std::string& bytes, int limit_ms) {
  const std::string device = DevicePath(port);
  // Non-blocking: a FIFO without a reader refuses at once, a stalled printer is waited for by
  // poll within the limit.
  const int fd = ::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    DebugMsg("PrintTsk(%s): - error %d", port.c_str(), errno);
    return 0;
  }
  const uint32_t start = TickCount();
  size_t done = 0;
  int result = 1;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      DebugMsg("PrintTsk(%s): - error %d", port.c_str(), errno);
      result = 0;
      break;
    }
    // Time counts from the open, not from the last progress: 1000 ms into a limit of 3000, poll
    // may wait 2000 ms more. The check below also keeps poll's timeout above zero, since a
    // negative one would wait without end.
    const uint32_t spent = CheckTick(start);
    if (spent >= static_cast<uint32_t>(limit_ms)) {
      result = 0;  // timed out: the printer is busy or off line
      break;
    }
    struct pollfd p {fd, POLLOUT, 0};
    // A poll that times out or is interrupted goes round again: the write is retried, and the
    // limit check ends the loop.
    const int r = ::poll(&p, 1, limit_ms - static_cast<int>(spent));
    if (r < 0 && errno != EINTR) {
      DebugMsg("PrintTsk(%s): - error %d", port.c_str(), errno);
      result = 0;
      break;
    }
  }
  ::close(fd);
  return result;
}

int PrintLog(bool unprinted, const std::string& bytes, uint32_t time) {
  const std::string folder = alarms::LogsFolder();
  std::string name = "UNPRINT.LOG";
  if (!unprinted) {
    char month[kFormatTimeSize];
    // The month comes from the message's time, so a page printed late still lands in its own
    // month's file.
    FormatTime(month, "PR%Y%m.LOG", time);
    name = month;
  }
  vos::MakeFolders(folder);
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, vos::kDataFileMode);
  if (fd < 0) {
    DebugMsg("Can't open '%s'", path.c_str());
    return 0;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == bytes.size() ? 1 : 0;
}

}  // namespace printer
