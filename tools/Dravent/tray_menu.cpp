// The agent's menu items by state and its commands.
#include "tools/Dravent/tray_menu.h"

#include <QMenu>

#include "components/app/prompter.h"
#include "platform/core/volmora.h"
#include "tools/Dravent/start_checks.h"

namespace dravent {

// Turns the host service's state into a list of menu items and carries out the command of a chosen
// one. AgentCommands::Items asks the service and hands number and text to TrayMenuItems, FillMenu
// builds Qt actions from such a list, and each action passes its command number to a callback. The
// list is a snapshot: a changed state shows only after it is built again.
std::vector<MenuItem> TrayMenuItems(int state, const std::string& state_text) {
  std::vector<MenuItem> items;
  items.push_back({QStringLiteral("Состояние: %1").arg(QString::fromStdString(state_text)), 0, false});
  items.push_back({});
  items.push_back({QStringLiteral("&Refresh"), kCommandRefresh, false});
  items.push_back({});
  if (state == 1) items.push_back({QStringLiteral("&Start service"), kCommandStart, true});
  if (state == 4) items.push_back({QStringLiteral("&Stop service and Exit"), kCommandStop, true});
  items.push_back({});
  items.push_back({QStringLiteral("&Exit VolmoraAgent"), kCommandExit, true});
  return items;
}

void FillMenu(QMenu* menu, const std::vector<MenuItem>& items, const std::function<void(int)>& run) {
  menu->clear();
  for (const MenuItem& item : items) {
    if (item.text.isEmpty()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(item.text);
    action->setEnabled(item.enabled);
    // Copied, as the lambda outlives the loop; run is captured by value for the same reason. With
    // menu as context the connection ends with the menu.
    int command = item.command;
    QObject::connect(action, &QAction::triggered, menu, [run, command] { run(command); });
  }
}

std::vector<MenuItem> AgentCommands::Items() {
  std::string text;
  int state = service_.ServiceState(&text);
  return TrayMenuItems(state, text);
}

QString AgentCommands::Tip() {
  std::string text;
  service_.ServiceState(&text);
  return QString::fromStdString(text);
}

void AgentCommands::Run(int command) {
  switch (command) {
    case kCommandExit:
      quit_();
      break;
    case kCommandStart:
      service_.ServiceStart();
      break;
    case kCommandStop:
      // The agent quits only on error 0; with another result it stays, so the operator can try
      // again.
      if (int error = service_.ServiceStop(); error != 0) {
        vgui::CurrentPrompter().Message(QString::fromUtf8(kBoxTitle), QStringLiteral("ServiceStop(): ошибка %1").arg(error),
                                        vgui::Prompter::Icon::kWarning);
      } else {
        quit_();
      }
      break;
    default:
      break;
  }
}

void AgentCommands::Refresh() { RefreshCash(5); }

}  // namespace dravent
