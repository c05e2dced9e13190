// Bridge to the service manager (systemd): units written and removed in its unit folder, the
// status a running service reports, and control requests, which arrive as signals.
//
// A service installed here starts on request or at boot once enabled, runs under its own user
// with the usual hardening (only its installation folder writable, no privileges but binding low
// ports), is restarted by the manager after an abnormal end, and reports its start and stop
// through the notification socket. "Started by the service manager" means INVOCATION_ID is set in the
// environment, as systemd does; a test or script that supervises a service sets it too.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vos {

// $VOLMORA_UNIT_DIR, else /etc/systemd/system.
std::string UnitFolder();
std::string UnitFile(std::string_view service);
bool StartedByServiceManager();

struct UnitDescription {
  std::string name;         // the service name; the file is "<name>.service"
  std::string description;
  std::string program;      // full path of the program to run
  std::string home;         // the installation folder handed over as VOLMORA_HOME
  std::string user;         // the account it runs under (empty: the manager's default)
  std::string group;
  std::vector<std::string> dependencies;  // units (or services, without suffix) it requires
  int no_restart_exit = -1; // an exit status after which the manager must not restart it
};

// The unit text written by WriteUnit.
std::string UnitText(const UnitDescription& unit);

// Each returns 0 on success, else an errno value. The manager reloads its units afterwards when
// the unit folder is its own.
int WriteUnit(const UnitDescription& unit);
int RemoveUnit(std::string_view service);
// 1 when the unit exists, 0 when not, -errno when the unit folder cannot be read.
int UnitInstalled(std::string_view service);

// Sends a state text ("READY=1", "STOPPING=1", "STATUS=...") to the manager's notification
// socket; false when there is none or it cannot be reached.
bool NotifyServiceManager(std::string_view state);

// Control codes of the requests: stop, interrogate, and user codes from 128 on.
inline constexpr unsigned kControlStop = 1;
inline constexpr unsigned kControlInterrogate = 4;
inline constexpr unsigned kControlUserFirst = 128;

// Turns the manager's signals into control codes, handled one at a time on a thread of its own:
// SIGTERM and SIGINT are a stop, SIGUSR1 is user code 128, and SIGRTMIN+n is user code 128+n.
// Construct it before any other thread starts, so that every thread leaves those signals to it.
class ControlDispatcher {
 public:
  explicit ControlDispatcher(std::function<void(unsigned code)> handler);
  ~ControlDispatcher();
  ControlDispatcher(const ControlDispatcher&) = delete;
  ControlDispatcher& operator=(const ControlDispatcher&) = delete;

  // The signal that carries a control code (0 when none does).
  static int SignalFor(unsigned code);

 private:
  void Loop();
  std::function<void(unsigned)> handler_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace vos
