// What a report fill needs of its run: the report, the server, the dates of the command line,
// the trace file, the clock, the log and status line, the re-poll; and the error of the
// database object that ends a stage of the fill.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "appbase/db/volmora_db.h"

namespace kalvor {

struct FillTables;

// Log levels: 0 information, 1 warning, 2 error.
using LogFn = std::function<void(int level, const std::string& text)>;
using StatusFn = std::function<void(const std::string& text)>;

struct FillSettings {
  int rid = 0;         // RepId of the report (for messages)
  std::string server;  // the chosen server; "" the local one
  // The DT<n>= dates of the command line in their order: marker number and mark.
  std::vector<std::pair<int, uint32_t>> dates;
  std::string trace_file;  // "" no trace of the archive reads
  // The current time for markers without a date; the system clock when empty.
  std::function<uint32_t()> now;
  LogFn log;
  StatusFn status;
  // The re-poll of missing data, asked after every parameter pass: true runs the pass again.
  std::function<bool(FillTables&)> repoll;
};

// A failure of the database object, with its text.
class FillDbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws FillDbError with the object's error text when `result` is 0.
void Check(vapp::volmora& db, int result);

// The run's log and status line.
class FillLog {
 public:
  explicit FillLog(const FillSettings& s) : settings_(s) {}
  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A status text (translated by the caller's catalogue when it has the text).
  void Status(const std::string& text) const;
  const FillSettings& Settings() const { return settings_; }

 private:
  const FillSettings& settings_;
};

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kalvor
