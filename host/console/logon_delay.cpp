// The growing hold of a peer address after failed console logons.
#include "host/console/logon_delay.h"

#include "common/time/timemod.h"

namespace vhost {

// Keeps a failure count and a hold end for each peer address, under one lock. Failed lengthens the
// hold, Left reports what remains, and Succeeded forgets the peer.
LogonDelays ConsoleLogonDelays;
uint32_t (*ConsoleClock)() = vcommon::TickCount;

uint32_t LogonDelays::Failed(const std::string& peer, uint32_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = peers_.begin(); it != peers_.end();) {  // the table stays small
    it = now - it->second.last > kForgetMs ? peers_.erase(it) : std::next(it);
  }
  Entry& e = peers_[peer];
  uint32_t hold = kFirstHoldMs;
  // Failures before this one set the doubling: the first hold is kFirstHoldMs, the third four
  // times that, up to the cap.
  for (int i = 0; i < e.failures && hold < kLongestHoldMs; ++i) hold *= 2;
  if (hold > kLongestHoldMs) hold = kLongestHoldMs;
  ++e.failures;
  e.last = now;
  e.hold_until = now + hold;
  return hold;
}

void LogonDelays::Succeeded(const std::string& peer) {
  std::lock_guard<std::mutex> guard(lock_);
  peers_.erase(peer);
}

uint32_t LogonDelays::Left(const std::string& peer, uint32_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return 0;
  // The signed difference survives a tick wrap: hold_until 5 and now 4294967290 leave 11 ms.
  auto left = static_cast<int32_t>(it->second.hold_until - now);
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace vhost
