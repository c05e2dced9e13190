// A control console connection: the logon, the menu choice and the text sent to the operator.
#include "host/console/console.h"

#include "host/console/logon_delay.h"
#include <poll.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/base/textcode.h"
#include "common/base/thread_log.h"
#include "host/console/logon_delay.h"
#include "host/life/host.h"
#include "host/tasks/task_console.h"
#include "platform/core/volmora.h"
#include "platform/os/text_escape.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr unsigned char IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240,
                        TELOPT_ECHO = 1;
constexpr size_t kReadChunk = 63;
constexpr size_t kLogonField = 63;
constexpr int kLogonTries = 3;
constexpr size_t kTaskConsoleShown = 4096;  // the last bytes of a task console shown at first

// Telnet: the server echoes (so the client does not show the password), or stops echoing.
const char kEchoOff[] = {static_cast<char>(IAC), static_cast<char>(WILL), TELOPT_ECHO};
const char kEchoOn[] = {static_cast<char>(IAC), static_cast<char>(WONT), TELOPT_ECHO};

std::string PeerText(Vconn* c) {
  char text[64] = "?";
  c->GetPeer(text, nullptr, nullptr, nullptr);
  return text;
}

// The bytes at the end of `text` that begin a UTF-8 character whose rest has not come yet.
size_t UnfinishedCharacter(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  std::string shown = vos::VisibleText(ToUtf8(lf));
  std::string out;
  out.reserve(shown.size() + 16);
  for (char ch : shown) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

console::console() = default;

console::~console() { FreeTempMenu(); }

void console::Send(const char* bytes, size_t n) {
  size_t done = 0;
  int waits = 0;
  while (done < n) {
    int sent = Vwrite(bytes + done, static_cast<int>(n - done));
    if (sent < 0) return;
    if (sent == 0) {
      if (++waits > 20) return;  // the client does not read: drop the rest
      pollfd p{accepted_socket, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    done += static_cast<size_t>(sent);
  }
}

int console::Say(const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  size_t len = std::min(static_cast<size_t>(n), sizeof text - 1);
  Send(text, len);
  return static_cast<int>(len);
}

void console::OnCONNECT() {
  LockCB();
  flags |= kVConnected;
  connect_time = static_cast<uint32_t>(time(nullptr));
  UnLockCB();
  stage = Stage::kUser;
  Say("VolmoraHost control console\r\n");
  // An address still held after failed logons gets its prompt when the hold ends.
  uint32_t now = ConsoleClock();
  if (ConsoleLogonDelays.Left(PeerText(this), now) > 0) {
    held_ = true;
    return;
  }
  Say("User: ");
}

void console::PromptWhenFree() {
  if (!held_ || ConsoleLogonDelays.Left(PeerText(this), ConsoleClock()) > 0) return;
  held_ = false;
  line_.clear();
  Say("User: ");
}

std::string console::StripTelnet(const char* bytes, int n, bool* commands) {
  // States: 0 data, 1 after IAC, 2 after IAC WILL/WONT/DO/DONT, 3 inside IAC SB, 4 IAC there.
  std::string out;
  for (int i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    switch (telnet_state_) {
      case 0:
        if (b == IAC) {
          telnet_state_ = 1;
          *commands = true;
        } else {
          out += static_cast<char>(b);
        }
        break;
      case 1:
        if (b == IAC) {
          out += static_cast<char>(b);
          telnet_state_ = 0;
        } else if (b == WILL || b == WONT || b == DO || b == DONT) {
          telnet_state_ = 2;
        } else {
          telnet_state_ = b == SB ? 3 : 0;
        }
        break;
      case 2: telnet_state_ = 0; break;
      case 3:
        if (b == IAC) telnet_state_ = 4;
        break;
      default: telnet_state_ = b == SE ? 0 : 3; break;
    }
  }
  return out;
}

void console::OnCANREAD() {
  char buf[kReadChunk + 1];
  int n = Vread(buf, static_cast<int>(kReadChunk));
  if (n <= 0) return;
  bool commands = false;
  std::string input = StripTelnet(buf, n, &commands);
  if (input.empty() && commands) return;  // only the client's negotiation: no operator input
  // While the address is held after failed logons (on this connection or another), what it
  // types at the logon is not read; the prompt comes again when the hold ends.
  if (stage == Stage::kUser || stage == Stage::kPassword) {
    if (!held_ && ConsoleLogonDelays.Left(PeerText(this), ConsoleClock()) > 0) {
      held_ = true;
      if (stage == Stage::kPassword) Send(kEchoOn, sizeof kEchoOn);
      stage = Stage::kUser;
    }
    if (held_) return;
  }
  switch (stage) {
    case Stage::kUser:
    case Stage::kPassword:
      for (char ch : input) {
        if (held_) break;  // a failed logon earlier in this piece
        if (ch == '\r' || ch == '\n') {
          if (line_.empty() && ch == '\n') continue;  // the LF of a CR LF
          std::string text;
          text.swap(line_);
          TakeLogonLine(text);
          std::memset(text.data(), 0, text.size());  // it may be a password
          if (stage != Stage::kUser && stage != Stage::kPassword) return;  // the rest is not kept
        } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) {
          line_ += ch;
          if (line_.size() > kLogonField) {
            std::memset(line_.data(), 0, line_.size());
            line_.clear();
            if (stage == Stage::kPassword) Send(kEchoOn, sizeof kEchoOn);
            stage = Stage::kUser;
            Say("\r\nToo long\r\nUser: ");
            return;
          }
        }
      }
      return;
    case Stage::kTaskConsole:
      stage = Stage::kMenu;
      viewed = nullptr;
      Say("\r\n--- end of the console view\r\n");
      ProcMenu(menu);
      return;
    case Stage::kMenu: Choose(input); return;
    case Stage::kChat: TakeChatInput(input); return;
  }
}

void console::TakeLogonLine(const std::string& text) {
  if (stage == Stage::kUser) {
    if (text.empty()) {
      Say("User: ");
      return;
    }
    user_ = text;
    stage = Stage::kPassword;
    Send(kEchoOff, sizeof kEchoOff);
    Say("Password: ");
    return;
  }
  Send(kEchoOn, sizeof kEchoOn);
  Say("\r\n");
  int rights = CheckLogon(user_.c_str(), text.c_str());
  std::string peer = PeerText(this);
  if (rights >= 0 && (rights & rtConfig) != 0) {
    ConsoleLogonDelays.Succeeded(peer);
    FormatLog(7, "CONSOLE service: %s logged on from %s", user_.c_str(), peer.c_str());
    stage = Stage::kMenu;
    ProcMenu(Menu0);
    return;
  }
  // The next try from this address, on any connection, waits a growing while.
  ConsoleLogonDelays.Failed(peer, ConsoleClock());
  FormatLog(7, "@1CONSOLE service: logon of %s from %s refused", user_.c_str(), peer.c_str());
  if (rights == -2) {
    Say("The user table cannot be read\r\n");
  } else if (rights >= 0) {
    Say("The user has no right to configure the system\r\n");
  } else {
    Say("Logon failed\r\n");
  }
  stage = Stage::kUser;
  if (++failed_logons_ >= kLogonTries) {
    Say("Too many failed logons\r\n");
    Vctl(V_DISCONNECT, 0);
    return;
  }
  held_ = true;
}

void console::Choose(const std::string& input) {
  char* end = nullptr;
  long n = std::strtol(input.c_str(), &end, 10);
  if (n == 0) {
    ProcMenu(Menu0);
    return;
  }
  if (n < 0 || n > count) return;
  const _mymenu& item = menu[n - 1];
  std::snprintf(title, sizeof title, "%s", item.text);
  if (item.flags & 1) {
    if (item.action == nullptr) return;
    item.action(this, &item, item.data);
    if (stage != Stage::kTaskConsole && stage != Stage::kChat) ProcMenu(menu);
  } else {
    ProcMenu(item.submenu);
  }
}

void console::ProcMenu(const _mymenu* m) {
  menu = m;
  if (m == Menu0) std::snprintf(title, sizeof title, "Main menu");
  Say("\n\r--- %s\n\r0 Return to main menu\r\n", TerminalText(title).c_str());
  count = 0;
  for (const _mymenu* item = m; item->text != nullptr; ++item)
    Say("%d %s\r\n", ++count, TerminalText(item->text).c_str());
}

void console::SetTempMenu(const std::vector<std::string>& texts,
                          const std::vector<MenuAction>& actions,
                          const std::vector<uint32_t>& data) {
  FreeTempMenu();
  temp_texts_ = texts;
  for (size_t i = 0; i < temp_texts_.size(); ++i) {
    temp_menu_.push_back({temp_texts_[i].c_str(), 1, actions[i], nullptr, data[i]});
  }
  temp_menu_.push_back({nullptr, 0, nullptr, nullptr, 0});
  menu = temp_menu_.data();
}

void console::FreeTempMenu() {
  if (!temp_menu_.empty() && menu == temp_menu_.data()) menu = Menu0;
  temp_menu_.clear();
  temp_texts_.clear();
}

void console::PumpTaskConsole() {
  if (stage != Stage::kTaskConsole || viewed == nullptr) return;
  std::string text;
  {
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    bool listed = false;
    for (int i = 0; i < nConsoledTsk; ++i) listed = listed || ConsoledTskLst[i] == viewed;
    if (!listed || viewed->console == nullptr) {
      viewed = nullptr;
    } else {
      if (view_position == UINT64_MAX) {  // the first look: the last few kilobytes
        task_tail_.clear();
        viewed->console->Read(&view_position);
        view_position = view_position > kTaskConsoleShown ? view_position - kTaskConsoleShown : 0;
      }
      text = viewed->console->Read(&view_position);
    }
  }
  if (viewed == nullptr) {
    Say("\r\n--- the task has ended\r\n");
    stage = Stage::kMenu;
    ProcMenu(menu);
    return;
  }
  // A character cut at the end of what the task has written so far is shown with its rest.
  text = task_tail_ + text;
  size_t cut = UnfinishedCharacter(text);
  task_tail_ = text.substr(text.size() - cut);
  text.resize(text.size() - cut);
  if (!text.empty()) {
    std::string lines = TerminalText(text);
    Send(lines.data(), lines.size());
  }
}

}  // namespace vhost
