// The watched start of the report generator (see generator_start.h).
#include "shell/reports/generator_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace stavlin::reports {

namespace {

constexpr int kLookEveryMs = 500;  // where the system gives no descriptor for a child's end

// The exit status as the generator meant it: its result is an int, of which the status keeps
// the low byte (-10 arrives as 246).
int GeneratorCode(int status) {
  const int code = vos::ExitCodeOf(status);
  return code > 127 ? code - 256 : code;
}

// Hears the end of one child in the event loop and hands its code on; goes with it.
void Watch(pid_t pid, std::function<void(int)> ended) {
  QObject* owner = QCoreApplication::instance();
  // A child that another part of the program reaped (status -1) has no code to tell.
  auto finish = [ended](int status) {
    if (status != -1) ended(GeneratorCode(status));
  };
  const int fd = vos::ChildEndFd(pid);
  if (fd >= 0) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, pid, finish] {
      int status = -1;
      if (!vos::ReapIfEnded(pid, &status)) return;
      notifier->setEnabled(false);
      notifier->deleteLater();
      ::close(fd);
      finish(status);
    });
    return;
  }
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, finish] {
    int status = -1;
    if (!vos::ReapIfEnded(pid, &status)) return;
    timer->stop();
    timer->deleteLater();
    finish(status);
  });
  timer->start(kLookEveryMs);
}

}  // namespace

bool StartGenerator(const QString& program, const QStringList& args, QString* error,
                    std::function<void(int code)> ended) {
  std::vector<std::string> argv{program.toStdString()};
  for (const QString& a : args) argv.push_back(a.toStdString());
  // The generator writes no page here: its output goes nowhere.
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = vos::SpawnProgram(argv, null_out);
  if (null_out >= 0) ::close(null_out);
  if (pid < 0) {
    if (error != nullptr) *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(static_cast<int>(-pid)));
    return false;
  }
  if (ended && QCoreApplication::instance() != nullptr) {
    Watch(pid, std::move(ended));
  } else {
    int status = 0;
    vos::PollProgram(pid, &status);  // reaped now or by a thread of its own later
  }
  return true;
}

QString GeneratorEndMessage(int code, const QString& workbook) {
  if (code == kGeneratorProduced) return {};
  if (code == kGeneratorProducedWithErrors) {
    return QStringLiteral("Отчёт сформирован с ошибками:\n%1\nЯчейки ссылок, которые не удалось заполнить, показывают "
                          "причину. Подробности записаны в журнал Kalvor.")
        .arg(workbook);
  }
  return QStringLiteral("Ошибка генерации отчёта:\n%1\nKalvor завершился с кодом %2. Подробности записаны в журнал Kalvor.")
      .arg(workbook)
      .arg(code);
}

}  // namespace stavlin::reports
