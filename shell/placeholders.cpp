// The event window (see placeholders.h).
#include "shell/placeholders.h"

namespace stavlin {

EventWindow::EventWindow(ShellHost& host, QWidget* parent) : ShellChild(host, parent) {
  setObjectName(QStringLiteral("Frm_ListView"));
  setWindowTitle(QStringLiteral("Frm_ListView"));
}

}  // namespace stavlin
