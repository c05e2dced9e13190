// The control console service CONSOLE: numbered menus for operators who connect with a telnet
// client ("SERVICE=CONSOLE PORT=25"). An operator first logs on with a user of the core's user
// table who holds the configuration right; then the console refreshes the core's configuration
// cache, restarts or stops the host, shows the last lines of the host's log files, prints the
// host's status and shows the output of the tasks that have a console. All connections are served
// by the service's one task thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/links/vconn.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"

namespace vhost {

class console;
struct _mymenu;

// An action of a menu item: (connection, item, user data) -> 0.
using MenuAction = int (*)(console* c, const _mymenu* item, uint32_t data);

// A menu item; a menu is an array of them ended by an item whose text is NULL.
struct _mymenu {
  const char* text;
  uint32_t flags;  // bit 0: the item runs `action`; clear: it opens `submenu`
  MenuAction action;
  const _mymenu* submenu;
  uint32_t data;  // user data handed to the action
};

extern const _mymenu Menu0[];   // "Main menu"
extern const _mymenu Menu01[];  // "VolmoraHost control"

// One operator connection.
class console : public Vconn {
 public:
  console();
  ~console() override;

  void OnCANREAD() override;
  void OnCONNECT() override;

  // Makes the menu current and shows it.
  void ProcMenu(const _mymenu* menu);
  // Formats at most 2047 characters and sends them.
  int Say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Sends the bytes, waiting a little while the socket is full.
  void Send(const char* bytes, size_t n);
  // A generated menu (files, consoles) owned by the connection; FreeTempMenu drops it.
  void SetTempMenu(const std::vector<std::string>& texts, const std::vector<MenuAction>& actions,
                   const std::vector<uint32_t>& data);
  void FreeTempMenu();
  // Sends what the viewed task wrote to its console since the last call.
  void PumpTaskConsole();
  // The chat view (console_chat.cpp): new chat messages in the view, a bell and a notice in the
  // menus; a line typed in the view is the operator's answer.
  void PumpChat();
  void TakeChatInput(const std::string& input);
  // Shows the logon prompt once the hold of the peer's address after failed logons has ended.
  void PromptWhenFree();

  enum class Stage { kUser, kPassword, kMenu, kTaskConsole, kChat };

  uint32_t connect_time = 0;
  char title[128] = "Main menu";
  const _mymenu* menu = nullptr;
  int count = 0;
  Stage stage = Stage::kUser;
  _task* viewed = nullptr;  // the task whose console is shown
  uint64_t view_position = 0;
  uint64_t chat_seen = 0;  // the number of the last chat message shown or announced

 private:
  void TakeLogonLine(const std::string& text);
  void Choose(const std::string& input);
  // Drops telnet commands from the input (the state lasts across reads); sets *commands when
  // there were any.
  std::string StripTelnet(const char* bytes, int n, bool* commands);

  std::vector<_mymenu> temp_menu_;
  std::vector<std::string> temp_texts_;
  std::string line_, user_, chat_line_;
  std::string task_tail_;  // the start of a character the viewed task has not finished writing
  int failed_logons_ = 0;
  bool held_ = false;  // the prompt waits for the end of the address's hold
  int telnet_state_ = 0;
};

// A text as the console shows it: only text reaches the operator's terminal. Line ends become
// CR LF; every other control character and escape sequence is shown in a visible form
// (vos::VisibleText); bytes that are no UTF-8 are read as CP1251.
std::string TerminalText(std::string_view text);

// The menu action that opens the chat view (console_chat.cpp).
int FunkChat(console* c, const _mymenu* item, uint32_t data);

// The service's entry (the row CONSOLE).
void ConsTask(sriserv* row);
// Reads the start string's items after the first: PORT sets ConsolePort; other keys are logged.
int InitConsServ(const char* param);

extern int ConsolePort;
extern ccb ConsoleLinks;
// The pause before a listening port that could not be opened is tried again (10 s; a test
// shortens it), and the tries that failed since the start (a test counts them).
extern std::atomic<uint32_t> ConsoleRetryOpenMs;
extern std::atomic<uint32_t> ConsoleFailedOpens;

}  // namespace vhost
