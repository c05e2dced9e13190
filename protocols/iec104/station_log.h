// The error lines of an IEC 104 station that the operator log takes besides the station's
// console: "<station>: <text>" as a warning. A peer that keeps sending the same fault does not
// fill the log: a line equal to the last one logged, or one beyond kMaxLines since the last
// Reset (a new connection), stays on the console only.
#pragma once

#include <mutex>
#include <string>

namespace iec104 {

class StationLog {
 public:
  static constexpr int kMaxLines = 20;

  // The station's name as the operator log shows it (the task's name: "IEC", "IECSRV1", ...).
  void SetName(const std::string& name);
  // Logs the text, unless it repeats the last one or the limit is reached. Any thread.
  void Error(const std::string& text);
  // A new connection: lines are logged again.
  void Reset();

 private:
  std::mutex lock_;
  std::string name_;
  std::string last_;
  int lines_ = 0;
};

}  // namespace iec104
