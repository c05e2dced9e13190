// The text of a maket file, the daily exchange file of the electricity market: its header line
//   ((//<model>:<date>:<object code>["<name>"][:<subcode>]:...++...
// and its data lines
//   (<line code>["<name>"]):<field>:<field>:...:[==))]
// where a field is a value or "<value>*<unit>". Lines are at most kMaxLineChars characters, a
// line holds at most kMaxFields fields of at most kMaxFieldChars characters each; anything longer
// is refused rather than cut.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr size_t kMaxLineChars = 4095;
inline constexpr size_t kMaxFields = 100;
inline constexpr size_t kMaxFieldChars = 63;

// A reason why a maket file is refused (the text is the log's).
class MaketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MaketHeader {
  int model = 0;
  int year = 0, month = 0, day = 0;
  std::string code, subcode, name;  // name: the quoted one, "" when none
  // The device's serial number: the code, with "_" and the subcode when there is one.
  std::string Serial() const;
  // The device's name: the quoted one, else "Объект <code>_<subcode>".
  std::string DeviceName() const;
};

// Reads a header line. A date of four digits (MMDD) lies in the year of `today_*`, or in the
// year before when that date would lie after today. Throws MaketError.
MaketHeader ParseHeader(std::string_view line, int today_year, int today_month, int today_day);

struct MaketLine {
  std::string code;  // without its quoted name
  std::string name;  // the quoted name, else "Линия <code>"
  std::vector<std::string> values;  // decimal points, "" for an empty field
  std::string unit;                 // the unit of the first field ("" when none)
};

// True for a line that holds nothing but blanks and control characters.
bool BlankLine(std::string_view line);

// Reads a data line; throws MaketError.
MaketLine ParseDataLine(std::string_view line);

// The value of a field as a number; throws MaketError for a text that is not one.
double FieldValue(const std::string& text);

}  // namespace tarnwick
