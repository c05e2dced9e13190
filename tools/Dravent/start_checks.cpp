// The start checks of the agent and the start of the host service.
#include "tools/Dravent/start_checks.h"

#include <QEventLoop>
#include <cstdio>
#include <string>
#include <thread>

#include "components/app/prompter.h"
#include "platform/core/volmora.h"

namespace dravent {
namespace {

using vgui::Prompter;

int Refuse(const QString& text, int code) {
  vgui::CurrentPrompter().Message(QString::fromUtf8(kBoxTitle), text, Prompter::Icon::kWarning);
  return code;
}

}  // namespace

StatusWindow::StatusWindow(const QString& text) : QLabel(text) {
  setWindowTitle(QStringLiteral("VolmoraAgent"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setMargin(16);
}

void StatusWindow::RunWhileShown(const std::function<void()>& work) {
  show();
  QEventLoop loop;
  std::thread worker([&] {
    work();
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  hide();
}

void StatusWindow::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  ++paints_;
}

std::optional<int> CheckStart(HostService& service, vos::RunLock& agent_lock, bool may_control) {
  std::string text;
  int state = service.ServiceState(&text);
  if (!service.ManagerReached()) {
    // The agent stays up: its menu shows the state as unknown.
    char line[256];
    std::snprintf(line, sizeof line, "VolmoraAgent: Ошибка %d подключения к Диспетчеру Служб Windows",
                  service.LastError());
    Log(7, line);
  }
  // The host's lock held: the host runs (as the service or as a program).
  if (state != 4 && vos::RunLockHeld(kHostLockName) == 1) {
    return Refuse(QStringLiteral("Работает серверное приложение VolmoraHost!\n\r"
                                 "Остатовите VolmoraHost и повторно запустите VolmoraAgent"),
                  0);
  }
  int taken = agent_lock.Lock();
  if (taken < 0) {
    return Refuse(QStringLiteral("CreateMutex('%1'): error %2").arg(QString::fromUtf8(kAgentLockName)).arg(-taken), 0);
  }
  if (taken == 0) return Refuse(QStringLiteral("Приложение уже запущено, возможно другим пользователем"), kExitRefused);
  if (state != 4) {
    if (!may_control) {
      agent_lock.Unlock();
      return Refuse(QStringLiteral("Невозможно запустить службу (нет права доступа)"), kExitRefused);
    }
    StatusWindow window(QStringLiteral("Запуск сервиса.."));
    window.RunWhileShown([&] { service.ServiceStart(true); });  // a failed start shows in the tray's state
  }
  return std::nullopt;
}

}  // namespace dravent
