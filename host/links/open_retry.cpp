// The slowing retry of a link that cannot be opened.
#include "host/links/open_retry.h"

namespace vhost {

int OpenRetry::WaitMs(uint32_t now) const {
  if (!failing_) return -1;
  uint32_t passed = now - failed_at_;
  return passed >= pause_ms_ ? 0 : static_cast<int>(pause_ms_ - passed);
}

bool OpenRetry::Failed(uint32_t now) {
  bool first = !failing_;
  pause_ms_ = first ? first_ms_ : pause_ms_ * 2 < longest_ms_ ? pause_ms_ * 2 : longest_ms_;
  failing_ = true;
  failed_at_ = now;
  return first;
}

bool OpenRetry::Opened() {
  bool ended = failing_;
  failing_ = false;
  pause_ms_ = 0;
  return ended;
}

}  // namespace vhost
