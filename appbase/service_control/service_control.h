// `serv`: a handle on one service of the system's service manager: the unit the remote access
// manager lends a modem to, the host's own unit for the tray agent. The service is a systemd unit (a dial-in pppd or similar) driven
// through a controller program with systemctl's commands ("show", "is-active", "start",
// "stop"), started with an argument vector, never through a shell, each with a time limit. The
// controller is the setting "RRAS.Controller" (default "systemctl"); tests name a stand-in.
//
// States as the rest of the host knows them: 1 stopped (inactive, failed), 2 start pending
// (activating), 3 stop pending (deactivating), 4 running (active, reloading).
#pragma once

#include <string>
#include <vector>

#include "platform/core/volmora.h"

namespace vapp {

inline constexpr int kServStopped = 1;
inline constexpr int kServStartPending = 2;
inline constexpr int kServStopPending = 3;
inline constexpr int kServRunning = 4;
inline constexpr int kServContinuePending = 5;
inline constexpr int kServPausePending = 6;
inline constexpr int kServPaused = 7;

class serv {
 public:
  serv() = default;
  serv(const serv&) = delete;
  serv& operator=(const serv&) = delete;

  // Keeps the name, forgets what was open before, and checks that the controller can be run
  // ("OpenSCManager() error %d": its start error or exit status) and knows the unit ("OpenService()
  // error %d": 2 for a unit that is not loaded, 22 for a name that is not a unit name). 1 or 0.
  int Open(const char* name);
  // The unit's state (above), 0 when it cannot be queried ("QueryServiceStatusEx() error %d").
  // Sets the state text and, with a status node, its value "Service" ("%s: %s") and state code.
  int Status();
  // Status, then unless stopped the stop request ("ControlService(SERVICE_CONTROL_STOP) error
  // %d"). 1 or 0.
  int Stop();
  // Status, then unless running the start request ("StartService() error %d"). 1 or 0.
  int Start();
  // Forgets the controller and the unit.
  void Close();

  MyRegNode node = 0;         // receives "Service" and the state code; none when 0
  int throw_flag = 1;         // 1: a failing operation throws its error text (vapp::Error)
  bool no_block = true;       // false: a start or stop waits (within the time limit) for its job
  int code = 0;               // the error number of the last failure (0 while there is none)
  char error[512] = "";       // the last error ("" while there is none)
  char state_text[512] = "";  // the text of the last queried state
  char name[256] = "";        // the unit given to Open
  int status = 0;             // the last queried state

 private:
  // Keeps the error text, throws it when the throw flag is on; returns 0.
  int Fail(const char* fmt, int number);
  // Runs the controller with `args`: its exit status, or a negative errno when it could not be
  // run or overran its time limit.
  int Control(const std::vector<std::string>& args, std::string* out);
  // The controller's arguments of a start or stop job ("start", "stop").
  std::vector<std::string> Job(const char* verb) const;

  std::string controller_;  // the "manager": empty until Open
  bool open_ = false;       // the "service": known to the controller
};

}  // namespace vapp
