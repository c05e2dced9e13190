// Stop signals read from a signal descriptor in the event loop.
#include "components/app/termination.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/os/stop_signals.h"

namespace vgui {

void QuitOnStopSignals(QCoreApplication& app) {
  const int fd = vos::StopSignalDescriptor();
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd, &app] {
    signalfd_siginfo info;
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    app.quit();
  });
  QObject::connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });
}

}  // namespace vgui
