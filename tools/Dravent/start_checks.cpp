// The start checks of the agent and the start of the host service.
#include "tools/Dravent/start_checks.h"

#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <string>

#include "components/app/prompter.h"
#include "platform/core/volmora.h"

namespace dravent {
namespace {

using vgui::Prompter;

int Refuse(const QString& text, int code) {
  vgui::CurrentPrompter().Message(QString::fromUtf8(kBoxTitle), text, Prompter::Icon::kWarning);
  return code;
}

// A small window with a text while the service starts.
class StatusMessage {
 public:
  explicit StatusMessage(const QString& text) : label_(text) {
    label_.setWindowTitle(QStringLiteral("VolmoraAgent"));
    label_.setWindowFlag(Qt::WindowStaysOnTopHint);
    label_.setMargin(16);
    label_.show();
    QApplication::processEvents();
  }

 private:
  QLabel label_;
};

}  // namespace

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
    StatusMessage message(QStringLiteral("Запуск сервиса.."));
    service.ServiceStart(true);  // a failed start shows in the tray's state
  }
  return std::nullopt;
}

}  // namespace dravent
