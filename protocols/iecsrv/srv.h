// The IEC 60870-5-104 controlling station (services IECSRV and IECSRV1): one `srv` object per
// connection, a socket link with the frame layer, kept in the service's server list.
//
// IECSRV (TaskPQE, mode 0) listens for controlled stations of this system's own kind and asks each
// for its special-use data with type 160 requests; IECSRV1 (TaskPQE1, mode 1) dials a controlled
// station and collects single-point and measured values by general interrogation. What they
// receive goes into a data document that the core's XML job entry imports.
//
// Threads: a service's task thread runs the link passes, so the event slots, the parser and
// everything else of a connection run on that one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/tasks/taskserv.h"
#include "protocols/iec104/socket_frame_link.h"
#include "protocols/iec104/station_log.h"

struct pollfd;

namespace iecsrv {

inline constexpr int kNames = 100;   // entries of a connection's name table
inline constexpr int kPort = 2404;   // the standard port of both services
inline constexpr int kRequests = 6;  // request codes of mode 0

// Channel names by the units digit of an object address, reading names by tariff zone.
extern const char* const Ch[10];
extern const char* const Zone[5];

// Request codes of mode 0 in the order they are asked, and the flag index of each.
extern const uint8_t kRequestOrder[kRequests];
int RequestFlag(uint8_t code);

// One common address seen on a connection; the name is left empty.
struct AsduEntry {
  uint16_t address = 0;
  char name[32] = {};
};

}  // namespace iecsrv

class srv : public iec104::SocketFrameLink {
 public:
  srv();
  ~srv() override;

  // Slots. OnCANREAD (the parser) and OnCANWRITE come with the frame layer's socket form.
  void OnCANREAD() override;
  void OnNONSTD() override;
  void OnERROR() override;
  void OnCONNECT() override;
  void OnDISCONNECT() override;

  // Appends {key, copy of text} when no entry has the key and fewer than 100 are used: 1, else 0.
  int SetName(uint32_t key, const char* text);
  // The text of the entry with that key, or NULL.
  const char* GetName(uint32_t key) const;
  int name_count() const { return static_cast<int>(names_.size()); }

  // Adds the common address to the ASDU list when it is new.
  void NoteAsdu(uint16_t address);

  // A trace line: the text as it is on the service task's console.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // An error line: traced as Note does, and into the operator log with the service's name.
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // An error line on the console only, after the time.
  void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The text as the operator log shows it: "<peer>: <text>" once the peer is known.
  std::string LogLine(const std::string& text) const;

  // Mode 1: an interrogation has ended (or data transfer has started); the next one is due.
  void InterrogationDone();

  // What the service's wait watches for this link: false when it has nothing to watch.
  bool PollEntry(pollfd* p) const { return Watched(p); }

  vhost::_task* task = nullptr;
  iec104::StationLog* log = nullptr;  // the service's error lines in the operator log
  const char* allow = nullptr;   // peers served (blank-separated, "*": all); NULL: all
  bool refused = false;          // the peer is not among them: nothing it sends is read
  uint32_t connection_time = 0;  // time mark of the last connect; 0 before the first
  bool served = false;           // a frame came in data transfer on this connection
  char peer[32] = {};            // the peer's address
  int request_pending = 0;       // mode 0: a request waits for its termination
  // Interrogation state: -1 disconnected, 0 connected, 1 after STARTDT con or a terminated
  // interrogation (mode 1 queues the next one at the peer's next S- or U-frame), 2 while one runs.
  int interrogation = -1;
  uint32_t interrogation_done_tick = 0;  // when the state last became 1
  uint16_t command_address = 0;  // common address used in requests
  int request_flags[iecsrv::kRequests] = {};
  std::vector<iecsrv::AsduEntry> asdus;

 protected:
  // Where trace lines go: the task's console (a test may collect them instead).
  virtual void PrintLine(const std::string& line);
  void OnControlFrame(uint16_t control) override;
  void TraceFrame(const char* direction, const uint8_t* apdu, int size) override;
  void OnBadFrame(int length) override;
  // Logs the fault and shuts the socket down: the next pass sees the disconnect.
  void OnLinkFault(const std::string& text) override;

 private:
  struct Name {
    uint32_t key;
    std::string text;
  };
  std::vector<Name> names_;
};
