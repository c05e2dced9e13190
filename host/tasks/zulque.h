// The host's message queue `zulque`: a thread-safe first-in first-out list of messages with an
// auto-reset event, so that its owner can wait for the next message with a time-out. Every task,
// socket link and port embeds one; their event handlers post the link event codes into it and
// other tasks post data messages, and the owner takes them on its own thread. The event is a flag
// that a taker sleeps on directly (a futex), set and cleared under the queue's lock: it cannot
// fail to exist, so a queue always waits on it and never falls back to polling. An owner that
// waits on sockets as well asks for the event as a descriptor (WakeFd) and puts it beside them in
// its poll.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vhost {

// Message codes that cross the host.
inline constexpr uint32_t KX_CONNECT = 0x8000;     // the link is connected (or a client accepted)
inline constexpr uint32_t KX_CANREAD = 0x8001;     // data arrived; the pointer holds it
inline constexpr uint32_t KX_DISCONNECT = 0x8002;  // the peer closed the link
inline constexpr uint32_t KX_ERROR = 0x8003;       // error text (256-byte heap text)
inline constexpr uint32_t KX_NONSTD = 0x8004;      // "%s = %s" (512-byte heap text)
inline constexpr uint32_t KX_SHUTDOWN = 0x8005;    // close the connection and end
inline constexpr uint32_t KX_STILLREAD = 0x8006;   // more bytes of a frame are expected
inline constexpr uint32_t KX_RESTART = 0x8007;     // restart the host (control message only)

// One message: a block of the runtime allocator holding this header and `length` data bytes.
// Whoever takes a node owns it and releases it with free(); `pointer`, when set, is a block of
// the tracked heap that passes to the receiver, who releases it with Free. A TakenMsg
// (taken_msg.h) owns a taken node and does both.
struct _msgque {
  _msgque* next;     // the next newer node
  _msgque* prev;     // the next older node
  uint32_t code;     // message code, 0 for data messages
  uintptr_t owner;   // identity of the posting link or object, 0 for data messages
  void* pointer;
  int32_t length;    // data bytes that follow the header
};

// The data bytes of a node.
inline char* MsgData(_msgque* m) { return reinterpret_cast<char*>(m + 1); }

// Size of the header that Get copies before the data: six 32-bit words, little-endian, in the
// field order of _msgque (next, prev and pointer are written as 0: an address does not fit).
inline constexpr int kMsgHeaderSize = 24;

// The result of a wait that ended by its time-out.
inline constexpr int kWaitTimeout = 258;

class zulque {
 public:
  zulque();
  virtual ~zulque();  // frees every node left (without OnDestroyMsg)
  zulque(const zulque&) = delete;
  zulque& operator=(const zulque&) = delete;

  // Appends a message: code, owner, pointer and a copy of `length` bytes of `data` (a length of
  // 0 is stored when data is NULL). Sets the event. 1, or 0 with errno ENOMEM when there is no
  // memory (the poster then still owns `pointer`).
  int Post(uint32_t code, uintptr_t owner, void* pointer, const void* data, int length);
  int PostData(const void* data, int length) { return Post(0, 0, nullptr, data, length); }

  // Takes the oldest node. ms < 0: do not wait; 0: wait without limit; n: wait at most n ms,
  // then look once more. NULL when none came.
  _msgque* _get(int ms);

  // _get, then copies min(size, 24 + length) bytes of the header and data into `buffer` and
  // frees the node (and the block of its pointer, which a copy cannot carry). Returns
  // 24 + length, its negative when the buffer was smaller, 0 when no message came.
  int Get(void* buffer, int size, int ms);
  // The same for the data bytes only: length, -length, or 0.
  int GetData(void* buffer, int size, int ms);

  // Waits on the event at most ms (0: only a look) without taking a node: 0 when it was set
  // (which consumes it), 258 after the time-out.
  int CheckQue(int ms);
  // Sets the event.
  void WakeUp();
  // A descriptor (eventfd) that polls readable exactly while the event is set, made at the first
  // call and closed with the queue; -1 when the system gives none. Taking the event (a wait,
  // CheckQue, or _get finding the queue empty) makes it unreadable again.
  int WakeFd();

  // Drops every node, oldest first, each through OnDestroyMsg. Returns the number dropped.
  int Clear();
  virtual void OnDestroyMsg(_msgque* node);

 private:
  // Waits for the event at most ms (INT_MAX: without limit); consumes it. Caller holds `lock_`.
  bool WaitEvent(std::unique_lock<std::mutex>& lock, int ms);
  // Sets or clears the event and its descriptor. Caller holds `lock_`.
  void SetEvent();
  void ResetEvent();
  // Wakes one taker asleep on the event (called after `lock_` is released).
  void WakeOne();
  // Looks at the event for a moment without the lock before a taker sleeps; true when it came
  // (then consumed). Caller holds `lock_`, which is released meanwhile. A spin that finds nothing
  // makes the next waits sleep at once: 1, then 3, 7, ... up to kMaxSpinSkip of them after
  // failures in a row; one that finds the event spins again next time. (A spin that fails slows
  // the wake-up that follows it: messages that come seconds apart are taken faster without it.)
  bool SpinForEvent(std::unique_lock<std::mutex>& lock);
  static constexpr int kSpins = 256;
  static constexpr int kMaxSpinSkip = 63;

  // The taker's list: older than every posted one, under `take_lock_` (taken before `lock_`).
  // Posters never touch it; it lives on a cache line apart from theirs.
  alignas(64) std::mutex take_lock_;
  _msgque* taken_ = nullptr;
  // Posted messages not yet moved to the taker's list, under `lock_`.
  alignas(64) std::mutex lock_;
  _msgque* first_ = nullptr;
  _msgque* last_ = nullptr;
  int waiters_ = 0;
  int spin_skip_ = 0;     // waits left that sleep without spinning
  int spin_backoff_ = 0;  // the skip set by the last failed spin; 0 after one that found it
  int wake_fd_ = -1;
  // The event, 1 while set. Written under `lock_`; read without it by a taker's short spin before
  // it sleeps and by the kernel when a taker sleeps on it; on a line of its own so that the spin
  // does not slow the posters' lock.
  alignas(64) std::atomic<uint32_t> signaled_{0};
};

}  // namespace vhost
