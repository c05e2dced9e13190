// Failed console logons slow down the next try from the same peer address: the first failure
// holds the address for a second, each further one doubles the hold (at most 30 s). A success
// forgets the address; so does a quiet quarter of an hour. The times are the caller's
// millisecond ticks, so the rule is tested with a clock of the test's own.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vhost {

class LogonDelays {
 public:
  static constexpr uint32_t kFirstHoldMs = 1000;
  static constexpr uint32_t kLongestHoldMs = 30000;
  static constexpr uint32_t kForgetMs = 15 * 60 * 1000;

  // Records a failure of `peer` at `now`; returns the hold (ms) before its next try.
  uint32_t Failed(const std::string& peer, uint32_t now);
  void Succeeded(const std::string& peer);
  // Milliseconds left of the peer's hold at `now` (0: it may try).
  uint32_t Left(const std::string& peer, uint32_t now);

 private:
  struct Entry {
    int failures = 0;
    uint32_t last = 0;        // time of the last failure
    uint32_t hold_until = 0;
  };
  std::mutex lock_;
  std::map<std::string, Entry> peers_;
};

// The console's record of failed logons, and the clock it reads (TickCount; a test sets its own).
extern LogonDelays ConsoleLogonDelays;
extern uint32_t (*ConsoleClock)();

}  // namespace vhost
