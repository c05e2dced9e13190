// The chat view of the control console, the operator's side of the chat that browser users reach
// through the web page CHAT: the messages with their head lines (time and author), new ones as
// they come with a bell, and the operator's answers, which join the chat with the author
// "Server". Consoles in their menus get a bell and a one-line notice of each new message.
#include <string>

#include "common/base/textcode.h"
#include "common/time/timemod.h"
#include "host/chat/chat_list.h"
#include "host/console/console.h"

using namespace vcommon;

namespace vhost {
namespace {

constexpr size_t kAnswerChars = 509;
constexpr char kBell = '\a';

// "HH:MM  author" and the text, as a terminal shows them: a visitor's text and name hold no
// control character that reaches the terminal.
std::string Shown(const chat::chatmsg& m) {
  char head[kFormatTimeSize];
  FormatTime(head, "%H:%M  ", m.time);
  std::string text = TerminalText(std::string(head) + m.author + "\n" + m.text);
  if (text.back() != '\n') text += "\r\n";
  return text;
}

}  // namespace

int FunkChat(console* c, const _mymenu*, uint32_t) {
  c->Say("--- Chat (a line is sent to the browser users; an empty line ends the view)\r\n");
  std::string all;
  for (const chat::chatmsg& m : chat::Since(0)) {
    all += Shown(m);
    c->chat_seen = m.seq;
  }
  if (!all.empty()) c->Send(all.data(), all.size());
  c->stage = console::Stage::kChat;
  return 0;
}

void console::PumpChat() {
  if (stage != Stage::kChat && stage != Stage::kMenu) return;
  if (chat::Newest() == chat_seen) return;
  std::vector<chat::chatmsg> fresh = chat::Since(chat_seen);
  if (fresh.empty()) return;
  chat_seen = fresh.back().seq;
  std::string out(1, kBell);
  for (const chat::chatmsg& m : fresh) {
    out += stage == Stage::kChat ? Shown(m) : "*** Chat: a new message from " + TerminalText(m.author) + "\r\n";
  }
  Send(out.data(), out.size());
}

void console::TakeChatInput(const std::string& input) {
  for (char ch : input) {
    if (ch == '\r' || ch == '\n') {
      if (chat_line_.empty()) {
        if (ch == '\n') continue;  // the LF of a CR LF
        stage = Stage::kMenu;
        Say("--- end of the chat view\r\n");
        ProcMenu(menu);
        return;
      }
      std::string text;
      text.swap(chat_line_);
      chat::Add(nullptr, ToUtf8(text));
    } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F && chat_line_.size() < kAnswerChars) {
      chat_line_ += ch;
    }
  }
}

}  // namespace vhost
