// Work that a page leaves running when it returns, such as a child process whose output becomes
// the answer. The server keeps the request open and serves its other clients meanwhile: it waits
// for the work's descriptor to become readable (or for its deadline) like for any other event,
// then calls Step, and finishes the answer once Step says the work is done. Destroying the object
// ends the work (the connection went away, or the server stops).
#pragma once

#include <cstdint>

class web;

namespace webserver {

// True when the tick count `now` has reached the tick `due` (right across a wrap of the count).
inline bool TickReached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

class PendingPage {
 public:
  virtual ~PendingPage() = default;
  // The descriptor whose readability ends a wait (-1: the deadline alone).
  virtual int Fd() const = 0;
  // The tick at which Step is due without an event (0: none).
  virtual uint32_t Due() const = 0;
  // The descriptor is readable or the deadline has come: goes on with the work and writes into
  // the connection's answer. True when the answer is complete.
  virtual bool Step(web* c) = 0;
};

}  // namespace webserver
