// The retry of a link that cannot be opened (its port held by another program, or one that the
// service may not use) or of a dial that reaches no working peer: the first failure of a series
// is the one to tell the operator, the attempts after it come ever more slowly (by default 1 s,
// 2 s, 4 s, 8 s, then every 10 s), and an open ends the series. Times are milliseconds of the
// tick count; the owner passes the tick in.
#pragma once

#include <cstdint>

namespace vhost {

class OpenRetry {
 public:
  static constexpr uint32_t kFirstPauseMs = 1000;
  static constexpr uint32_t kLongestPauseMs = 10000;
  // How the default pauses go, for the one line that tells of a series.
  static constexpr const char* kPausesText = "повтор через 1, 2, 4, 8 с, затем каждые 10 с";

  // Pauses that start at `first_ms` and double up to `longest_ms`.
  explicit OpenRetry(uint32_t first_ms = kFirstPauseMs, uint32_t longest_ms = kLongestPauseMs)
      : first_ms_(first_ms), longest_ms_(longest_ms) {}

  // An attempt may be made at `now`: no failure waits, or its pause has passed.
  bool Due(uint32_t now) const { return !failing_ || now - failed_at_ >= pause_ms_; }
  // Milliseconds from `now` until the next attempt is due: -1 when no failure waits.
  int WaitMs(uint32_t now) const;
  // A failed attempt at `now`: true when it began a series (tell it). PauseMs then holds the wait
  // before the next attempt.
  bool Failed(uint32_t now);
  // An attempt that opened the link: true when it ended a series of failures.
  bool Opened();
  bool Failing() const { return failing_; }
  uint32_t PauseMs() const { return pause_ms_; }

 private:
  uint32_t first_ms_, longest_ms_;
  bool failing_ = false;
  uint32_t failed_at_ = 0;
  uint32_t pause_ms_ = 0;
};

}  // namespace vhost
