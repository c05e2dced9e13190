// The agent's start: the service manager reached, the host not running as a plain program, one
// agent per installation (its lock held for the life of the process), and the host service
// started when it does not run. Refusals are told in a box and end the agent with their code.
#pragma once

#include <QLabel>
#include <atomic>
#include <functional>
#include <optional>

#include "platform/os/run_lock.h"
#include "tools/Dravent/host_service.h"

namespace dravent {

// The small window with a text ("Запуск сервиса..") while the agent waits for the service.
class StatusWindow : public QLabel {
 public:
  explicit StatusWindow(const QString& text);
  // Shows the window and runs `work` on a thread of its own; the window's events are handled
  // meanwhile, so that it is painted (and painted again when uncovered) for the whole wait.
  // Returns once `work` has returned, the window hidden.
  void RunWhileShown(const std::function<void()>& work);
  // How often the window has been painted (any thread may ask).
  int Paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::atomic<int> paints_{0};
};

inline constexpr char kBoxTitle[] = "VolmoraAgent - клиентская часть службы";
inline constexpr char kHostLockName[] = "VolmoraHostMutex";
inline constexpr char kAgentLockName[] = "VolmoraAgentMutex";
inline constexpr int kExitRefused = 170;  // another agent runs, or the service may not be started

// Runs the checks: nothing when the agent goes on (holding `agent_lock`), else its exit code (0
// or 170) after the box. `may_control`: this user may start the service.
std::optional<int> CheckStart(HostService& service, vos::RunLock& agent_lock, bool may_control);

}  // namespace dravent
