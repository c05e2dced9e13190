// The window thread over a signalfd, the window's control messages and the status text.
#include "host/life/host_window.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "host/life/host.h"
#include "host/links/vconn.h"
#include "host/tasks/zulque.h"
#include "platform/core/volmora.h"
#include "platform/os/thread_name.h"

using namespace vcommon;

namespace vhost {

namespace {

// Turns three signals into control calls on one thread of its own, and builds the status text.
// BlockWindowSignals has to come first; StartWindowThread then opens a signalfd and an eventfd,
// and mainDialog polls both. CloseWindowThread wakes it through the eventfd, and JoinWindowThread
// waits for its end. Apart from that, StatusWindowText fetches the core's record through
// VolmoraEnumProc2, which refreshes the version globals on the way.
std::thread g_window;
int g_close_fd = -1;

// The one set serves both the blocked mask and the signalfd. A signal read here but left unblocked
// would take its default action, which for these three ends the process.
sigset_t WindowSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGUSR2);
  sigaddset(&set, SIGHUP);
  return set;
}

void mainDialog(int signal_fd, int close_fd) {
  vos::NameThisThread("HostSignals");
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {close_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before the signals, so a close request wins over a signal that is ready in the
    // same wake-up.
    if (fds[1].revents != 0) break;  // WM_CLOSE
    signalfd_siginfo info{};
    if ((fds[0].revents & POLLIN) == 0 ||
        ::read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
      continue;
    }
    if (info.ssi_signo == SIGQUIT) {
      // The loop goes on after a shutdown or restart request; only the eventfd or a poll error
      // ends the thread.
      WndProc(KX_SHUTDOWN);
    } else if (info.ssi_signo == SIGUSR2) {
      WndProc(KX_RESTART);
    } else if (info.ssi_signo == SIGHUP) {
      DebugMsg("mainDialog(): Refresh (signal from process %u)", info.ssi_pid);
      RefreshCash(0);
    }
  }
  ::close(signal_fd);
}

}  // namespace

void BlockWindowSignals() {
  sigset_t set = WindowSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Once the thread runs, it owns signal_fd and closes it on exit; on failure it is closed here.
// g_close_fd is left to JoinWindowThread in either case.
int StartWindowThread() {
  sigset_t set = WindowSignals();
  int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  g_close_fd = eventfd(0, EFD_CLOEXEC);
  if (signal_fd < 0 || g_close_fd < 0) {
    DebugMsg("StartWindowThread(): signalfd/eventfd errno %d", errno);
    if (signal_fd >= 0) ::close(signal_fd);
    return 0;
  }
  try {
    g_window = std::thread(mainDialog, signal_fd, g_close_fd);
  } catch (const std::exception& e) {
    DebugMsg("StartWindowThread(): %s", e.what());
    ::close(signal_fd);
    return 0;
  }
  return 1;
}

void CloseWindowThread() {
  if (g_close_fd < 0) return;
  uint64_t one = 1;
  // Nothing reads the eventfd, so it stays readable: the request is not lost if the thread is busy
  // with a signal or has not reached poll yet.
  ssize_t n = ::write(g_close_fd, &one, sizeof one);
  (void)n;
}

void JoinWindowThread() {
  // Join before closing, because the thread polls this descriptor until it ends.
  if (g_window.joinable()) g_window.join();
  if (g_close_fd >= 0) ::close(g_close_fd);
  g_close_fd = -1;
}

int WndProc(uint32_t message) {
  switch (message) {
    case KX_SHUTDOWN:
      FormatLog(7, "@1WndProc(KX_SHUTDOWN)");
      ShutdownProg(0);
      return 1;
    case KX_RESTART:
      FormatLog(7, "@1WndProc(KX_RESTART)");
      // A restart is the same stop as KX_SHUTDOWN, with ReStartZUL called ahead of it.
      ReStartZUL();
      ShutdownProg(0);
      return 1;
    default: return 0;
  }
}

int VolmoraEnumProc2(const char* record, void* context) {
  if (context != nullptr)
    std::snprintf(static_cast<char*>(context), kStatusTitleSize, "%s", record);
  char text[1024];
  std::snprintf(text, sizeof text, "%s", record);
  keyval items[32];
  Syntax(text, items);
  // A key missing from the record leaves its global at the previous value.
  if (const char* v = GetPar(items, "NPROC")) NProc = std::atoi(v);
  if (const char* v = GetPar(items, "VERSHI")) VersHi = std::atoi(v);
  if (const char* v = GetPar(items, "VERSLO")) VersLo = std::atoi(v);
  return 0;
}

std::string StatusWindowText() {
  char title[kStatusTitleSize];
  // The fallback title, kept when the enumeration delivers no record.
  std::snprintf(title, sizeof title, "%s", ClassSRI);
  VolmoraEnum(VolmoraEnumProc2, 2, title);
  // The connection count is read without the list's lock, as the status window did.
  int threads = CCB != nullptr ? CCB->connections : 0;
  return std::string(title) + " Threads " + std::to_string(threads);
}

}  // namespace vhost
