// The base of the media's ports on the communications library: after Sport, the send pointer,
// the bytes left, the link state and the error text, which the event slots (on the library's
// threads) change and the medium task waits on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/base/keyval.h"
#include "host/links/sport.h"

namespace alarms {

// Link states of a media port.
inline constexpr int32_t kLinkNone = 0;
inline constexpr int32_t kLinkConnected = 1;
inline constexpr int32_t kLinkError = 2;
inline constexpr int32_t kLinkDisconnected = 3;
inline constexpr int32_t kLinkAllSent = 4;

class MediaPort : public vhost::Sport {
 public:
  static constexpr int kChunk = 512;  // bytes written per writable event

  ~MediaPort() override;

  // Before an attempt: state 0, no error, `text` (kept by the caller) to send from its start.
  void Reset(const std::string* text);
  int32_t State();
  void SetState(int32_t state);
  std::string ErrorText();
  int32_t BytesLeft();
  // Waits until the state is no longer `seen`, `ms` have passed or the task is asked to stop.
  // The state then.
  int32_t WaitChange(int32_t seen, int ms);
  // Waits `ms` unless the task is asked to stop first; false when it was.
  bool Pause(int ms);

 protected:
  // Writes up to kChunk bytes of what is left and advances: true when the text's end has now
  // been reached by this write.
  bool WriteChunk();
  // The writable slot of the ports that hang up once the text is out: the next chunk, and
  // V_DISCONNECT after the last one; with nothing left, V_DISCONNECT (and state 4 when
  // `mark_all_sent`).
  void WriteOrHangUp(bool mark_all_sent);
  // The name and value of the parameter whose change raised the NONSTD event; false when the
  // library names none.
  bool TakeNonstd(std::string* name, std::string* value);
  // Takes Verror's text (and returns its code) into the error text; state 2.
  int TakeError();
  bool StopAsked();

  std::mutex mu_;
  std::condition_variable changed_;
  // In the order of the port's layout.
  const char* send_ = nullptr;
  int32_t left_ = 0;
  int32_t state_ = kLinkNone;
  char error_[256] = {};
};

// The KEY=VALUE items of a user entry's LINK as MAIL and PAGER read them: a copy of at most 1023
// characters split with Syntax; a value longer than its field is cut to it.
class LinkKeys {
 public:
  explicit LinkKeys(const std::string& link);
  LinkKeys(const LinkKeys&) = delete;
  LinkKeys& operator=(const LinkKeys&) = delete;
  bool Empty() const { return items_[0].key == nullptr; }
  // The value of `key` cut to `chars` characters; empty when absent.
  std::string Get(const char* key, size_t chars) const;

 private:
  static constexpr size_t kLinkChars = 1023;
  std::string copy_;  // the items point into it
  vcommon::keyval items_[32];
};

}  // namespace alarms
