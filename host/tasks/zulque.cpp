// The message queue: two intrusive lists, the posters' under one lock and the taker's under
// another, and an auto-reset event: a flag that takers sleep on as a futex, woken only when
// someone sleeps. (A condition variable would have the woken taker take its mutex back in the
// contended state and pay a wake-up call on its release: a system call more on each wake-up.)
// The taker moves the whole posted list to its own at once, so that posters and taker meet on a
// lock once per batch rather than once per message.
#include "host/tasks/zulque.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/memory/heap.h"
#include "platform/os/byte_order.h"

using namespace vcommon;

namespace vhost {

namespace {

using vos::Put32;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* Word(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

// Sleeps while the word holds `expected`, at most `left` (nullptr: without limit); returns on a
// wake, a change of the word, a signal or the time-out.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* left) {
  ::syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected, left, nullptr, 0);
}

}  // namespace

zulque::zulque() = default;

zulque::~zulque() {
  std::lock_guard<std::mutex> take(take_lock_);
  std::lock_guard<std::mutex> guard(lock_);
  for (_msgque** list : {&taken_, &first_}) {
    while (*list != nullptr) {
      _msgque* next = (*list)->next;
      std::free(*list);
      *list = next;
    }
  }
  last_ = nullptr;
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void zulque::SetEvent() {
  if (!signaled_.load(std::memory_order_relaxed) && wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  // Stored only when it changes: a spinning taker reads it, and every store would take its line.
  if (!signaled_.load(std::memory_order_relaxed)) signaled_.store(1, std::memory_order_release);
}

void zulque::WakeOne() {
  ::syscall(SYS_futex, Word(&signaled_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void zulque::ResetEvent() {
  if (signaled_.load(std::memory_order_relaxed) && wake_fd_ >= 0) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
  if (signaled_.load(std::memory_order_relaxed)) signaled_.store(0, std::memory_order_relaxed);
}

bool zulque::SpinForEvent(std::unique_lock<std::mutex>& lock) {
  if (spin_skip_ > 0) {
    --spin_skip_;
    return false;
  }
  lock.unlock();
  auto pause = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  };
  for (int i = 0; i < kSpins && !signaled_.load(std::memory_order_acquire); ++i) pause();
  // The poster that set the event may still hold the lock: wait for it the same way rather than
  // sleep on the lock and have the poster wake us.
  for (int i = 0; i < kSpins && !lock.try_lock(); ++i) pause();
  if (!lock.owns_lock()) lock.lock();
  if (!signaled_.load(std::memory_order_relaxed)) {
    spin_backoff_ = spin_backoff_ * 2 + 1 < kMaxSpinSkip ? spin_backoff_ * 2 + 1 : kMaxSpinSkip;
    spin_skip_ = spin_backoff_;
    return false;
  }
  spin_backoff_ = 0;
  ResetEvent();  // taken as a wait takes it
  return true;
}

int zulque::WakeFd() {
  std::lock_guard<std::mutex> guard(lock_);
  if (wake_fd_ < 0) {
    wake_fd_ = ::eventfd(signaled_.load(std::memory_order_relaxed) ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return wake_fd_;
}

int zulque::Post(uint32_t code, uintptr_t owner, void* pointer, const void* data, int length) {
  if (data == nullptr || length < 0) length = 0;
  auto* node = static_cast<_msgque*>(std::malloc(sizeof(_msgque) + static_cast<size_t>(length)));
  if (node == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  node->next = nullptr;
  node->code = code;
  node->owner = owner;
  node->pointer = pointer;
  node->length = length;
  if (length > 0) std::memcpy(MsgData(node), data, static_cast<size_t>(length));
  bool wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    node->prev = last_;
    if (last_ != nullptr) last_->next = node; else first_ = node;
    last_ = node;
    // A sleeper is woken when the event turns set: while it stays set, the taker woken for it
    // has yet to take it, and a second wake would only cost a call.
    wake = !signaled_.load(std::memory_order_relaxed) && waiters_ > 0;
    SetEvent();
  }
  if (wake) WakeOne();
  return 1;
}

bool zulque::WaitEvent(std::unique_lock<std::mutex>& lock, int ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      ms == INT_MAX ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  ++waiters_;
  bool got;
  // A wake may find the event taken by another taker meanwhile: sleep again for what is left.
  while (!(got = signaled_.load(std::memory_order_relaxed) != 0)) {
    timespec left{};
    if (ms != INT_MAX) {  // without limit: no timer to arm and cancel
      auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (ns <= 0) break;
      left = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    lock.unlock();
    FutexWait(&signaled_, 0, ms == INT_MAX ? nullptr : &left);
    lock.lock();
  }
  --waiters_;
  if (got) ResetEvent();  // auto-reset: one waiter takes the signal
  return got;
}

_msgque* zulque::_get(int ms) {
  if (ms == 0) ms = INT_MAX;
  std::unique_lock<std::mutex> take(take_lock_);
  while (true) {
    if (taken_ == nullptr) {
      // The taker's list is used up: take every message posted since, oldest first.
      std::unique_lock<std::mutex> lock(lock_);
      taken_ = first_;
      first_ = last_ = nullptr;
      if (taken_ == nullptr) {
        ResetEvent();  // empty: a stale signal is dropped
        if (ms < 0) return nullptr;
        take.unlock();  // another taker may look meanwhile without waiting
        // A poster that is busy sends the next message within microseconds: a short spin takes
        // it without the sleep and the wake-up.
        if (!SpinForEvent(lock)) WaitEvent(lock, ms);
        lock.unlock();
        take.lock();
        ms = -1;  // one more look, no second wait
        continue;
      }
    }
    _msgque* node = taken_;
    taken_ = node->next;
    // The next node was written on a poster's processor: fetch it while this one is used (its
    // prev is left as it is: nothing reads the prev of the taker's first node).
    if (taken_ != nullptr) __builtin_prefetch(taken_);
    node->next = node->prev = nullptr;
    return node;
  }
}

int zulque::Get(void* buffer, int size, int ms) {
  _msgque* node = _get(ms);
  if (node == nullptr) return 0;
  unsigned char whole[kMsgHeaderSize] = {};
  Put32(whole + 8, node->code);
  Put32(whole + 12, static_cast<uint32_t>(node->owner));
  Put32(whole + 20, static_cast<uint32_t>(node->length));
  int total = kMsgHeaderSize + node->length;
  int n = size < total ? (size > 0 ? size : 0) : total;
  auto* out = static_cast<unsigned char*>(buffer);
  int head = n < kMsgHeaderSize ? n : kMsgHeaderSize;
  if (head > 0) std::memcpy(out, whole, static_cast<size_t>(head));
  if (n > kMsgHeaderSize)
    std::memcpy(out + kMsgHeaderSize, MsgData(node), static_cast<size_t>(n - kMsgHeaderSize));
  Free(node->pointer);
  std::free(node);
  return size < total ? -total : total;
}

int zulque::GetData(void* buffer, int size, int ms) {
  _msgque* node = _get(ms);
  if (node == nullptr) return 0;
  int length = node->length;
  int n = size < length ? (size > 0 ? size : 0) : length;
  if (n > 0) std::memcpy(buffer, MsgData(node), static_cast<size_t>(n));
  Free(node->pointer);
  std::free(node);
  return size < length ? -length : length;
}

int zulque::CheckQue(int ms) {
  std::unique_lock<std::mutex> lock(lock_);
  if (signaled_.load(std::memory_order_relaxed)) {
    ResetEvent();
    return 0;
  }
  if (ms <= 0) return kWaitTimeout;
  return WaitEvent(lock, ms) ? 0 : kWaitTimeout;
}

void zulque::WakeUp() {
  bool wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A sleeper is woken when the event turns set: while it stays set, the taker woken for it
    // has yet to take it, and a second wake would only cost a call.
    wake = !signaled_.load(std::memory_order_relaxed) && waiters_ > 0;
    SetEvent();
  }
  if (wake) WakeOne();
}

int zulque::Clear() {
  std::lock_guard<std::mutex> take(take_lock_);
  std::lock_guard<std::mutex> guard(lock_);
  int dropped = 0;
  for (_msgque** list : {&taken_, &first_}) {  // the taker's list holds the older messages
    while (*list != nullptr) {
      _msgque* next = (*list)->next;
      OnDestroyMsg(*list);
      std::free(*list);
      *list = next;
      ++dropped;
    }
  }
  last_ = nullptr;
  return dropped;
}

void zulque::OnDestroyMsg(_msgque*) {}

}  // namespace vhost
