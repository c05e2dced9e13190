// Checking the lines of a readout file.
#include "protocols/iec1107/readout.h"

namespace iec1107 {

namespace {

// "" when `line` is a readout line, else what is wrong with it.
std::string LineFault(std::string_view line) {
  if (line.size() > kLineMax) return "longer than " + std::to_string(kLineMax) + " characters";
  for (char c : line) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return "a character that is not printable ASCII";
    if (c == '!') return "a '!', which would end the readout";
  }
  size_t open = line.find('(');
  if (open == std::string_view::npos || open == 0) return "not an address followed by \"(value)\"";
  for (char c : line.substr(0, open)) {
    if (c == ')' || c == ' ' || c == '/') return "a bad character in the address";
  }
  // Goes from group to group. In "32.32.0(0008)(10-04-02 15:33)" i is 7, then 13, where the next
  // '(' must stand, then 29, the line's size, which ends the loop.
  size_t i = open;
  while (i < line.size()) {
    if (line[i] != '(') return "text after a value";
    size_t close = line.find(')', i + 1);
    if (close == std::string_view::npos) return "a value without its ')'";
    if (line.substr(i + 1, close - i - 1).find('(') != std::string_view::npos) return "a '(' inside a value";
    i = close + 1;
  }
  return "";
}

}  // namespace

bool ParseReadout(std::string_view text, std::vector<std::string>* lines, std::string* why) {
  lines->clear();
  size_t room = 0;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // Without a further LF, end is npos and substr takes the whole rest, so a last line needs no
    // line end.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before the skips, so the number in a fault is the line's place in the file, comments
    // and empty lines included.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string fault = LineFault(line);
    // The 1 is the LF that SendBill adds. Skipped lines take no room, and a line with a fault of
    // its own is not added.
    if (fault.empty() && (room += line.size() + 1) > kLinesRoom) fault = "the readout does not fit its buffer";
    if (!fault.empty()) {
      *why = "line " + std::to_string(number) + ": " + fault;
      // Lines accepted before the fault are removed too, so a caller does not get half a readout.
      lines->clear();
      return false;
    }
    lines->emplace_back(line);
  }
  if (lines->empty()) {
    *why = "no readout lines";
    return false;
  }
  return true;
}

}  // namespace iec1107
