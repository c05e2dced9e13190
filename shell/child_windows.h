// Where the shell's work windows plug in. The main window shows at most one child window at a
// time in its work area; each kind has a row in the child table (child_windows.cpp): the right it
// needs, the message shown when the right is missing, and the factory that makes the window. A
// kind whose window comes later has a placeholder factory; replacing that one line with the real
// window's factory is all it takes to plug it in. The kinds and the plug itself are in
// child/child_window.h.
//
// Menu entries and panel items are rows of the command tables (commands.h): an entry that opens
// a child names its ChildKind; one that starts a program names the program.
#pragma once

#include <functional>
#include <vector>

#include "shell/child/child_window.h"

namespace stavlin {

struct ChildInfo {
  ChildKind kind;
  int needed_right;           // 0: none
  const char* missing_right;  // the message before the logon when the right is missing
  std::function<ShellChild*(ShellHost&)> make;
};

// The child table, one row per kind in the order in which the main window looks for the open
// child to close: configurator, user editor, event window, report selection.
std::vector<ChildInfo> ChildTable();

}  // namespace stavlin
