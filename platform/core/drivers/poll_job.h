// The poll of the XML job entry (action 5): a query document names devices by serial number and,
// optionally, their parameters by MemInd (a parameter named more than once, each time with its
// own interval, is read in each of those intervals and nowhere between them); the devices are
// read by their drivers, one device session per connection, what they give is stored in the
// archive and written into a data document, and the job reports its progress:
//   "STATE=<text>"                 while it works (at least once a second while a driver waits),
//   "SESLIM=<seconds>"             when every session has a time limit: their sum and a minute,
//   "DEV=<serial> CODE=<1|0>"      per device: 1 read, 0 not,
//   any other text                 a log line (also an "inf", "warn" or "err" of the document).
// A callback that answers 555 stops the job at that point. Devices listed in EXCLUDE= are
// skipped (they were read by an earlier try of the job).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "common/xml/zulxml.h"

namespace vcore::drv {

struct PollQueryPar {
  int memind = 0;
  std::optional<uint32_t> from, to;
};

struct PollQueryDevice {
  std::string serial;
  std::vector<PollQueryPar> params;  // empty: the whole device
};

struct PollQuery {
  uint32_t from = 0;  // stored values whose intervals begin in [from, to)
  uint32_t to = 0;
  // "from" is relative to today (DAY2, the default; CURDAY, LASTDAY, DAY<n>, LASTMON, MONTH<n>),
  // not a date: a periodic parameter's range reaches back to the start of its own period there.
  bool relative_from = false;
  bool smart = false;  // only the intervals the archive lacks
  bool debug = false;  // the drivers' line traffic into the log
  std::vector<PollQueryDevice> devices;
  std::vector<std::string> exclude;
  std::string driver_options;  // OPT=: driver settings over the configuration's
  std::string server;          // SERVER=
};

// Reads a query document ("from", "to" default "DAY2" and "CURRENT"; "fsmart", "fdebug"; the
// devices and parameters of "select") and the job's options (FROM, TO, FSMART, EXCLUDE, SERVER,
// OPT), which win over the document. 1, or 0 with the reason in `error`.
int ReadPollQuery(vcommon::zulxml& doc, const char* options, PollQuery* query, std::string* error);

// Where a poll reports to: the XML job entry's job, or a progress callback (RunPoll).
class PollReport {
 public:
  virtual ~PollReport() = default;
  // A line of the job's protocol; `level` is kJobInf, kJobWarn or kJobErr.
  virtual void Say(const char* level, const std::string& text) = 0;
  // The status line. Called often while drivers wait; unless `now`, the report decides whether
  // it goes out (at least once a second while the job runs).
  virtual void Status(const std::string& status, bool now) = 0;
  virtual void DeviceDone(const std::string& serialnumb, int code) = 0;
  virtual void SessionLimit(long seconds) = 0;
  // True once the job must stop (its callback answered 555).
  virtual bool Stopped() const = 0;
};

// Polls the devices of the query; the values go under `select` (of a data document in `out`).
// Returns 1 when every device that was not skipped was read, 0 otherwise (also when stopped).
int PollDevices(const PollQuery& query, vcommon::zulxml& out, xmlNodePtr select, PollReport& report);

// The callback of the progress texts: 0 to go on, 555 to stop.
using PollProgress = std::function<int(const char* text)>;

// PollDevices with a progress callback; writes "data" with its "log" (the protocol) and
// "select" into `out`.
int RunPoll(const PollQuery& query, vcommon::zulxml& out, const PollProgress& progress);

}  // namespace vcore::drv
