// The core's device drivers: what a driver is given (the device, its parameters, its settings, a
// line of the communications library), what it is asked (current values, stored interval values
// from a start mark, a clock synchronisation) and what it reports (values, the device's clock,
// messages). A driver is chosen by the device's Type; sessions on a connection
// (device_session.h) run them for the direct links (DLL_*) and for the XML poll job.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/volmora.h"

namespace vcore::drv {

// Device types with a driver (kTypeSimulator, kTypeIec62056), the results of sessions and of the
// DLL_* operations (kOk, kErr...) and SimulatedValue are declared in volmora.h.

// The text of a result ("NO ERROR" for results >= 0, "unknown error" for others).
const char* ResultText(int code);

// Message types of a session (DLL_CheckMsg).
enum MessageType : int {
  kMsgError = 0,     // shown as "!: "
  kMsgWarning = 1,   // "?: "
  kMsgInfo = 2,
  kMsgDevice = 3,    // what the device said
  kMsgDebug = 4,     // line traffic, only with the debug option
  kMsgStatus = 5,
  kMsgPort = 6,      // "PORTCONNECTED=0|1"
  kMsgDone = 100,    // the request ended well
  kMsgFailed = 101,  // the request failed
  kMsgReport = 102,  // a report line: one value read
};

// A parameter of the device (TB_Objects).
struct Parameter {
  uint32_t ObjId = 0;
  int MemInd = 0;
  int Period = 0;  // 0 non-periodic; else the period code of ReduceSecond
  int DimId = 0;
  std::string Name;
};

// Service parameters that sessions keep themselves: the device's clock difference in seconds,
// the session (a row at its start and one at its end), the poll result (1 OK, else the error).
inline constexpr int kMemIndClock = 500;
inline constexpr int kMemIndSession = 501;
inline constexpr int kMemIndResult = 502;

// KEY=VALUE settings of a device on its connection: the connection's IniStr, then the device's
// ConnStr (ConnStr2 when reached through its second connection), then the options of a poll
// job; a later text overrides an earlier one. Keys without regard to case.
class Settings {
 public:
  // Adds the items of a parameter string (a text that is not one is left out: false).
  bool Add(std::string_view text);
  std::string Text(const std::string& key, const std::string& fallback = "") const;
  // The integer value held within [lo, hi]; `fallback` when absent or not a number.
  long Int(const std::string& key, long fallback, long lo, long hi) const;

 private:
  std::map<std::string, std::string> items_;
};

struct Device {
  int DevId = 0;
  int Type = 0;
  int ConnId = 0;  // the connection of the session
  std::string Name;
  std::string SerialNumb;
  Settings settings;
  std::vector<Parameter> params;  // every parameter of the device
};

// The line a driver talks through (the session opened it).
class Channel {
 public:
  virtual ~Channel() = default;
  // Sends the bytes: 1, or a negative result.
  virtual int Write(std::string_view bytes) = 0;
  // Waits at most `timeout_ms` for bytes and moves up to `size` of them into `buffer`: their
  // count; 0 when none came in time; a negative result when the line failed or the session
  // stopped.
  virtual int Read(char* buffer, size_t size, int timeout_ms) = 0;
  // True for a serial line (its speed can change), false for TCP.
  virtual bool Serial() const = 0;
  // Changes the speed of a serial line (0: back to the speed it was opened with): 1; 0 when the
  // line is no serial line; negative on failure.
  virtual int SetSpeed(int bps) = 0;
  // Drops bytes that wait to be read.
  virtual void FlushInput() = 0;
};

// What a driver asks for and reports to.
class Context {
 public:
  virtual ~Context() = default;
  // The line of the device; null for a driver that needs none.
  virtual Channel* Line() = 0;
  // True once the session must stop (closed, aborted, time limit): the driver returns at once
  // with StopResult().
  virtual bool Stopped() = 0;
  virtual int StopResult() = 0;
  // A value read for a parameter of the request, at time mark t.
  virtual void Value(const Parameter& p, uint32_t t, double v) = 0;
  // The device's clock as read at server mark `at`.
  virtual void Clock(int64_t device_mark, int64_t at) = 0;
  // A message of the session (MessageType); debug messages are dropped unless asked for.
  virtual void Message(int type, const std::string& text) = 0;
  virtual bool Debugging() = 0;
  // The server's clock (seconds); tests may move it.
  virtual int64_t Now() = 0;
};

// What a run asks of a driver.
struct Request {
  std::vector<const Parameter*> current;  // values now
  std::vector<const Parameter*> stored;   // interval values with marks in [from, to)
  uint32_t from = 0;
  uint32_t to = 0;
  bool sync = false;  // set the device's clock to the server's
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const char* Name() const = 0;
  virtual bool NeedsLine() const = 0;
  // Reads what the request asks, reporting values and the clock through the context, and sets
  // the clock when asked. kOk, or a negative result after a kMsgError message saying why.
  virtual int Run(Context& ctx, const Device& device, const Request& request) const = 0;
};

// The driver of a device type; null when there is none.
const Driver* DriverForType(int type);

// A device type with a driver here and the name an operator chooses it by.
struct DriverType {
  int type;
  const char* name;
  const Driver& (*driver)();
};
// Every device type with a driver, by type.
const std::vector<DriverType>& DriverTypes();
// The drivers themselves.
const Driver& Simulator();        // driver_sim.cpp
const Driver& Iec62056Readout();  // driver_iec62056.cpp

}  // namespace vcore::drv
