// The stations' error lines in the operator log.
#include "protocols/iec104/station_log.h"

#include "common/time/timemod.h"
#include "platform/core/volmora.h"

namespace iec104 {

// Limits how often the same error text reaches the operator log. Error logs a new text at once and
// counts its repeats, which CountLine later sums up in one line; Reset reports the counts still
// open and forgets all texts. The mutex guards the name and the list, and the log is written after
// it is released.
StationLog::StationLog(uint32_t (*clock)()) : clock_(clock != nullptr ? clock : vcommon::TickCount) {}

void StationLog::SetName(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  name_ = name;
}

// Callers hold lock_, since this restarts the count and period of the entry.
std::string StationLog::CountLine(Told* t, uint32_t now) {
  std::string line = "@1" + name_ + ": " + t->text + " (" + std::to_string(t->repeats) + " more in " +
                     std::to_string((now - t->since) / 1000) + " s)";
  t->repeats = 0;
  t->since = now;
  return line;
}

void StationLog::Error(const std::string& text) {
  std::string line;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t now = clock_();
    Told* seen = nullptr;
    for (Told& t : told_) {
      if (t.text == text) seen = &t;
    }
    if (seen != nullptr) {
      ++seen->repeats;
      // The unsigned difference stays right when the tick counter wraps. The current repeat is
      // already counted, so it appears in the summary.
      if (now - seen->since < kRepeatReportMs) return;
      line = CountLine(seen, now);
    } else {
      if (told_.size() >= static_cast<size_t>(kMaxLines)) return;
      told_.push_back({text, 0, now});
      line = "@1" + name_ + ": " + text;
      if (told_.size() == static_cast<size_t>(kMaxLines)) line += " (further new errors on the console only)";
    }
  }
  Log(2, line.c_str());
}

void StationLog::Reset() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t now = clock_();
    for (Told& t : told_) {
      if (t.repeats > 0) lines.push_back(CountLine(&t, now));
    }
    told_.clear();
  }
  for (const std::string& line : lines) Log(2, line.c_str());
}

}  // namespace iec104
