// Reading the header and data lines of maket files (see maket_text.h).
#include "utilities/Tarnwick/maket_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/time/timemod.h"

namespace tarnwick {
namespace {

// The text up to the next ':' from `at` (moved past the ':'); false when there is none.
bool NextField(std::string_view text, size_t* at, std::string_view* field) {
  // Only text closed by a ':' is a field: "10:20:" gives 10 and 20, but "10:20" gives 10 alone. On
  // false, the position and the field stay as they were.
  size_t colon = text.find(':', *at);
  if (colon == std::string_view::npos) return false;
  *field = text.substr(*at, colon - *at);
  *at = colon + 1;
  return true;
}

// "code" and "name" of `code"name"` (the name without its quotes; the code cut at the quote).
void SplitName(std::string_view text, std::string* code, std::string* name) {
  size_t quote = text.find('"');
  *code = std::string(text.substr(0, quote));
  name->clear();
  if (quote != std::string_view::npos) {
    // A name without its closing quote runs to the end of the text.
    size_t end = text.find('"', quote + 1);
    *name = std::string(text.substr(quote + 1, end == std::string_view::npos ? end : end - quote - 1));
  }
}

std::string Trimmed(std::string_view text) {
  size_t from = text.find_first_not_of(" \t");
  if (from == std::string_view::npos) return "";
  size_t to = text.find_last_not_of(" \t");
  return std::string(text.substr(from, to - from + 1));
}

void CheckLength(const std::string& text, const char* what) {
  // The size is in bytes, and Run passes UTF-8, so a Cyrillic letter counts as two.
  if (text.size() > kMaxFieldChars) {
    throw MaketError(std::string(what) + " длиннее " + std::to_string(kMaxFieldChars) + " символов");
  }
}

bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace

std::string MaketHeader::Serial() const { return subcode.empty() ? code : code + "_" + subcode; }

std::string MaketHeader::DeviceName() const { return name.empty() ? "Объект " + code + "_" + subcode : name; }

MaketHeader ParseHeader(std::string_view line, int today_year, int today_month, int today_day) {
  size_t start = line.find("((//");
  if (start == std::string_view::npos) throw MaketError("'((//' absent in 1st line");
  size_t at = start + 4;
  std::string_view model, date, object;
  if (!NextField(line, &at, &model)) throw MaketError("отсутствует код макета");
  if (!NextField(line, &at, &date)) throw MaketError("1st line uncomplete");
  MaketHeader h;
  std::string model_text = Trimmed(model);
  // Nine digits at most keep atoi within int. Whether the model is supported is decided later, by
  // the converter's Header.
  if (!Digits(model_text) || model_text.size() > 9) throw MaketError("отсутствует код макета");
  h.model = std::atoi(model_text.c_str());
  std::string d = Trimmed(date);
  if ((d.size() != 4 && d.size() != 6 && d.size() != 8) || !Digits(d)) {
    throw MaketError("не распознана дата, д.б. YYYYMMDD или YYMMDD или MMDD");
  }
  // All three date forms end in MMDD, so month and day are read from the last four digits.
  const char* digits = d.c_str() + d.size() - 4;
  h.month = (digits[0] - '0') * 10 + (digits[1] - '0');
  h.day = (digits[2] - '0') * 10 + (digits[3] - '0');
  if (d.size() == 4) {
    // A date without a year is taken as the latest one not after today: read on 5 January 2025,
    // "1231" falls in 2024 and "0105" in 2025.
    h.year = (h.month > today_month || (h.month == today_month && h.day > today_day)) ? today_year - 1 : today_year;
  } else {
    // What stands before MMDD is the year, two or four digits: "240315" passes 24 to CompleteYear.
    h.year = vcommon::CompleteYear(std::atoi(d.substr(0, d.size() - 4).c_str()));
  }
  if (h.month < 1 || h.month > 12 || h.day < 1 || h.day > 31) {
    throw MaketError("не распознана дата, д.б. YYYYMMDD или YYMMDD или MMDD");
  }
  // The object field ends at the first ':', even inside a quoted name.
  if (!NextField(line, &at, &object)) throw MaketError("отсутствует код обьекта");
  SplitName(object, &h.code, &h.name);
  h.code = Trimmed(h.code);
  if (h.code.empty()) throw MaketError("отсутствует код обьекта");
  CheckLength(h.code, "код обьекта");
  CheckLength(h.name, "имя обьекта");
  std::string_view rest = line.substr(at);
  if (rest.find("++") == std::string_view::npos) throw MaketError("Отсутствует '++' в первой строке");
  // A subcode stands before the next ':' when something other than the "++" part comes first.
  std::string_view sub;
  size_t sub_at = at;
  // "3:++" gives subcode 3. A rest that starts with "++", or whose first field contains it, has no
  // subcode. The search moves its own position, sub_at.
  if (Trimmed(rest).rfind("++", 0) != 0 && NextField(line, &sub_at, &sub) && sub.find("++") == std::string_view::npos) {
    h.subcode = Trimmed(sub);
    CheckLength(h.subcode, "подкод обьекта");
    if (line.substr(sub_at).find("++") == std::string_view::npos) {
      throw MaketError("Отсутствует '++' в первой строке");
    }
  }
  return h;
}

bool BlankLine(std::string_view line) {
  for (char ch : line) {
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative and pass for
    // blanks. Control characters count as blank.
    if (static_cast<unsigned char>(ch) > ' ') return false;
  }
  return true;
}

MaketLine ParseDataLine(std::string_view line) {
  // Whatever follows the end mark is dropped before the line is searched.
  size_t end = line.find("==))");
  if (end != std::string_view::npos) line = line.substr(0, end);
  size_t open = line.find('(');
  // Looking for "):" rather than ")" lets a name hold brackets: in (12"Ввод (резерв)"): the inner
  // bracket is followed by a quote and does not end the code.
  size_t close = open == std::string_view::npos ? open : line.find("):", open);
  if (open == std::string_view::npos || close == std::string_view::npos) throw MaketError("(line) absent");
  MaketLine l;
  SplitName(line.substr(open + 1, close - open - 1), &l.code, &l.name);
  l.code = Trimmed(l.code);
  if (l.code.empty()) throw MaketError("(line) absent");
  CheckLength(l.code, "код линии");
  CheckLength(l.name, "имя линии");
  if (l.name.empty()) l.name = "Линия " + l.code;
  size_t at = close + 2;
  std::string_view field;
  while (NextField(line, &at, &field)) {
    // The test precedes the push, so exactly kMaxFields fields are accepted and one more throws.
    if (l.values.size() == kMaxFields) {
      throw MaketError("в строке линии " + l.code + " больше " + std::to_string(kMaxFields) + " полей");
    }
    // A field may carry a unit after '*': "123,5*кВт" gives the value 123.5, and the unit is kept
    // from the first field only.
    size_t star = field.find('*');
    std::string value = Trimmed(field.substr(0, star));
    CheckLength(value, "значение");
    for (char& ch : value) {
      if (ch == ',') ch = '.';
    }
    // Called only for its exception, so a bad number refuses the line while it is being parsed.
    // Empty fields are allowed.
    if (!value.empty()) FieldValue(value);
    if (l.values.empty() && star != std::string_view::npos) {
      std::string_view unit = field.substr(star + 1);
      l.unit = Trimmed(unit.substr(0, unit.find('"')));
      CheckLength(l.unit, "единица");
    }
    // Empty values are stored too, because a value's index decides its interval or direction.
    l.values.push_back(value);
  }
  return l;
}

double FieldValue(const std::string& text) {
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The end test catches trailing text such as "12a", and isfinite refuses "inf" and "nan", which
  // strtod accepts. An empty text needs its own test, since strtod stops at its terminator as
  // after a complete number.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    throw MaketError("значение '" + text + "' не число");
  }
  return v;
}

}  // namespace tarnwick
