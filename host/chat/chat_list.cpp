// The chat's message list under its lock.
#include "host/chat/chat_list.h"

#include <ctime>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <cstdio>
#include "platform/core/volmora.h"

namespace chat {
namespace {

// Keeps the latest chat messages in memory, with one mutex guarding the queue, the counter and the
// limit. Add numbers each message under the lock and drops the oldest above the limit; a reader
// passes Since the last number it saw. Numbers keep rising after Clear, so a reader's old number
// stays usable.
struct List {
  std::mutex mu;
  std::deque<chatmsg> messages;
  uint64_t last = 0;
  size_t limit = 0;  // 0: not read yet
};

List& TheList() {
  static auto* list = new List;  // lives through exit: a task may still write
  return *list;
}

size_t LimitSetting() {
  auto v = vcore::StoredSetting("Web.ChatLimit");
  if (!v) return kDefaultLimit;
  long long n = v->type == vos::RegValue::kDword ? static_cast<long long>(v->dword)
                                                 : std::strtoll(v->text.c_str(), nullptr, 10);
  return n > 0 ? static_cast<size_t>(n) : kDefaultLimit;
}

}  // namespace

uint64_t Add(const char* author, const std::string& text) {
  chatmsg m;
  m.time = static_cast<uint32_t>(::time(nullptr));
  m.author = author != nullptr && author[0] != '\0' ? author : "Server";
  if (m.author.size() > kAuthorSize - 1) m.author.resize(kAuthorSize - 1);
  m.text = text;
  // The cast matters where char is signed: a UTF-8 byte above 127 would be negative and miss the
  // line end.
  if (!m.text.empty() && static_cast<unsigned char>(m.text.back()) >= 32) m.text += "\r\n";
  size_t limit_now;
  {
    std::lock_guard<std::mutex> guard(TheList().mu);
    limit_now = TheList().limit;
  }
  if (limit_now == 0) limit_now = LimitSetting();  // read outside the lock: it may touch files
  uint64_t seq;
  {
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.mu);
    // Tested again, since another thread may have set the limit while the lock was free.
    if (list.limit == 0) list.limit = limit_now;
    seq = m.seq = ++list.last;
    list.messages.push_back(std::move(m));
    while (list.messages.size() > list.limit) list.messages.pop_front();
  }
  // m has been moved from, so the name is taken from the argument again.
  std::string who = author != nullptr && author[0] != '\0' ? author : "Server";
  char line[160];
  std::snprintf(line, sizeof line, "CHAT: сообщение %llu от %.40s", static_cast<unsigned long long>(seq),
                who.c_str());
  Log(7, line);
  return seq;
}

// With a limit of 3 and messages 1 to 5 added, 3, 4 and 5 are held: Since(3) returns 4 and 5,
// Since(1) all three.
std::vector<chatmsg> Since(uint64_t after) {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.mu);
  std::vector<chatmsg> out;
  for (const chatmsg& m : list.messages) {
    if (m.seq > after) out.push_back(m);
  }
  return out;
}

uint64_t Newest() {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.mu);
  return list.last;
}

void SetLimit(size_t limit) {
  if (limit == 0) limit = LimitSetting();
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.mu);
  list.limit = limit;
  while (list.messages.size() > list.limit) list.messages.pop_front();
}

void Clear() {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.mu);
  list.messages.clear();
}

}  // namespace chat
