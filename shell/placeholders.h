// The event window "Frm_ListView", empty until the events it lists exist.
#pragma once

#include "shell/child_windows.h"

namespace stavlin {

class EventWindow : public ShellChild {
  Q_OBJECT

 public:
  explicit EventWindow(ShellHost& host, QWidget* parent = nullptr);
};

}  // namespace stavlin
