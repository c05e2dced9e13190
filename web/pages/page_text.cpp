// Decoding and escaping for the built-in pages, and their common frame.
#include "web/pages/page_text.h"

#include <cstdio>

#include "platform/os/ascii_text.h"
#include "platform/os/text_escape.h"
#include "web/server/server.h"
#include "web/server/web.h"
#include "web/server/web_root.h"

namespace webpages {
namespace {

// Carries text between URLs and the built-in pages: Query and UrlDecode take incoming values
// apart, UrlValue encodes outgoing ones, and OwnerText supplies the title that FrameHead writes,
// empty when the connection has no server.
constexpr size_t kMaxItems = 64;

}  // namespace

std::string UrlDecode(std::string_view text, size_t limit) {
  return webserver::PercentDecode(text, true, limit, true);
}

std::string UrlValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      char esc[4];
      // The unsigned byte keeps the result at two digits: 0xD0 gives %D0, which with its NUL just
      // fills esc, while a negative char would print as FFFFFFD0.
      std::snprintf(esc, sizeof esc, "%%%02X", b);
      out += esc;
    }
  }
  return out;
}

Query::Query(const char* text) : text_(text != nullptr ? text : ""), items_(kMaxItems), given_(text != nullptr) {
  // Syntax works on the copy in text_, and the item count passed here bounds what it may fill.
  Syntax(text_.data(), items_.data(), items_.size());
}

const char* Query::Value(const char* key) const { return GetPar(items_.data(), key); }

std::string OwnerText(web* c) {
  return c->Server() != nullptr ? vos::HtmlText(c->Server()->Owner()) : std::string();
}

void FrameHead(web* c) {
  c->Say("<HTML><HEAD><TITLE>АСКУЭ Volmora [%s]</TITLE></HEAD>", OwnerText(c).c_str());
  c->Say("<BODY>");
}

}  // namespace webpages
