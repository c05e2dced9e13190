// The host's periodic self test, driven by the main loop: after 600 s of uptime a test every
// 120 s on a thread of its own. The loop never waits for it: each pass looks whether the running
// test has ended, and a test still running after 100 s counts as hung. A fault, or three hung
// tests in a row, is what the main loop answers with an abnormal stop. A gap of more than 300 s
// since the last test started means the computer was suspended: that is logged and no test runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vhost {

class HostSelfTest {
 public:
  using Runner = std::function<int()>;  // one self test: its fault count
  using Logger = std::function<void(int level, const std::string& text)>;

  // `start_time`: time mark (s) of the host's start; `loop_tick`: tick (ms) at the start of the
  // main loop, from which the first 120 s count.
  HostSelfTest(Runner run, Logger log, uint32_t start_time, uint32_t loop_tick);
  ~HostSelfTest();
  HostSelfTest(const HostSelfTest&) = delete;
  HostSelfTest& operator=(const HostSelfTest&) = delete;

  // One pass of the main loop at time mark `now` (s) and tick `tick` (ms); `restarted`: a restart
  // was asked for (no new test then). Returns the fault count to act on (ecSelfTest): above 0
  // means stop abnormally.
  int Pass(uint32_t now, uint32_t tick, bool restarted);

  static constexpr uint32_t kUptimeBefore = 600;    // s
  static constexpr uint32_t kEvery = 120000;        // ms
  static constexpr uint32_t kHungAfter = 100000;    // ms
  static constexpr uint32_t kSuspendedAfter = 300;  // s
  static constexpr int kHungInARow = 3;

 private:
  struct Running;
  void Start(uint32_t now, uint32_t tick);
  void Look(uint32_t tick);

  Runner run_;
  Logger log_;
  uint32_t start_time_;
  uint32_t check_tick_;
  bool started_before_ = false;
  uint32_t test_start_ = 0;  // time mark of the last test's start
  std::shared_ptr<Running> running_;
  uint32_t running_since_ = 0;  // tick of the running test's start
  int hung_ = 0;
  int faults_ = 0;
};

}  // namespace vhost
