// In-place parsers of parameter strings and header lines.
#include "common/base/keyval.h"

#include "common/base/textcode.h"
#include "platform/os/ascii_text.h"

namespace vcommon {

namespace {

constexpr unsigned char kCp1251CloseQuote = 0x94;

// 0x94 is the CP1251 closing quotation mark only in CP1251 text: in UTF-8 the byte is part of a
// letter (the second byte of "Д", for one) and must not end a value.
bool IsQuote(char c, bool cp1251) {
  return c == '"' || (cp1251 && static_cast<unsigned char>(c) == kCp1251CloseQuote);
}

void UpperAscii(char* s) {
  for (; *s; ++s) *s = vos::UpperAscii(*s);
}

// Separators between items. Other control bytes end a value too, so they are dropped here as
// well; otherwise they would start the next key.
bool IsItemSeparator(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b != 0 && b <= 0x20) || c == '&' || c == ',';
}

// The closing quote of a quoted value starting at `p`: the first quote after which no other quote
// comes before the next '=' or the end. NULL when there is none.
char* ClosingQuote(char* p, bool cp1251) {
  for (char* q = p; *q; ++q) {
    if (!IsQuote(*q, cp1251)) continue;
    char* r = q + 1;
    while (*r && *r != '=' && !IsQuote(*r, cp1251)) ++r;
    if (!IsQuote(*r, cp1251)) return q;
    q = r - 1;  // the next candidate is that later quote
  }
  return nullptr;
}

}  // namespace

int Syntax(char* text, keyval* items, size_t capacity) {
  if (capacity == 0) return -1;
  items[0] = {nullptr, nullptr};
  if (text == nullptr) return 0;
  const bool cp1251 = !IsValidUtf8(text);
  int n = 0;
  char* p = text;
  for (;;) {
    while (IsItemSeparator(*p)) *p++ = '\0';
    if (*p == '\0' || *p == ';') return n;
    if (static_cast<size_t>(n) + 1 >= capacity) return -1;  // no room for this item and the end
    char* key = p;
    while (*p && *p != '=') ++p;
    if (*p == '\0') return -1;  // items[n] is still the terminator
    *p++ = '\0';
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    char* val;
    if (IsQuote(*p, cp1251)) {
      val = ++p;
      char* close = ClosingQuote(p, cp1251);
      if (close != nullptr) {
        *close = '\0';
        p = close + 1;
      } else {
        while (*p) ++p;
      }
    } else {
      val = p;
      while (static_cast<unsigned char>(*p) > 0x20 && *p != '&' && *p != ',') ++p;
    }
    UpperAscii(key);
    items[n++] = {key, val};
    items[n] = {nullptr, nullptr};
  }
}

int SyntaxHttp(char* text, keyval* items, size_t capacity) {
  if (capacity == 0) return -1;
  items[0] = {nullptr, nullptr};
  if (text == nullptr) return 0;
  int n = 0;
  char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\r' || *p == '\n') *p++ = '\0';
    if (*p == '\0') return n;
    if (static_cast<size_t>(n) + 1 >= capacity) return -1;
    char* name = p;
    while (*p && *p != ':') ++p;
    if (*p == '\0') return -1;
    *p++ = '\0';
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    char* val = p;
    while (static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x80) ++p;
    while (*p && *p != '\r' && *p != '\n') *p++ = '\0';  // the rest of a line with a stray byte
    UpperAscii(name);
    items[n++] = {name, val};
    items[n] = {nullptr, nullptr};
  }
}

char* GetPar(const keyval* items, const char* key) {
  if (items == nullptr || key == nullptr) return nullptr;
  const std::string_view wanted(key);
  for (; items->key != nullptr; ++items) {
    if (vos::EqualNoCase(items->key, wanted)) return items->val;
  }
  return nullptr;
}

}  // namespace vcommon
