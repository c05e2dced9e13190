// The shell's commands: the menus and tool bar, and the items of the program panel's first three
// groups. Each row names what it does: open a child window (child_windows.h), start a program of
// the system through the launcher (launcher.h), or one of the main window's own commands.
// A program started from a menu command remembers its copy in slot menu tag * 100 + command tag
// * 10, one started from the panel in group * 100 + item * 10 (the panel's own table gives it).
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "shell/child_windows.h"

namespace stavlin {

enum class CommandKind {
  kOpenChild,
  kStartProgram,
  kLogOn,
  kLogOff,
  kHelpContents,
  kHelpSearch,
  kHelpOnHelp,
  kAbout,
};

// A program of the system: its file name (in the data folder, else beside the shell), the class
// of its main window as the system names it, and the help context the shell takes on after
// starting it.
struct ProgramRef {
  const char* name = "";
  const char* window_class = "";
  int help_context = 0;
};

struct Command {
  CommandKind kind;
  ChildKind child = ChildKind::kEventWindow;  // kOpenChild
  ProgramRef program;                         // kStartProgram
  int slot = 0;                               // kStartProgram
};

struct MenuCommand {
  QString caption;
  int tag;  // -1: none
  Command command;
  bool needs_users = false;  // enabled only while the rights hold rtUsers
};

struct Menu {
  QString caption;
  int tag;  // -1: none
  std::vector<MenuCommand> commands;
};

// The main menu, left to right.
const std::vector<Menu>& MainMenu();

// The action of item `item` of panel group `group` (0..2); nothing for an item without one.
std::optional<Command> PanelCommand(int group, int item);

}  // namespace stavlin
