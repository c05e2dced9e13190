// KEY=VALUE texts read and changed through the parameter-string parser, so that the core reads
// them exactly as the programs' own parser does.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// Gets, sets and deletes KEY=VALUE items inside a caller's text. ParseItems runs the parser on a
// copy and turns its pointers into offsets, which fit the original text, so edits cut out just the
// item and leave the rest as written. Set and delete build the result in a string and copy it back
// at the end.
bool IsQuote(char c) { return c == '"' || static_cast<unsigned char>(c) == 0x94; }

struct Item {
  size_t begin, end;  // the item "KEY=value" in the original text, its closing quote included
  std::string key, value;
};

std::vector<Item> ParseItems(const char* text) {
  std::string copy(text);
  // Each item needs an "=", so their number bounds the items; the spare entries leave room for the
  // null key that ends the loop below.
  std::vector<keyval> items(static_cast<size_t>(std::count(copy.begin(), copy.end(), '=')) + 2);
  Syntax(copy.data(), items.data(), items.size());
  std::vector<Item> out;
  for (const keyval* kv = items.data(); kv->key != nullptr; ++kv) {
    size_t begin = static_cast<size_t>(kv->key - copy.data());
    size_t voff = static_cast<size_t>(kv->val - copy.data());
    size_t end = voff + std::strlen(kv->val);
    // Quotes are looked up in the original text. For K="a b" the value starts at 3 and ends at 6,
    // and the closing quote moves the end to 7.
    if (voff > 0 && IsQuote(text[voff - 1]) && IsQuote(text[end])) ++end;
    out.push_back({begin, end, kv->key, kv->val});
  }
  return out;
}

bool SameKey(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '&' || c == ','; }

std::string FormatItem(const char* key, const char* value) {
  std::string v(value);
  // An empty value is written as KEY="", and one with blanks, separators or quotes is quoted too.
  bool quote = v.empty();
  for (char c : v) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '&' || c == ',' || IsQuote(c)) quote = true;
  }
  return std::string(key) + "=" + (quote ? "\"" + v + "\"" : v);
}

}  // namespace

int StrGetKey(const char* text, const char* key, char* value, size_t size) {
  if (text == nullptr || key == nullptr) return 0;
  for (const Item& item : ParseItems(text)) {
    if (!SameKey(item.key, key)) continue;
    if (value != nullptr && size > 0) {
      // A value too long for the buffer is cut, and the call still returns 1. A null buffer merely
      // asks whether the key exists.
      size_t n = std::min(item.value.size(), size - 1);
      std::memcpy(value, item.value.data(), n);
      value[n] = '\0';
    }
    return 1;
  }
  return 0;
}

int StrSetKey(char* text, const char* key, const char* value, size_t size) {
  if (text == nullptr || key == nullptr || value == nullptr) return 0;
  std::string result(text);
  std::string item = FormatItem(key, value);
  bool replaced = false;
  for (const Item& it : ParseItems(text)) {
    if (!SameKey(it.key, key)) continue;
    // Replaces the first match, the same item StrGetKey reads; later duplicates stay.
    result.replace(it.begin, it.end - it.begin, item);
    replaced = true;
    break;
  }
  if (!replaced) {
    if (!result.empty() && !IsSeparator(result.back())) result += ' ';
    result += item;
  }
  // The size includes the terminator. When the result does not fit, the text is left unchanged.
  if (result.size() + 1 > size) return 0;
  std::memcpy(text, result.c_str(), result.size() + 1);
  return 1;
}

int StrDelKey(char* text, const char* key) {
  if (text == nullptr || key == nullptr) return 0;
  std::string result(text);
  auto items = ParseItems(text);
  int removed = 0;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {  // from the end: offsets stay valid
    if (!SameKey(it->key, key)) continue;
    size_t begin = it->begin, end = it->end;
    while (end < result.size() && IsSeparator(result[end])) ++end;
    // Deleting B from "A=1 B=2 C=3" takes the blank after it; deleting C, the last item, takes the
    // blank before it, so no separator is left at the end.
    if (end == result.size()) {
      while (begin > 0 && IsSeparator(result[begin - 1])) --begin;
    }
    result.erase(begin, end - begin);
    ++removed;
  }
  // Deleting only shortens the text, so no buffer size is needed.
  std::memcpy(text, result.c_str(), result.size() + 1);
  return removed > 0 ? 1 : 0;
}
