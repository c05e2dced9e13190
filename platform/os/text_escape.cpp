// Backslash escapes shared by the line-based text files; HTML and JavaScript escapes of the pages.
#include "platform/os/text_escape.h"

#include <cstdio>

namespace vos {

void EscapeText(std::string_view in, std::string* out, char extra) {
  for (char c : in) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '\0': *out += "\\0"; break;
      default:
        if (extra != 0 && c == extra) *out += '\\';
        *out += c;
    }
  }
}

std::string EscapeText(std::string_view in, char extra) {
  std::string out;
  out.reserve(in.size());
  EscapeText(in, &out, extra);
  return out;
}

bool UnescapeText(std::string_view in, size_t* pos, char stop, std::string* out) {
  for (size_t& i = *pos; i < in.size(); ++i) {
    char c = in[i];
    if (stop != 0 && c == stop) return true;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '\\': *out += '\\'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case '0': *out += '\0'; break;
      case '=': *out += '='; break;
      default: return false;
    }
  }
  return stop == 0;
}

bool UnescapeText(std::string_view in, std::string* out) {
  out->clear();
  size_t pos = 0;
  return UnescapeText(in, &pos, 0, out);
}

bool ReadDoubledQuotes(std::string_view in, size_t* pos, std::string* out) {
  size_t i = *pos;
  if (i >= in.size() || in[i] != '"') return false;
  out->clear();
  for (++i; i < in.size(); ++i) {
    if (in[i] != '"') {
      *out += in[i];
    } else if (i + 1 < in.size() && in[i + 1] == '"') {
      *out += '"';
      ++i;
    } else {
      *pos = i + 1;
      return true;
    }
  }
  return false;
}

std::string HtmlText(std::string_view text, bool apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apostrophe ? "&#39;" : "'"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vos
