// The answer's header lines `header`: 16 entries of a name (31 characters) and a value (255
// characters), names matched without regard to ASCII case. Longer names and values are cut; a
// seventeenth name is refused. An entry whose value is empty is not sent. HeadText makes any text
// fit for the answer's head.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webserver {

// `text` as the status line or a header line may carry it: printable ASCII as it is, every other
// byte (control bytes, DEL, bytes from 0x80) as %XX, so that nothing a request brought in can
// end a line early or reach a terminal as a control sequence.
std::string HeadText(std::string_view text);

class header {
 public:
  static constexpr int kEntries = 16;
  struct Entry {
    char name[32];
    char value[256];
  };

  void Clear() { count_ = 0; }
  // Sets the value of `name`, adding the entry when it is new: 1, or 0 when the list is full.
  int Add(const char* name, const char* value);
  // The same with a number.
  int AddI(const char* name, long value);
  // The value of `name`, or NULL.
  const char* Get(const char* name) const;
  int count() const { return count_; }
  const Entry& at(int i) const { return entries_[i]; }

 private:
  Entry entries_[kEntries] = {};
  int count_ = 0;
};

}  // namespace webserver
