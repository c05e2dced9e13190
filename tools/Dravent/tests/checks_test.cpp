// The agent without its web service: the host service's state read through the stand-in for
// systemctl, the menu by state, who may control the service, the start checks against held locks
// and the menu's commands, and the window that stands in for the tray (screenshot in build/shots).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <string>
#include <vector>

#include "components/app/screenshot.h"
#include "components/tests/support/scripted_prompter.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/run_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_home.h"
#include "tools/Dravent/agent_window.h"
#include "tools/Dravent/start_checks.h"
#include "tools/Dravent/tests/dravent_fixture.h"
#include "tools/Dravent/tray_menu.h"

namespace {

using dravent_testing::OperatorLog;
using dravent_testing::SystemctlStandIn;
using testing_support::LockHolder;
using testing_support::TempHome;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The items as one line: "text/command/enabled" separated by '|', "-" for a separator.
std::string Line(const std::vector<dravent::MenuItem>& items) {
  std::string line;
  for (const auto& item : items) {
    // The bar goes before each item but the first: a disabled text "A" with command 0 and then a
    // separator give "A/0/off|-".
    if (!line.empty()) line += "|";
    line += item.text.isEmpty() ? std::string("-")
                                : item.text.toStdString() + "/" + std::to_string(item.command) + "/" +
                                      (item.enabled ? "on" : "off");
  }
  return line;
}

struct StateCase {
  const char* unit;  // the unit's active state; nullptr: not loaded
  int state;
  const char* text;
};

TEST(DraventServiceState, MapsTheManagersStatesAndItsFailures) {
  // Several words of the manager share a state: "failed" counts as stopped and "reloading" as
  // running. The last two rows fail at different steps: "maintenance" opens but has no state,
  // hence error 3 from the query, while a unit that is not loaded already fails to open, with
  // error 2.
  const StateCase cases[] = {
      {"inactive", 1, "Сервис VolmoraHost остановлен"},
      {"failed", 1, "Сервис VolmoraHost остановлен"},
      {"activating", 2, "Сервис VolmoraHost START_PENDING"},
      {"deactivating", 3, "Сервис VolmoraHost STOP_PENDING"},
      {"active", 4, "Сервис VolmoraHost работает"},
      {"reloading", 4, "Сервис VolmoraHost работает"},
      {"maintenance", -1, "QueryServiceStatus(): ошибка 3"},
      {nullptr, -1, "OpenService(): ошибка 2"},
  };
  for (const auto& c : cases) {
    TempHome home;
    SystemctlStandIn systemctl(home.Path(), c.unit);
    dravent::HostService service;
    std::string text;
    EXPECT_EQ(service.ServiceState(&text), c.state) << (c.unit ? c.unit : "(none)");
    EXPECT_EQ(text, c.text);
    // Holds for the failing rows too: an answer that the unit is not loaded is still an answer of
    // the manager.
    EXPECT_TRUE(service.ManagerReached());
    // The load state is asked for first, and is-active follows only for a loaded unit. The
    // recorded calls are compared as a whole, so one more or one fewer call to systemctl fails the
    // row.
    std::string expected = "show --property=LoadState --value VolmoraHost\n";
    if (c.unit != nullptr) expected += "is-active VolmoraHost\n";
    EXPECT_EQ(systemctl.Calls(), expected);
  }
}

TEST(DraventServiceState, WordsOfTheStatesWithoutAManagersEquivalent) {
  // The states 5 to 7 come from no row of the table of unit states, so their words are checked
  // directly; 0 and -1 lie on the lower side of the range 1..7.
  const std::pair<int, const char*> cases[] = {{5, "Сервис VolmoraHost CONTINUE_PENDING"},
                                               {6, "Сервис VolmoraHost PAUSE_PENDING"},
                                               {7, "Сервис VolmoraHost приостановлен"},
                                               {0, "Сервис VolmoraHost ???"},
                                               {-1, "Сервис VolmoraHost ???"}};
  for (const auto& [state, text] : cases) EXPECT_EQ(dravent::StateText(state), text) << state;
}

TEST(DraventServiceState, AManagerThatCannotBeRunIsNotReached) {
  TempHome home;
  // Kept as a copy, because the pointer from getenv may no longer hold the old value after setenv.
  // PATH has to be set, as a std::string cannot be made from null.
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", (home.Path() + "/nothing").c_str(), 1);
  dravent::HostService service;
  std::string text;
  EXPECT_EQ(service.ServiceState(&text), -1);
  ::setenv("PATH", saved.c_str(), 1);
  // The service keeps what the call found, so PATH can be put back before the checks.
  EXPECT_FALSE(service.ManagerReached());
  // The text is the same as for a unit that is not loaded; only ManagerReached() tells the two
  // apart.
  EXPECT_EQ(text, "OpenService(): ошибка 2");
}

TEST(DraventServiceRight, RootOrTheInstallationsGroup) {
  // Root passes without being in group 990. User 1000 passes only with 990 among the groups, and
  // an empty list is a plain no.
  struct Case {
    uid_t euid;
    std::vector<gid_t> groups;
    gid_t folder;
    bool may;
  } cases[] = {
      {0, {0}, 990, true}, {1000, {100, 990}, 990, true}, {1000, {100}, 990, false}, {1000, {}, 990, false}};
  for (const auto& c : cases) EXPECT_EQ(dravent::MayControl(c.euid, c.groups, c.folder), c.may) << c.euid;
}

TEST(DraventMenu, ItemsByState) {
  // The part that is the same in every state: the state text and Refresh, both disabled, each with
  // a separator after it.
  const std::string head = "Состояние: %1/0/off|-|&Refresh/5/off|-|";
  // Only 1 (stopped) and 4 (running) add a command for the service. In the other states nothing
  // stands between the separator that ends the head and the one that begins the tail, so two
  // follow each other.
  const std::pair<int, std::string> cases[] = {
      {1, "&Start service/10/on|-|&Exit VolmoraAgent/2/on"},
      {4, "&Stop service and Exit/11/on|-|&Exit VolmoraAgent/2/on"},
      {2, "-|&Exit VolmoraAgent/2/on"},
      {3, "-|&Exit VolmoraAgent/2/on"},
      {7, "-|&Exit VolmoraAgent/2/on"},
      {-1, "-|&Exit VolmoraAgent/2/on"},
  };
  for (const auto& [state, tail] : cases) {
    std::string text = dravent::StateText(state);
    std::string expected = head;
    expected.replace(expected.find("%1"), 2, text);
    EXPECT_EQ(Line(dravent::TrayMenuItems(state, text)), expected + tail) << state;
  }
}

// The fields up to may_control set the scene for CheckStart; those from exit_code on say what must
// come of it.
struct CheckCase {
  const char* name;
  const char* unit;      // the unit's state at the start; nullptr: not loaded
  bool host_lock_held;   // another process holds the host's lock
  bool agent_lock_held;  // another agent holds the agent's lock
  bool may_control;
  int exit_code;         // -1: the agent goes on
  const char* box;       // "" for none
  bool starts;           // a start of the unit was asked for
  const char* after;     // the unit's state afterwards
};

TEST(DraventStartChecks, RefusalsAndTheStartOfTheService) {
  // In HostAsTheService the host's lock is held as well, but state 4 explains it, so the agent
  // goes on. StartingAlready has state 2, which is not 4, so a start is asked for all the same. In
  // UnitMissing the start fails when the unit is opened: systemctl sees no start call, and the
  // agent still goes on, since CheckStart does not look at the result of the start.
  const CheckCase cases[] = {
      {"HostAsAProgram", "inactive", true, false, true, 0,
       "Работает серверное приложение VolmoraHost!\n\rОстатовите VolmoraHost и повторно запустите VolmoraAgent", false,
       "inactive"},
      {"HostAsTheService", "active", true, false, true, -1, "", false, "active"},
      {"SecondAgent", "active", false, true, true, 170, "Приложение уже запущено, возможно другим пользователем", false,
       "active"},
      {"NoRight", "inactive", false, false, false, 170, "Невозможно запустить службу (нет права доступа)", false,
       "inactive"},
      {"StartsTheService", "inactive", false, false, true, -1, "", true, "active"},
      {"StartingAlready", "activating", false, false, true, -1, "", true, "active"},
      {"UnitMissing", nullptr, false, false, true, -1, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    SystemctlStandIn systemctl(home.Path(), c.unit);
    vos::MakeFolders(vos::RunFolder());
    // Declared outside the ifs so that the locks stay held through CheckStart and until the end of
    // the row.
    std::unique_ptr<LockHolder> host, agent;
    if (c.host_lock_held) host = std::make_unique<LockHolder>(vos::RunLockPath(dravent::kHostLockName));
    if (c.agent_lock_held) agent = std::make_unique<LockHolder>(vos::RunLockPath(dravent::kAgentLockName));
    vgui::testkit::ScriptedPrompter prompter;
    dravent::HostService service;
    vos::RunLock lock(dravent::kAgentLockName);
    std::optional<int> code = dravent::CheckStart(service, lock, c.may_control);
    EXPECT_EQ(code.value_or(-1), c.exit_code);
    // The lock belongs to the agent exactly when it goes on. NoRight is the row to watch: there
    // CheckStart has already taken the lock and must give it back before it refuses.
    EXPECT_EQ(lock.Held(), !code.has_value());
    // The prompter records the Message call of a refusal under "ask".
    auto boxes = prompter.CallsOf(QStringLiteral("ask"));
    if (c.box[0] == '\0') {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text.toStdString(), c.box);
      EXPECT_EQ(boxes[0].title.toStdString(), dravent::kBoxTitle);
    }
    // This part of the text is also found in "--no-block start VolmoraHost", so the next check is
    // needed to tell a waiting start from one that returns at once.
    EXPECT_EQ(Has(systemctl.Calls(), "start VolmoraHost"), c.starts) << systemctl.Calls();
    EXPECT_FALSE(Has(systemctl.Calls(), "--no-block")) << "the start at the agent's start waits for its job";
    EXPECT_EQ(systemctl.State(), c.after);
  }
}

TEST(DraventStartChecks, AManagerOutOfReachIsLoggedAndTheAgentStays) {
  TempHome home;
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", (home.Path() + "/nothing").c_str(), 1);
  vgui::testkit::ScriptedPrompter prompter;
  dravent::HostService service;
  vos::RunLock lock(dravent::kAgentLockName);
  // The state is -1 here, so CheckStart goes all the way: it logs the failure, takes the lock and
  // tries a start, which fails as well without becoming a refusal.
  std::optional<int> code = dravent::CheckStart(service, lock, true);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(code.has_value());
  EXPECT_TRUE(prompter.Calls().empty());
  // The 2 is LastError() from the state query, put into the line before the start is tried.
  EXPECT_TRUE(Has(OperatorLog(), "VolmoraAgent: Ошибка 2 подключения к Диспетчеру Служб Windows")) << OperatorLog();
}

// The window of the service's start is painted while the agent waits for the start, not after,
// and painted again when it needs it during the wait (uncovered, say).
TEST(DraventStartChecks, TheStartWindowIsPaintedDuringTheWait) {
  dravent::StatusWindow window(QStringLiteral("Запуск сервиса.."));
  bool painted = false, painted_again = false;
  // The work runs on a thread of its own, so WaitFor may block there while the event loop of this
  // thread paints the window. Were the loop not running during the wait, the first WaitFor would
  // run out after 30 seconds and `painted` stay false.
  window.RunWhileShown([&] {
    painted = testing_support::WaitFor([&] { return window.Paints() > 0; }, std::chrono::seconds(30));
    // Taken after the first paint, so that only a further one can satisfy the second wait.
    const int before = window.Paints();
    // Widgets may be touched only on the thread of the GUI, so the update is queued to the
    // window's thread and not called from the worker.
    QMetaObject::invokeMethod(&window, [&window] { window.update(); }, Qt::QueuedConnection);
    painted_again = testing_support::WaitFor([&] { return window.Paints() > before; }, std::chrono::seconds(30));
  });
  // RunWhileShown has joined the worker by now, so both flags have their final values.
  EXPECT_TRUE(painted);
  EXPECT_TRUE(painted_again);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.text().toStdString(), "Запуск сервиса..");
}

// One row: the command run with the unit in state `unit`, and whether it must call the quit
// function, show a box, call systemctl and change the unit.
struct CommandCase {
  const char* name;
  const char* unit;
  int command;
  bool quits;
  const char* box;
  const char* call;  // the controller's call for the command ("" none)
  const char* after;
};

TEST(DraventCommands, StartStopExitAndARefusedStop) {
  // Start and stop from the menu go out with --no-block, unlike the start in CheckStart, which
  // waits. A stop that fails shows a box and does not quit, so the agent stays after a refused
  // stop; one that succeeds quits as Exit does.
  const CommandCase cases[] = {
      {"Exit", "active", dravent::kCommandExit, true, "", "", "active"},
      {"Start", "inactive", dravent::kCommandStart, false, "", "--no-block start VolmoraHost", "active"},
      {"Stop", "active", dravent::kCommandStop, true, "", "--no-block stop VolmoraHost", "inactive"},
      {"StopWithoutUnit", nullptr, dravent::kCommandStop, false, "ServiceStop(): ошибка 2", "", ""},
      {"Refresh", "active", dravent::kCommandRefresh, false, "", "", "active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    SystemctlStandIn systemctl(home.Path(), c.unit);
    vgui::testkit::ScriptedPrompter prompter;
    dravent::HostService service;
    bool quit = false;
    // main passes QApplication::exit(1) here; a flag lets the test see the call without ending an
    // event loop.
    dravent::AgentCommands commands(service, [&] { quit = true; });
    commands.Run(c.command);
    EXPECT_EQ(quit, c.quits);
    auto boxes = prompter.CallsOf(QStringLiteral("ask"));
    EXPECT_EQ(boxes.empty() ? std::string() : boxes[0].text.toStdString(), c.box);
    std::string calls = systemctl.Calls();
    // Both sides must agree: a row without a call fails if any start or stop was sent, and a row
    // with one fails if none was. The exact wording is checked after that.
    EXPECT_EQ(Has(calls, "start VolmoraHost") || Has(calls, "stop VolmoraHost"), c.call[0] != '\0') << calls;
    if (c.call[0] != '\0') {
      EXPECT_TRUE(Has(calls, c.call)) << calls;
    }
    EXPECT_EQ(systemctl.State(), c.after);
    // Only for the stop that succeeds; the row without a unit is left out of this check.
    if (c.command == dravent::kCommandStop && c.quits) {
      EXPECT_TRUE(Has(OperatorLog(), "VolmoraAgent: останов сервиса..")) << OperatorLog();
    }
  }
}

// Offscreen there is no tray: the agent shows its menu in a small window.
TEST(DraventWindow, TheMenuInAWindowWhereThereIsNoTray) {
  TempHome home;
  SystemctlStandIn systemctl(home.Path(), "active");
  dravent::HostService service;
  bool quit = false;
  dravent::AgentCommands commands(service, [&] { quit = true; });
  dravent::TrayAgent tray(commands);
  tray.AddToTray();
  dravent::AgentWindow* window = tray.Window();
  // Ends the test here if a tray was found after all, since the window is used through this
  // pointer from now on.
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  QStringList texts;
  for (auto* label : window->findChildren<QLabel*>()) texts << label->text();
  // The separators do not turn up: they are plain QFrame objects, and QLabel is a class derived
  // from QFrame, not the other way round.
  EXPECT_EQ(texts, QStringList{QStringLiteral("Состояние: Сервис VolmoraHost работает")});
  // Sorted by text, so the comparison does not depend on the order in which the buttons were made.
  std::map<QString, bool> buttons;
  for (auto* button : window->findChildren<QAbstractButton*>()) buttons[button->text()] = button->isEnabled();
  EXPECT_EQ(buttons, (std::map<QString, bool>{{QStringLiteral("&Refresh"), false},
                                               {QStringLiteral("&Stop service and Exit"), true},
                                               {QStringLiteral("&Exit VolmoraAgent"), true}}));
  QString shot = vgui::SaveScreenshot(window, QStringLiteral("dravent_agent"));
  ASSERT_FALSE(shot.isEmpty());
  EXPECT_GT(QFile(shot).size(), 1000);

  // A double click reloads the configuration cache of every program: a notice to the host.
  QTest::mouseDClick(window, Qt::LeftButton);
  std::string posted;
  // The lambda captures nothing, so the string to fill comes in through the context pointer; it
  // gathers the records one to a line.
  VolmoraEnum(
      [](const char* record, void* context) {
        *static_cast<std::string*>(context) += std::string(record) + "\n";
        return 1;
      },
      4, &posted);
  EXPECT_TRUE(Has(posted, "TXT=ACTION2HOST=5")) << posted;

  // The tray's menu holds the same items; the stop from the window ends the agent.
  QStringList actions;
  // DisplayTrayMenu fills the menu without opening it, so this works although no icon was made.
  for (QAction* action : tray.DisplayTrayMenu()->actions()) actions << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(actions.join('|'), QStringLiteral("Состояние: Сервис VolmoraHost работает|-|&Refresh|-|"
                                              "&Stop service and Exit|-|&Exit VolmoraAgent"));
  for (auto* button : window->findChildren<QAbstractButton*>()) {
    // click() runs the command at once, but the rebuild it asks for is queued, so the buttons
    // still to come in this loop are not deleted under it.
    if (button->text() == QStringLiteral("&Stop service and Exit")) button->click();
  }
  EXPECT_TRUE(quit);
  // The command went through the same AgentCommands as the tray's menu, so the unit is stopped as
  // well as the quit function called.
  EXPECT_EQ(systemctl.State(), "inactive");
}

}  // namespace
