// The chat ("Конференция"): short messages of browser users and of the operator at the host,
// kept in memory for the life of the process. Every access goes through one lock (the web
// server's task and the control console's task use the list at the same time). The list keeps
// the newest messages only: at most the setting "Web.ChatLimit" (default 1,000), so that
// visitors cannot fill the memory. Each message gets a sequence number, so that a reader that
// remembers the last number it showed finds the new ones even after old ones were dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chat {

inline constexpr size_t kAuthorSize = 32;     // the author's text, NUL included
inline constexpr size_t kDefaultLimit = 1000;

struct chatmsg {
  uint32_t time = 0;    // when the message was added
  std::string author;   // the client's address, or "Server" for the operator
  std::string text;     // UTF-8; ends with CR LF unless it is empty or ends with a control byte
  uint64_t seq = 0;     // 1 for the first message of the process
};

// `AddChat`: appends a message with the time now. `author` NULL (or empty) means the operator
// ("Server"); longer authors are cut to 31 bytes. CR LF is appended when the last byte of the
// text is 32 or above. Writes a log line, so that a message is noticed while nobody watches the
// chat. Returns the message's sequence number.
uint64_t Add(const char* author, const std::string& text);

// The messages whose number is above `after` (0: all that are kept), oldest first.
std::vector<chatmsg> Since(uint64_t after);
// The number of the newest message (0 when there was none).
uint64_t Newest();

// The limit of kept messages (0 reads the setting again). For tests and for the setting.
void SetLimit(size_t limit);
// Drops every message (the numbers go on). For tests.
void Clear();

}  // namespace chat
