// The tray icon of the agent and the window that stands in for it.
#include "tools/Dravent/agent_window.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace dravent {
namespace {

// Turns the items that AgentCommands gives for the service's state into a tray menu or into a
// column of labels and buttons. AddToTray takes the tray icon where the desktop has a tray, else
// the window. Both ask commands_ for the items anew, the menu just before it opens, the window
// when it becomes active and after a button's command, and both hand the chosen command number
// back to commands_.Run.
QIcon AgentIcon() { return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon); }

void ClearLayout(QLayout* layout) {
  // takeAt only detaches the item from the layout; its widget would stay on the window as a child,
  // so it is deleted as well.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

AgentWindow::AgentWindow(AgentCommands& commands) : commands_(commands), items_(new QVBoxLayout(this)) {
  setWindowTitle(QStringLiteral("VolmoraAgent"));
  setWindowIcon(AgentIcon());
  Rebuild();
}

void AgentWindow::Rebuild() {
  ClearLayout(items_);
  for (const MenuItem& item : commands_.Items()) {
    // An empty text is a separator and command 0 is plain text, such as the state line; a disabled
    // command, such as 5 for "&Refresh", still becomes a button, greyed out.
    if (item.text.isEmpty()) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      items_->addWidget(line);
    } else if (item.command == 0) {
      items_->addWidget(new QLabel(item.text, this));
    } else {
      auto* button = new QPushButton(item.text, this);
      button->setEnabled(item.enabled);
      // Copied, since the click comes long after the loop's reference `item` has ended.
      int command = item.command;
      connect(button, &QPushButton::clicked, this, [this, command] {
        commands_.Run(command);
        // Not from within the button's own signal: the rebuild deletes the button.
        QMetaObject::invokeMethod(this, &AgentWindow::Rebuild, Qt::QueuedConnection);
      });
      items_->addWidget(button);
    }
  }
}

void AgentWindow::changeEvent(QEvent* event) {
  // The event comes on losing the activation too; only gaining it rebuilds.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Rebuild();
  QWidget::changeEvent(event);
}

void AgentWindow::closeEvent(QCloseEvent* event) {
  // main turns quitOnLastWindowClosed off, so without this call the event loop would run on with
  // no window.
  QApplication::exit(0);
  QWidget::closeEvent(event);
}

void AgentWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  commands_.Refresh();
  QWidget::mouseDoubleClickEvent(event);
}

TrayAgent::TrayAgent(AgentCommands& commands) : commands_(commands), menu_(std::make_unique<QMenu>()) {}

// Defined here because the header only declares QMenu, and unique_ptr needs the whole type to
// delete it.
TrayAgent::~TrayAgent() = default;

QMenu* TrayAgent::DisplayTrayMenu() {
  FillMenu(menu_.get(), commands_.Items(), [this](int command) { commands_.Run(command); });
  return menu_.get();
}

void TrayAgent::AddToTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!window_) window_ = std::make_unique<AgentWindow>(commands_);
    window_->show();
    return;
  }
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>(AgentIcon());
    // The icon does not take ownership of the menu; menu_ is declared before icon_ and so is
    // destroyed after it.
    icon_->setContextMenu(menu_.get());
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { DisplayTrayMenu(); });
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::DoubleClick) commands_.Refresh();
                     });
  }
  icon_->setToolTip(commands_.Tip());
  icon_->show();
}

}  // namespace dravent
