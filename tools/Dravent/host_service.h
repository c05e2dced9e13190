// The host service as the service manager (systemd) sees it: its state among the seven states of
// a service, its start and its stop, through systemctl run with an argument vector (the host's
// service control, appbase/service_control/service_control.h). And whether this user may start
// and stop it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dravent {

inline constexpr char kServiceName[] = "VolmoraHost";

// "Сервис VolmoraHost <state word>" ("???" for a state outside 1..7).
std::string StateText(int state);

class HostService {
 public:
  // The state (1 stopped .. 7 paused), or -1 when it cannot be read: `text` gets the state text
  // or "OpenService(): ошибка %d" / "QueryServiceStatus(): ошибка %d".
  int ServiceState(std::string* text);
  // 0, or the error number. `wait`: returns once the start job has ended (within the
  // controller's time limit) instead of at once.
  int ServiceStart(bool wait = false);
  // Logs the stop, asks for it: 0, or the error number.
  int ServiceStop();
  // False when the last call could not reach the service manager at all.
  bool ManagerReached() const { return manager_reached_; }
  // The error number of the last failure.
  int LastError() const { return error_; }

 private:
  bool manager_reached_ = true;
  int error_ = 0;
};

// Who may start and stop the host service: root, or a member of the group that owns the
// installation folder (the package lets that group manage the unit).
bool MayControl(uid_t euid, const std::vector<gid_t>& groups, gid_t folder_group);
// The same for this process and its installation.
bool MayControlService();

}  // namespace dravent
