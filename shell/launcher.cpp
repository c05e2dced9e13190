// The launcher and its slot table (see launcher.h).
#include "shell/launcher.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <utility>

#include "components/data/unit_routines.h"
#include "components/instance/instance_channel.h"
#include "platform/os/process.h"

namespace stavlin {
namespace {

int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

Launcher::Launcher(QString data_path, QString own_folder)
    : data_path_(std::move(data_path)), own_folder_(std::move(own_folder)) {}

Launcher::~Launcher() {
  for (Slot& s : slots_) Clear(s);
}

void Launcher::Clear(Slot& slot) {
  if (slot.pidfd >= 0) ::close(slot.pidfd);
  slot = Slot{};
}

QString Launcher::Resolve(const QString& program) const {
  return vgui::ProgramFile(program, data_path_, own_folder_);
}

pid_t Launcher::SlotPid(int slot) const { return slot >= 0 && slot < kSlots ? slots_[slot].pid : 0; }

Launcher::Outcome Launcher::UseProg(const QString& program, const QString& window_class, int slot) {
  (void)window_class;  // the running copy is found by its program's channel
  if (slot < 0 || slot >= kSlots) return {Result::kFailed, QStringLiteral("Неверный номер запуска %1").arg(slot)};
  Slot& s = slots_[slot];
  QString failed_look;
  if (s.pidfd >= 0) {
    pollfd p{s.pidfd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) {
      failed_look = QStringLiteral("Ошибка функции GetExitCodeProcess");
      Clear(s);
    } else if (r == 0) {
      // Still running: bring it to the front.
      return {vgui::InstanceChannel::Raise(s.name, raise_wait_ms) ? Result::kRaised : Result::kRunning, QString()};
    } else {
      Clear(s);  // it has ended
    }
  }

  if (std::optional<QString> missing = vgui::ProgramMissing(program, data_path_, own_folder_)) {
    return {Result::kFailed, failed_look.isEmpty() ? *missing : failed_look + QLatin1Char('\n') + *missing};
  }
  QString file = Resolve(program);
  pid_t pid = vos::SpawnProgram({file.toStdString()}, -1);
  if (pid < 0) {
    QString text = QStringLiteral("Программа %1 не запущена: %2").arg(file, SystemText(static_cast<int>(-pid)));
    return {Result::kFailed, failed_look.isEmpty() ? text : failed_look + QLatin1Char('\n') + text};
  }
  // Holding the process by a descriptor before anyone can reap it, the slot can never mistake
  // another process for it.
  s.pidfd = OpenPidFd(pid);
  s.pid = pid;
  s.name = QFileInfo(file).fileName();
  int status = 0;
  vos::PollProgram(pid, &status);  // a reaper collects it when it ends
  return {Result::kStarted, failed_look};
}

}  // namespace stavlin
