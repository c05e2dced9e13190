// Stop signals read from a signal descriptor in the event loop.
#include "components/app/termination.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>

#include "platform/os/stop_signals.h"

namespace vgui {

namespace {

std::atomic<bool> stop_requested{false};

}  // namespace

bool StopRequested() { return stop_requested.load(); }
void ForgetStopRequest() { stop_requested.store(false); }

void RequestStop(QCoreApplication&) {
  stop_requested.store(true);
  // Not quit(): that closes the windows first, and a window that asks whether to save its changes
  // would keep the program waiting for an answer. exit() ends every running loop, the modal
  // dialogs' as well as the main one.
  QCoreApplication::exit(0);
}

void QuitOnStopSignals(QCoreApplication& app) {
  const int fd = vos::StopSignalDescriptor();
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd, &app] {
    signalfd_siginfo info;
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    RequestStop(app);
  });
  QObject::connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });
}

}  // namespace vgui
