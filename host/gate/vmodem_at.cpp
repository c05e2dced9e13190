// AT command lines and the guarded "+++" escape of the virtual modem.
#include "host/gate/vmodem_at.h"

#include <cstring>

#include "platform/os/ascii_text.h"

namespace vhost {

namespace {

bool IsEol(char c) { return c == '\r' || c == '\n'; }

// The end of the run of characters of `set` from `p` (before `end`).
int RunOf(const char* b, int p, int end, const char* set) {
  while (p < end && b[p] != '\0' && std::strchr(set, b[p]) != nullptr) ++p;
  return p;
}

const char* ReplyOf(int result) {
  switch (result) {
    case 1: return "\r\nOK\r\n";
    case 0: return "\r\nERROR\r\n";
    case 2: return "\r\nNO DIALTONE\r\n";
    case 3: return "\r\nNO CARRIER\r\n";
    default: return "";
  }
}

}  // namespace

int atcmd::Scan(const char* b, int length, std::string* reply) {
  reply->clear();
  if (length < 3) return 0;
  int at = -1;
  for (int i = 0; i + 1 < length && at < 0; ++i) {
    if (vos::UpperAscii(b[i]) == 'A' && vos::UpperAscii(b[i + 1]) == 'T') at = i;
  }
  if (at < 0) return length - 1;  // the last byte may be the 'A' of a command to come
  if (at > 0) return at;
  int eol = 2;
  while (eol < length && !IsEol(b[eol])) ++eol;
  if (eol == length) return 0;
  int result = 1;
  for (int p = 2; p < eol;) {
    char c = vos::UpperAscii(b[p]);
    int q;
    if (c == 'D') {
      q = RunOf(b, p + 1, eol, "1234567890PpTtWw-,+");
      result = OnATD(std::string(b + p + 1, static_cast<size_t>(q - p - 1)));
    } else if (std::strchr("EIQVX", c) != nullptr && c != '\0') {
      q = RunOf(b, p + 1, eol, "1234567890");
      std::string command(1, c);
      command.append(b + p + 1, static_cast<size_t>(q - p - 1));
      result = OnAT(command);
    } else if (c == 'S') {
      q = RunOf(b, p + 1, eol, "1234567890=");
      result = OnATS(std::string(b + p + 1, static_cast<size_t>(q - p - 1)));
    } else {
      if (result == -1) result = 1;
      q = p + 1;
    }
    p = q;
  }
  *reply = ReplyOf(result);
  return eol + 1;
}

int atcmd::OnATD(const std::string&) { return 0; }
int atcmd::OnAT(const std::string&) { return 0; }
int atcmd::OnATS(const std::string&) { return 1; }

void plus_escape::Reset(uint64_t now_ms) {
  held_ = 0;
  last_ms_ = now_ms;
}

void plus_escape::Feed(const unsigned char* bytes, size_t n, uint64_t now_ms, std::string* data) {
  for (size_t i = 0; i < n; ++i) {
    // Bytes of one read came together: only the first of them can follow a silence.
    bool after_silence = i == 0 && now_ms >= last_ms_ + static_cast<uint64_t>(guard_ms_);
    if (bytes[i] == '+' && held_ < 3 && (held_ > 0 || after_silence)) {
      ++held_;
    } else {
      data->append(static_cast<size_t>(held_), '+');
      held_ = 0;
      data->push_back(static_cast<char>(bytes[i]));
    }
  }
  if (n > 0) last_ms_ = now_ms;
}

bool plus_escape::Escaped(uint64_t now_ms, std::string* data) {
  if (held_ == 0 || now_ms < last_ms_ + static_cast<uint64_t>(guard_ms_)) return false;
  bool escaped = held_ == 3;
  if (!escaped) data->append(static_cast<size_t>(held_), '+');  // too few: they were data
  held_ = 0;
  return escaped;
}

}  // namespace vhost
