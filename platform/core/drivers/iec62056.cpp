// IEC 62056-21 mode C frames (see iec62056.h).
#include "platform/core/drivers/iec62056.h"

#include <cstdlib>

#include "platform/os/ascii_text.h"

namespace vcore::iec62056 {
namespace {

// Builds and takes apart protocol frames in memory, without input or output and without state
// between calls. The result of one step fits the next: MessageLength finds the end of a received
// message, ParseMessage checks and unwraps it, ParseDataBlock splits the block into data sets, and
// ValueNumber or the clock and stamp functions read the single texts. The fixed-width date and
// time fields go through Digits, which checks the bounds.
bool Digit(char c) { return c >= '0' && c <= '9'; }

// `n` digits at `text[at]` as a number; false when not all are digits.
bool Digits(std::string_view text, size_t at, size_t n, int* out) {
  // Tested before the loop, so a text that is too short gives false instead of a read past its
  // end.
  if (at + n > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!Digit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = v;
  return true;
}

// Three two-digit fields separated by `sep` (or not separated at all).
bool Triple(std::string_view text, char sep, int* a, int* b, int* c) {
  // The length picks the form: 8 characters for "12:34:56", 6 for "123456". Fields are written one
  // by one, so after a false result some of them may already have changed.
  if (text.size() == 8 && text[2] == sep && text[5] == sep)
    return Digits(text, 0, 2, a) && Digits(text, 3, 2, b) && Digits(text, 6, 2, c);
  if (text.size() == 6) return Digits(text, 0, 2, a) && Digits(text, 2, 2, b) && Digits(text, 4, 2, c);
  return false;
}

}  // namespace

bool SignOn(std::string_view address, std::string* out) {
  if (address.size() > 32) return false;
  // Besides odd characters this keeps '/' , '!' and line ends out of the address, which would
  // otherwise break up the frame built below.
  for (char c : address)
    if (!(Digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ')) return false;
  *out = "/?" + std::string(address) + "!\r\n";
  return true;
}

bool ParseIdentification(std::string_view line, Identification* out) {
  // The CR must go before the character check, which refuses everything below 0x20.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Five characters are the least: '/', three for the manufacturer and one for the baud rate.
  // "/ABC5" passes with an empty ident.
  if (line.size() < 5 || line.size() > kIdentMax || line[0] != '/') return false;
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  out->manufacturer = std::string(line.substr(1, 3));
  out->baud = line[4];
  out->ident = std::string(line.substr(5));
  return true;
}

int BaudOf(char z) {
  static const int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
  // The range test guards the table index: '5' reads kRates[5], which is 9600.
  return z >= '0' && z <= '6' ? kRates[z - '0'] : 0;
}

std::string Acknowledgement(char z, bool programming) {
  return std::string{kAck, '0', z, programming ? '1' : '0', '\r', '\n'};
}

uint8_t Bcc(std::string_view bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

size_t MessageLength(std::string_view bytes) {
  size_t etx = bytes.find(kEtx);
  // An ETX in the last place means that the block check character has not arrived yet, so the
  // message is still incomplete.
  if (etx == std::string_view::npos || etx + 1 >= bytes.size()) return 0;
  // The index of ETX plus two covers ETX and the check character: with ETX at index 2 the message
  // is 4 bytes long.
  return etx + 2;
}

bool ParseMessage(std::string_view message, std::string* command, std::string* block, std::string* why) {
  command->clear();
  block->clear();
  if (message.size() < 3 || (message[0] != kStx && message[0] != kSoh)) {
    *why = "the message does not begin with STX or SOH";
    return false;
  }
  size_t etx = message.find(kEtx);
  // The search takes the first ETX, so a check character that happens to equal ETX does no harm.
  // Bytes after the check character make the message invalid, so the caller has to cut it to
  // MessageLength first.
  if (etx == std::string_view::npos || etx + 2 != message.size()) {
    *why = "the message does not end with ETX and the block check character";
    return false;
  }
  // The check covers the bytes after the start character up to and including ETX, the same range
  // that CommandMessage sums.
  if (Bcc(message.substr(1, etx)) != static_cast<uint8_t>(message[etx + 1])) {
    *why = "bad block check character";
    return false;
  }
  // The first byte is STX or SOH, so etx is at least 1 and the length cannot wrap; at 1 the body
  // is empty.
  std::string_view body = message.substr(1, etx - 1);
  if (message[0] == kSoh) {
    // Without an STX the whole body is the command and the block stays empty.
    size_t stx = body.find(kStx);
    *command = std::string(body.substr(0, stx));
    if (stx != std::string_view::npos) *block = std::string(body.substr(stx + 1));
    if (command->empty() || command->size() > 2) {
      *why = "a programming message without its command";
      return false;
    }
    return true;
  }
  *block = std::string(body);
  return true;
}

std::string CommandMessage(std::string_view command, std::string_view data) {
  std::string body(command);
  if (!data.empty()) {
    body += kStx;
    body += data;
  }
  body += kEtx;
  // The check character is taken over the body with its ETX but without SOH. For "B0" without data
  // that is 0x42 ^ 0x30 ^ 0x03 = 0x71, so the message ends in 'q'.
  return std::string(1, kSoh) + body + static_cast<char>(Bcc(body));
}

std::vector<DataSet> ParseDataBlock(std::string_view block, int* bad) {
  std::vector<DataSet> sets;
  *bad = 0;
  while (!block.empty()) {
    // When no LF is left, the rest of the block is taken as the last line and the block becomes
    // empty, which ends the loop.
    size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    block = lf == std::string_view::npos ? std::string_view() : block.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "!") continue;
    // A line may carry several data sets one after the other: "1.8.1(...)1.8.2(...)".
    size_t at = 0;
    while (at < line.size()) {
      size_t open = line.find('(', at);
      DataSet set;
      set.address = std::string(vos::Trim(line.substr(at, open == std::string_view::npos ? open : open - at)));
      bool ok = open != std::string_view::npos && !set.address.empty();
      // Brackets that follow each other directly belong to one address; another character after
      // ')' starts the next one. "1.8.1(5)(6)1.8.2(7)" gives two sets, the first with two values.
      // A good set has at least one bracket, so `at` moves forward and the outer loop ends.
      while (ok && open < line.size() && line[open] == '(') {
        size_t close = line.find(')', open);
        if (close == std::string_view::npos) {
          ok = false;
          break;
        }
        set.values.emplace_back(line.substr(open + 1, close - open - 1));
        open = close + 1;
      }
      if (!ok) {  // the rest of the line is no data set
        // Sets read earlier in the line are kept, and blanks at its end are not counted. "1.8.1(5)
        // x" gives one set and raises the count by one.
        if (!vos::Trim(line.substr(at)).empty()) ++*bad;
        break;
      }
      sets.push_back(std::move(set));
      at = open;
    }
  }
  return sets;
}

bool ValueNumber(std::string_view text, double* out) {
  std::string number(vos::Trim(text.substr(0, text.find('*'))));
  if (number.empty()) return false;
  // strtod would also take exponents, hexadecimal numbers and "inf"; the character check refuses
  // them first.
  for (char c : number)
    if (!Digit(c) && c != '.' && c != '-' && c != '+') return false;
  char* end = nullptr;
  double v = std::strtod(number.c_str(), &end);
  // Refuses what passes the character check but is not one number, such as "1-2" or a lone "-".
  if (end != number.c_str() + number.size()) return false;
  *out = v;
  return true;
}

bool ClockTime(std::string_view text, int* hour, int* minute, int* second) {
  // The fields are written before their ranges are checked, so the caller must not use them after
  // false.
  return Triple(vos::Trim(text), ':', hour, minute, second) && *hour < 24 && *minute < 60 && *second < 60;
}

bool ClockDate(std::string_view text, int* year, int* month, int* day) {
  int yy;
  if (!Triple(vos::Trim(text), '-', &yy, month, day) || *month < 1 || *month > 12 || *day < 1 || *day > 31) return false;
  *year = 2000 + yy;
  return true;
}

bool StampText(std::string_view text, Stamp* out) {
  text = vos::Trim(text);
  // Filled here and copied out at the end, so a refused text leaves *out as it was.
  Stamp s;
  auto all_digits = [](std::string_view t) {
    for (char c : t)
      if (!Digit(c)) return false;
    return true;
  };
  bool ok = false;
  // The length decides how much is read: "2403151230" becomes 2024-03-15 12:30 with second 0, and
  // six digits give midnight.
  if (all_digits(text) && (text.size() == 6 || text.size() == 10 || text.size() == 12)) {
    // YYMMDD, YYMMDDhhmm, YYMMDDhhmmss
    ok = Digits(text, 0, 2, &s.year) && Digits(text, 2, 2, &s.month) && Digits(text, 4, 2, &s.day) &&
         (text.size() < 10 || (Digits(text, 6, 2, &s.hour) && Digits(text, 8, 2, &s.minute))) &&
         (text.size() < 12 || Digits(text, 10, 2, &s.second));
    s.year += 2000;
  } else {
    size_t blank = text.find(' ');
    std::string_view date = text.substr(0, blank);
    std::string_view time = blank == std::string_view::npos ? std::string_view() : vos::Trim(text.substr(blank));
    // Length and separator positions tell the forms apart. The size is tested first, so the
    // indexes stay inside the text.
    if (date.size() == 8 && date[2] == '-' && date[5] == '-') {  // YY-MM-DD
      ok = Digits(date, 0, 2, &s.year) && Digits(date, 3, 2, &s.month) && Digits(date, 6, 2, &s.day);
      s.year += 2000;
    } else if (date.size() == 10 && date[4] == '-' && date[7] == '-') {  // YYYY-MM-DD
      ok = Digits(date, 0, 4, &s.year) && Digits(date, 5, 2, &s.month) && Digits(date, 8, 2, &s.day);
    } else if ((date.size() == 8 || date.size() == 10) && date[2] == '.' && date[5] == '.') {  // DD.MM.YY[YY]
      // The year takes what follows the second dot, two digits or four; only the short form gets
      // 2000 added.
      ok = Digits(date, 0, 2, &s.day) && Digits(date, 3, 2, &s.month) &&
           Digits(date, 6, date.size() - 6, &s.year);
      if (date.size() == 8) s.year += 2000;
    }
    if (ok && !time.empty()) {  // hh:mm or hh:mm:ss
      ok = (time.size() == 5 || (time.size() == 8 && time[5] == ':')) && time[2] == ':' &&
           Digits(time, 0, 2, &s.hour) && Digits(time, 3, 2, &s.minute) &&
           (time.size() == 5 || Digits(time, 6, 2, &s.second));
    }
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it serves as an index into kDays. February has 29 days in the
  // table, so the next condition refuses that day outside leap years: 1900 fails, 2000 passes.
  if (!ok || s.month < 1 || s.month > 12 || s.day < 1 || s.day > kDays[s.month - 1] ||
      (s.month == 2 && s.day == 29 && !(s.year % 4 == 0 && (s.year % 100 != 0 || s.year % 400 == 0))) ||
      s.hour > 23 || s.minute > 59 || s.second > 59)
    return false;
  *out = s;
  return true;
}

}  // namespace vcore::iec62056
