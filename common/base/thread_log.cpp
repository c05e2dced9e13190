// Per-thread rings of log lines, registered in one list so that any thread can print them all.
#include "common/base/thread_log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace vcommon {

namespace {

// Keeps the latest log lines of each thread in a fixed ring and prints all rings to a file
// descriptor. A thread's first append creates its ring and registers it in a shared list; thread
// and list share ownership, so the lines outlive the thread. An append holds the ring's lock,
// while a print holds the list lock and takes each ring's lock inside it, so code that needs both
// must take the list lock first. The formatting functions build a bounded text and pass it down to
// the same append.
struct Line {
  timespec when{};
  int level = 0;
  std::string text;
};

struct Ring {
  std::mutex lock;  // the owner appends and any thread prints under it
  long tid = 0;
  char name[16] = {};
  bool ended = false;
  std::array<Line, kThreadLogLines> lines;
  size_t next = 0;   // slot of the next line
  size_t count = 0;  // lines held
};

constexpr size_t kEndedRingsKept = 64;

std::mutex& ListLock() {
  static std::mutex lock;  // lives as long as the process: threads may log during exit
  return lock;
}
// Allocated once and never freed, so static destruction at exit cannot remove the list under a
// thread that still logs. Callers hold ListLock.
std::deque<std::shared_ptr<Ring>>& Rings() {
  static auto* rings = new std::deque<std::shared_ptr<Ring>>;
  return *rings;
}

// Marks the thread's ring ended when the thread exits, dropping the oldest ended rings.
struct RingOwner {
  std::shared_ptr<Ring> ring;
  ~RingOwner() {
    if (!ring) return;
    std::lock_guard<std::mutex> lock(ListLock());
    // This flag is guarded by the list lock, not the ring's own lock; ThreadLogPrint reads it
    // under the same lock.
    ring->ended = true;
    size_t ended = 0;
    auto& rings = Rings();
    for (auto it = rings.rbegin(); it != rings.rend(); ++it) ended += (*it)->ended ? 1 : 0;
    // The list is in order of registration, so with 65 ended rings the one registered first goes,
    // whichever thread ended last.
    for (auto it = rings.begin(); it != rings.end() && ended > kEndedRingsKept;) {
      if ((*it)->ended) { it = rings.erase(it); --ended; } else { ++it; }
    }
  }
};

Ring& MyRing() {
  thread_local RingOwner owner;
  if (!owner.ring) {
    owner.ring = std::make_shared<Ring>();
    owner.ring->tid = static_cast<long>(syscall(SYS_gettid));
    pthread_getname_np(pthread_self(), owner.ring->name, sizeof owner.ring->name);
    std::lock_guard<std::mutex> lock(ListLock());
    Rings().push_back(owner.ring);
  }
  return *owner.ring;
}

// A write may take only part of the data, hence the loop. A failure ends it quietly, and the total
// counts just the bytes accepted.
void WriteAll(int fd, const char* data, size_t size, size_t* total) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
    *total += static_cast<size_t>(n);
  }
}

}  // namespace

void ThreadLogAppend(int level, const char* text) {
  if (text == nullptr) return;
  Ring& ring = MyRing();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  size_t len = std::strlen(text);
  if (len > 0 && text[len - 1] == '\n') --len;
  std::lock_guard<std::mutex> lock(ring.lock);
  size_t pos = 0;
  // The body runs at least once, so an empty text still takes a slot. A text of 5000 characters
  // fills three, with 2047, 2047 and 906, all with the same time.
  do {
    size_t part = std::min(len - pos, kThreadLogLineMax);
    Line& line = ring.lines[ring.next];
    line.when = now;
    line.level = level;
    line.text.assign(text + pos, part);
    ring.next = (ring.next + 1) % kThreadLogLines;
    ring.count = std::min(ring.count + 1, kThreadLogLines);
    pos += part;
  } while (pos < len);
}

size_t ThreadLogPrint(int fd) {
  size_t total = 0;
  std::lock_guard<std::mutex> lock(ListLock());
  for (const auto& ring : Rings()) {
    std::lock_guard<std::mutex> ring_lock(ring->lock);
    char head[96];
    int n = std::snprintf(head, sizeof head, "==== Thread %ld (%s)%s, %zu lines\n", ring->tid,
                          ring->name, ring->ended ? " ended" : "", ring->count);
    WriteAll(fd, head, static_cast<size_t>(n), &total);
    // Adding the ring size keeps the unsigned subtraction from wrapping: next 3 with 3 lines gives
    // slot 0, and a full ring with next 10 starts at slot 10.
    size_t first = (ring->next + kThreadLogLines - ring->count) % kThreadLogLines;
    for (size_t i = 0; i < ring->count; ++i) {
      const Line& line = ring->lines[(first + i) % kThreadLogLines];
      struct tm tm {};
      localtime_r(&line.when.tv_sec, &tm);
      char stamp[48];
      size_t s = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
      std::snprintf(stamp + s, sizeof stamp - s, ".%03ld [%d] ", line.when.tv_nsec / 1000000,
                    line.level);
      WriteAll(fd, stamp, std::strlen(stamp), &total);
      WriteAll(fd, line.text.data(), line.text.size(), &total);
      WriteAll(fd, "\n", 1, &total);
    }
  }
  return total;
}

void DebugMsg(const char* fmt, ...) {
  char buf[1024 + 2] = {};
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, 1024 + 1, fmt, ap);
  va_end(ap);
  size_t len = std::strlen(buf);
  // At most 1024 characters were written into the zeroed 1026 bytes, so the line feed replaces the
  // terminator and a zero still follows it.
  if (len == 0 || buf[len - 1] != '\n') buf[len] = '\n';
  ThreadLog("%s", buf);
}

void ThreadLog(const char* fmt, ...) {
  char buf[2047 + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ThreadLogAppend(2, buf);
}

void ZulTrace(const char*) {}

}  // namespace vcommon
