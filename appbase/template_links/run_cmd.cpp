// RunCmd: written from the markers, read back item by item, answered with date texts.
#include "appbase/template_links/run_cmd.h"

#include "appbase/template_links/link_text.h"

using namespace vcommon;

namespace vlinks {

// Converts time markers to the RunCmd text and back, and formats the dates that answer it.
// ComposeRunCmd and ParseRunCmd share one item form, so a change to the form must be made in both.
// ParseRunCmd walks the text with a single index and gives up on the first malformed item,
// returning none of those already read.
std::string ComposeRunCmd(const std::vector<dtdef>& markers) {
  std::string s;
  for (const auto& m : markers) {
    if (m.DontAsk != 0) continue;
    s += "DT" + std::to_string(m.Number) + "=\"@" + std::to_string(m.Type) + ":" + m.Query + "\" ";
  }
  return s;
}

std::optional<std::vector<RunCmdItem>> ParseRunCmd(std::string_view text) {
  std::vector<RunCmdItem> items;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  skip_blanks();
  while (i < text.size()) {
    RunCmdItem item;
    if (text.substr(i, 2) != "DT") return std::nullopt;
    size_t digits = i + 2;
    while (digits < text.size() && digits - (i + 2) < 3 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    size_t count = digits - (i + 2);
    if (count < 1 || count > 2) return std::nullopt;
    item.Key = std::string(text.substr(i, digits - i));
    item.Number = LeadingDigits(text.substr(i + 2), count);
    if (text.substr(digits, 3) != "=\"@") return std::nullopt;
    size_t colon = text.find(':', digits + 3);
    if (colon == std::string_view::npos) return std::nullopt;
    // In DT1="@6:Start" digits is 3 and colon is 7, so the type is the one character at 6.
    if (!ParseInt32(text.substr(digits + 3, colon - digits - 3), &item.Type)) return std::nullopt;
    // The question runs to the next double quote and may itself contain colons.
    size_t quote = text.find('"', colon + 1);
    if (quote == std::string_view::npos) return std::nullopt;
    item.Question = std::string(text.substr(colon + 1, quote - colon - 1));
    items.push_back(std::move(item));
    i = quote + 1;
    skip_blanks();
  }
  return items;
}

std::string RunCmdDate(const SYSTEMTIME& t, int type) {
  std::string s = std::to_string(t.wYear) + "/" + std::to_string(t.wMonth) + "/" + std::to_string(t.wDay);
  // Types up to 5 carry the date alone.
  if (type > 5) {
    s += "T" + std::to_string(t.wHour) + ":" + std::to_string(t.wMinute) + ":" + std::to_string(t.wSecond);
  }
  return s;
}

}  // namespace vlinks
