// Where the agent shows itself: the tray icon with its tip and menu, or, where the desktop has no
// tray, a small window with the same menu's items as buttons. A double click on either reloads
// the core's configuration cache.
#pragma once

#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

#include "tools/Dravent/tray_menu.h"

class QMenu;
class QVBoxLayout;

namespace dravent {

// The small window in place of the tray: the items of the menu for the state when it was last
// built (again each time it is activated and after each command).
class AgentWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AgentWindow(AgentCommands& commands);
  // Builds the items anew for the service's state now.
  void Rebuild();

 protected:
  void changeEvent(QEvent* event) override;
  // Closing the window ends the agent with 0, as the end of the desktop session does.
  void closeEvent(QCloseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  AgentCommands& commands_;
  QVBoxLayout* items_;
};

// The tray icon, or the window when there is no tray.
class TrayAgent {
 public:
  explicit TrayAgent(AgentCommands& commands);
  ~TrayAgent();
  // Adds the icon with the state text as its tip (or shows the window).
  void AddToTray();
  // The menu as the icon opens it, built for the state now.
  QMenu* DisplayTrayMenu();
  AgentWindow* Window() { return window_.get(); }

 private:
  AgentCommands& commands_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<AgentWindow> window_;
};

}  // namespace dravent
