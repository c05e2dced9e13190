// The chat page CHAT: every message kept, a form that adds one, and a reload every 10 seconds.
// Authors and texts are escaped for HTML (a message is a visitor's text).
#include "common/base/textcode.h"
#include "host/chat/chat_list.h"
#include "platform/os/text_escape.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/web.h"

using namespace vcommon;

namespace webpages {
namespace {

constexpr size_t kMessageBytes = 1023;

// The message as UTF-8, at most kMessageBytes bytes: a longer one is cut before the character
// that does not fit whole.
std::string Message(const char* value) {
  std::string text = ToUtf8(UrlDecode(value));
  if (text.size() > kMessageBytes) {
    size_t cut = kMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

}  // namespace

void AddChat(web* c, const std::string& text) { chat::Add(c != nullptr ? c->client_address : nullptr, text); }

int ChatPage(web* c, const char* query) {
  if (query != nullptr) {
    Query q(query);
    if (const char* v = q.Value("Msg")) AddChat(c, Message(v));
  }
  c->Say("<HTML><HEAD><TITLE>АСКУЭ Volmora [%s]</TITLE></HEAD>", OwnerText(c).c_str());
  c->Say("<meta http-equiv='Refresh' content='10;URL=/CHAT'>");
  c->Say("<BODY>");
  c->Say("<textarea readonly=1 wrap='off' name='thetext' rows=%d cols=100>", 10);
  for (const chat::chatmsg& m : chat::Since(0)) {
    c->Say("%s: %s\r\n", vos::HtmlText(m.author).c_str(), vos::HtmlText(m.text).c_str());
  }
  c->Say("</textarea>");
  c->Say("<form action='CHAT' method='get' ENCTYPE=multipart/form-data>");
  c->Say("Сообщение: <textarea rows='3' cols='100' name='Msg'></textarea>");
  c->Say("<input type='submit' value='Послать'>");
  c->Say("</form>");
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace webpages
