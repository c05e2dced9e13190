// The AT side of the virtual modem: `atcmd` finds and runs the AT commands in what a client sent
// while in command mode, and `plus_escape` spots the escape "+++" in online data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vhost {

class atcmd {
 public:
  virtual ~atcmd() = default;

  // Looks at the `length` bytes received and returns how many of them the caller removes: 0
  // while fewer than 3 bytes wait or a command has no end of line yet; the bytes before "AT"
  // (either case; without "AT" all but the last byte); else one command line up to and including
  // its CR or LF, whose commands are run through the slots below, in order:
  //   D + dial characters "1234567890PpTtWw-,+"  OnATD(those characters)
  //   E, I, Q, V or X + digits                    OnAT(the letter in upper case and the digits)
  //   S + characters "1234567890="                OnATS(those characters)
  //   anything else is skipped (and turns a dial's -1 into 1)
  // `reply` gets the answer of the last result: "\r\nOK\r\n" 1, "\r\nERROR\r\n" 0,
  // "\r\nNO DIALTONE\r\n" 2, "\r\nNO CARRIER\r\n" 3, nothing for other results.
  int Scan(const char* buffer, int length, std::string* reply);

  virtual int OnATD(const std::string& dial);
  virtual int OnAT(const std::string& command);
  virtual int OnATS(const std::string& command);
};

// The escape from online data to command mode: "+++" alone, with a guard time of silence before
// the first '+' and after the third. Pluses that may begin an escape are held back; when other
// bytes follow them within the guard time they are data and go out before those bytes.
class plus_escape {
 public:
  explicit plus_escape(int guard_ms = 1000) : guard_ms_(guard_ms) {}

  // Starts watching at `now_ms` (the line went online): the silence before counts from then.
  void Reset(uint64_t now_ms);
  // Takes bytes received at `now_ms`; appends to `data` those that are data, in order.
  void Feed(const unsigned char* bytes, size_t n, uint64_t now_ms, std::string* data);
  // Once the guard time has passed since the last byte: true when three pluses were held (they
  // are dropped); fewer held pluses were data after all and are appended to `data`.
  bool Escaped(uint64_t now_ms, std::string* data);
  int Held() const { return held_; }

 private:
  int guard_ms_;
  int held_ = 0;
  uint64_t last_ms_ = 0;  // when the last byte came
};

}  // namespace vhost
