// The stations' error lines in the operator log.
#include "protocols/iec104/station_log.h"

#include "platform/core/volmora.h"

namespace iec104 {

void StationLog::SetName(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  name_ = name;
}

void StationLog::Error(const std::string& text) {
  std::string line;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (text == last_ || lines_ >= kMaxLines) return;
    last_ = text;
    ++lines_;
    line = "@1" + name_ + ": " + text;
    if (lines_ == kMaxLines) line += " (further errors of this connection on the console only)";
  }
  Log(2, line.c_str());
}

void StationLog::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  last_.clear();
  lines_ = 0;
}

}  // namespace iec104
