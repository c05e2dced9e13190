// The control console's menus and their actions.
#include <cstdint>
#include <string>
#include <vector>

#include "host/console/console.h"
#include "host/console/console_logs.h"
#include "host/life/host.h"
#include "host/life/host_window.h"
#include "host/tasks/task_console.h"

using namespace vcommon;

namespace vhost {

namespace {

// Builds the operator's menus and carries out the chosen items. The fixed tables at the end lead
// to actions, and some of these replace the current choice with a generated menu made of parallel
// lists of texts, actions and data. A generated item finds its target again through its text (a
// log file) or its data (an index into the task list). That list is shared with the rest of the
// host and is read here under TaskServCrSect.
constexpr uint32_t kLastLines = 999999;  // the user data of a file item: its last lines
constexpr size_t kShownLines = 20;
constexpr size_t kLineWidth = 127;

// The data column of Menu01 selects the case, so the two must be changed together.
int Funk01x(console*, const _mymenu*, uint32_t data) {
  switch (data) {
    case 1: RefreshProg(); break;
    case 2:
      FormatLog(7, "@1CONSOLE service: Restart Volmora");
      // A restart is a shutdown with this request made first; otherwise cases 2 and 3 differ only
      // in their log text.
      ReStartZUL();
      ShutdownProg(0);
      break;
    case 3:
      FormatLog(7, "@1CONSOLE service: Shutdown Volmora");
      ShutdownProg(0);
      break;
    default: break;
  }
  return 0;
}

std::string LogFolder() { return std::string(VolmoraPath) + "/Logs"; }

// Shows the last lines of the file the item names; the file menu stays current.
int Funk02x(console* c, const _mymenu* item, uint32_t) {
  std::string name = item->text;
  std::string path = LogFolder() + "/" + name;
  std::vector<std::pair<long, std::string>> lines;
  // Names come from the folder's own listing; anything that leaves the folder is refused.
  bool inside = name.find('/') == std::string::npos && name != "." && name != "..";
  if (!inside || !LastLines(path, kShownLines, kLineWidth, &lines)) {
    c->Say("==> File open error %s\n", TerminalText(path).c_str());
    return 0;
  }
  c->Say("---- %s\r\n", TerminalText(name).c_str());
  // The text is already cut to 127 characters, so the added "info " can make it 132. TerminalText
  // comes last, so it covers the whole line. The fillers of a short file show the number 000000.
  for (const auto& [number, text] : lines) c->Say("%06ld: %s\r\n", number, TerminalText(ShownLogLine(text)).c_str());
  return 0;
}

// The menu of the log files.
int Funk02(console* c, const _mymenu*, uint32_t) {
  std::vector<std::string> names = ListLogFiles(LogFolder());
  c->SetTempMenu(names, std::vector<MenuAction>(names.size(), Funk02x),
                 std::vector<uint32_t>(names.size(), kLastLines));
  return 0;
}

// Declared early because the two actions below return to this menu, while the menu itself holds
// pointers to them.
int FunkConsoles(console* c, const _mymenu*, uint32_t);

int FunkStatus(console* c, const _mymenu*, uint32_t) {
  c->Say("%s\r\n", TerminalText(StatusWindowText()).c_str());
  return 0;
}

int FunkFileLog(console* c, const _mymenu* item, uint32_t) {
  FileLogSwitch = FileLogSwitch ? 0 : 1;
  return FunkConsoles(c, item, 0);  // the menu again, with the switch's new state
}

int FunkTaskConsole(console* c, const _mymenu*, uint32_t index) {
  _task* task = nullptr;
  {
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    // The index dates from when the menu was built, and the list may have shrunk since: index 2 is
    // refused once only two consoles remain, and the menu is then rebuilt.
    if (static_cast<int>(index) < nConsoledTsk) {
      task = ConsoledTskLst[index];
      CurrentConsoledTsk = static_cast<int>(index);
    }
  }
  if (task == nullptr) {
    c->Say("--- the task has ended\r\n");
    return FunkConsoles(c, nullptr, 0);
  }
  c->Say("--- Console for %s --- (send anything to end the view)\r\n", TerminalText(task->name).c_str());
  c->viewed = task;
  c->view_position = UINT64_MAX;
  c->stage = console::Stage::kTaskConsole;
  // Pumps once now instead of waiting for the next pass of ConsTask, so the view's fields must be
  // set before this call.
  c->PumpTaskConsole();
  return 0;
}

// The status command, the console-to-file switch and one item per task console.
int FunkConsoles(console* c, const _mymenu*, uint32_t) {
  std::vector<std::string> texts = {"Status",
                                    FileLogSwitch ? "CONSOLE-->File: on" : "CONSOLE-->File: off"};
  std::vector<MenuAction> actions = {FunkStatus, FunkFileLog};
  std::vector<uint32_t> data = {0, 0};
  {
    // The names are copied under the lock, which is released before SetTempMenu. With two task
    // consoles, the third and fourth entries carry data 0 and 1.
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    for (int i = 0; i < nConsoledTsk; ++i) {
      texts.push_back(std::string(ConsoledTskLst[i]->name) + " console");
      actions.push_back(FunkTaskConsole);
      data.push_back(static_cast<uint32_t>(i));
    }
  }
  c->SetTempMenu(texts, actions, data);
  return 0;
}

}  // namespace

const _mymenu Menu01[] = {
    {"Refresh", 1, Funk01x, nullptr, 1},
    {"Restart", 1, Funk01x, nullptr, 2},
    {"Shutdown", 1, Funk01x, nullptr, 3},
    {nullptr, 0, nullptr, nullptr, 0},
};

// The extern declarations in console.h give these const tables external linkage; without them they
// would be local to this file.
const _mymenu Menu0[] = {
    {"VolmoraHost control", 0, nullptr, Menu01, 0},
    {"LOG viewer", 1, Funk02, nullptr, 0},
    {"Status and task consoles", 1, FunkConsoles, nullptr, 0},
    {"Chat", 1, FunkChat, nullptr, 0},
    {nullptr, 0, nullptr, nullptr, 0},
};

}  // namespace vhost
