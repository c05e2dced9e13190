// The message queue: an intrusive list under one lock, and an auto-reset event made of a flag
// and a condition variable that is signalled only when someone waits.
#include "host/tasks/zulque.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/memory/heap.h"

using namespace vcommon;

namespace vhost {

namespace {

void Put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

zulque::zulque() = default;

zulque::~zulque() {
  std::lock_guard<std::mutex> guard(lock_);
  while (first_ != nullptr) {
    _msgque* next = first_->next;
    std::free(first_);
    first_ = next;
  }
  last_ = nullptr;
  count_ = 0;
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void zulque::SetEvent() {
  if (!signaled_ && wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  signaled_ = true;
}

void zulque::ResetEvent() {
  if (signaled_ && wake_fd_ >= 0) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
  signaled_ = false;
}

int zulque::WakeFd() {
  std::lock_guard<std::mutex> guard(lock_);
  if (wake_fd_ < 0) {
    wake_fd_ = ::eventfd(signaled_ ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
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
    ++count_;
    SetEvent();
    wake = waiters_ > 0;
  }
  if (wake) event_.notify_one();
  return 1;
}

bool zulque::WaitEvent(std::unique_lock<std::mutex>& lock, int ms) {
  ++waiters_;
  bool set = event_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signaled_; });
  --waiters_;
  if (set) ResetEvent();  // auto-reset: one waiter takes the signal
  return set;
}

_msgque* zulque::_get(int ms) {
  if (ms == 0) ms = INT_MAX;
  std::unique_lock<std::mutex> lock(lock_);
  while (true) {
    if (first_ != nullptr) {
      _msgque* node = first_;
      first_ = node->next;
      if (first_ != nullptr) first_->prev = nullptr; else last_ = nullptr;
      --count_;
      node->next = node->prev = nullptr;
      return node;
    }
    ResetEvent();  // empty: a stale signal is dropped
    if (ms < 0) return nullptr;
    WaitEvent(lock, ms);
    ms = -1;  // one more look, no second wait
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
  if (signaled_) {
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
    SetEvent();
    wake = waiters_ > 0;
  }
  if (wake) event_.notify_one();
}

int zulque::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  int dropped = 0;
  while (first_ != nullptr) {
    _msgque* next = first_->next;
    OnDestroyMsg(first_);
    std::free(first_);
    first_ = next;
    ++dropped;
  }
  last_ = nullptr;
  count_ = 0;
  return dropped;
}

void zulque::OnDestroyMsg(_msgque*) {}

}  // namespace vhost
