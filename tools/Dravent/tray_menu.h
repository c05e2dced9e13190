// The agent's menu: its items for a state of the host service, and what its commands do. The
// tray icon and the small window that stands in for it where the desktop has no tray show the
// same items (agent_window.h).
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "tools/Dravent/host_service.h"

class QMenu;

namespace dravent {

// Commands of the menu.
inline constexpr int kCommandExit = 2;
inline constexpr int kCommandRefresh = 5;
inline constexpr int kCommandStart = 10;
inline constexpr int kCommandStop = 11;

struct MenuItem {
  QString text;      // empty: a separator
  int command = 0;   // 0: no command (the state line, a separator)
  bool enabled = false;
};

// The items for the state (and its text): the state line, "&Refresh" (disabled), "&Start
// service" when stopped or "&Stop service and Exit" when running, "&Exit VolmoraAgent".
std::vector<MenuItem> TrayMenuItems(int state, const std::string& state_text);

// Fills `menu` with the items; a chosen command goes to `run`.
void FillMenu(QMenu* menu, const std::vector<MenuItem>& items, const std::function<void(int)>& run);

// What the commands do. `quit` ends the agent (its normal end).
class AgentCommands {
 public:
  AgentCommands(HostService& service, std::function<void()> quit) : service_(service), quit_(std::move(quit)) {}
  // The items for the service's state now.
  std::vector<MenuItem> Items();
  // 2 ends the agent; 10 starts the service (its result shows in the state); 11 stops it and
  // ends the agent, or tells the error in a box and stays.
  void Run(int command);
  // A double click: the core's configuration cache of every program is reloaded.
  void Refresh();
  // The tip of the tray icon: the state text.
  QString Tip();

 private:
  HostService& service_;
  std::function<void()> quit_;
};

}  // namespace dravent
