// Sends one message through a message link the way the alarm media do: open, wait for the
// connect event, write the body, ask V_DISCONNECT and wait for the disconnect event.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/comm/comm.h"
#include "platform/comm/link_address.h"
#include "platform/comm/tests/comm_fixture.h"

namespace comm_test {

struct MessageResult {
  int open = 0;                 // Vopen's result
  bool connected = false;
  bool error = false;           // the error event came
  bool disconnected = false;
  std::string error_text;       // Verror's text once the link ended
  std::vector<std::string> nonstd;  // "NAME=VALUE" of each NONSTD event
};

inline MessageResult SendMessage(const std::string& link, const std::string& body) {
  MessageResult r;
  r.open = Vopen(link.c_str());
  if (r.open <= 0) {
    r.error_text = LastError(-1);
    return r;
  }
  int h = r.open;
  EventRecorder events(0);
  std::mutex mu;
  events.on_event = [&](int kind, int handle) {
    if (kind != kVEventNonstd) return;
    char name[kVTextMax + 1] = "", value[kVTextMax + 1] = "";
    Vgetpar(handle, "NONSTD", name);
    Vgetpar(handle, name, value);
    std::lock_guard<std::mutex> lock(mu);
    r.nonstd.push_back(std::string(name) + "=" + value);
  };
  events.Attach(h);
  // Up, or failed before it came up.
  testing_support::WaitFor([&] { return events.Count(kVEventConnect) > 0 || events.Count(kVEventError) > 0 ||
                                        events.Count(kVEventDisconnect) > 0; }, 60s);
  r.connected = events.Count(kVEventConnect) > 0;
  if (r.connected) {
    int n = Vwrite(h, body.data(), static_cast<int>(body.size()));
    if (n == static_cast<int>(body.size())) Vctl(h, V_DISCONNECT, 0);
    events.WaitKind(kVEventDisconnect, 90s);
  }
  r.error = events.Count(kVEventError) > 0;
  r.disconnected = events.Count(kVEventDisconnect) > 0;
  r.error_text = LastError(h);
  Vclose(h);
  return r;
}

}  // namespace comm_test
