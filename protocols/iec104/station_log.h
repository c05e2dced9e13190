// The error lines of an IEC 104 station that the operator log takes besides the station's
// console: "<station>: <text>" as a warning. A peer that keeps failing the same way does not fill
// the log: a line already logged since the last Reset is counted instead, and its count goes
// into the log now and then ("<text> (<n> more in <s> s)", at most every kRepeatReportMs,
// and at the Reset); beyond kMaxLines lines since the last Reset, new lines stay on the console
// only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace iec104 {

class StationLog {
 public:
  static constexpr int kMaxLines = 20;
  static constexpr uint32_t kRepeatReportMs = 10 * 60 * 1000;

  // `clock`: the milliseconds tick the repeats are timed by (the tick count by default).
  explicit StationLog(uint32_t (*clock)() = nullptr);

  // The station's name as the operator log shows it (the task's name: "IEC", "IECSRV1", ...).
  void SetName(const std::string& name);
  // Logs the text, or counts it when it was logged since the last Reset. Any thread.
  void Error(const std::string& text);
  // A new connection, or one that works again: the counts not logged yet are logged, and every
  // line is news again.
  void Reset();

 private:
  struct Told {
    std::string text;
    int repeats;     // since it or its count was last logged
    uint32_t since;  // when that was
  };
  // The count line of `t` at `now`, and the count restarted.
  std::string CountLine(Told* t, uint32_t now);

  uint32_t (*clock_)();
  std::mutex lock_;
  std::string name_;
  std::vector<Told> told_;
};

}  // namespace iec104
