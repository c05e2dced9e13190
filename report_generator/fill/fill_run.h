// What a report fill needs of its run: the report, the server, the dates of the command line,
// the trace file, the clock, the log and status line, the re-poll, and what differs between the
// report generator's fill (the defaults) and the template editor's; and the error of the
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
struct celldef;

inline constexpr int kMaxSlots = 20000;  // value positions of one link in the report generator
inline constexpr int kMaxRow = 65535;    // last row the report generator writes
inline constexpr int kMaxCol = 255;      // last column the report generator writes
inline constexpr int kDefaultQueryLimit = 10000;
inline constexpr uint32_t kBadLinkColour = 255;  // red: the font of a link's cell that shows its error

// The last row and column a fill writes: the report generator's fixed ones, or the sheet's own
// (the template editor's fill).
struct SheetLimits {
  int max_row = kMaxRow;
  int max_col = kMaxCol;
};

// What the cells of a parameter link without data show (IFNO 0 1 2 3, other): the report
// generator writes texts ("0", "", "#err#", IFNOTXT, "0"), the template editor values (the
// number 0, "", "#err#", IFNOTXT, an empty cell).
enum class NoDataStyle { kText, kValue };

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

  // ---- Where the template editor's fill differs from the report generator's ----
  SheetLimits limits;
  int max_slots = kMaxSlots;  // value positions of one link; more are cut with a warning
  NoDataStyle no_data = NoDataStyle::kText;
  // Called with the link's sheet selected before (true) and after (false) the values of each
  // parameter link are written (the editor shows the link's comment meanwhile).
  std::function<void(const celldef& link, bool before)> link_progress;
  // What should be a number and is not is refused (the editor) instead of read leniently: a
  // marker's cell that holds no date (the generator reads a text as its number, and labels the
  // marker with it), ASTIME, LIMIT, SHIFT and the shifts of marker references of query links
  // (the generator reads their leading number).
  bool strict_numbers = false;
  // Query links: the default LIMIT.
  int query_limit = kDefaultQueryLimit;
  // What a property link shows when its device has no such property; "" leaves the cell.
  std::string missing_property;
  // A parameter link that cannot be filled (its FROM marker not found, a failed archive read)
  // shows why in its cell (the report generator), or is skipped and keeps the template's cell
  // (the template editor).
  bool mark_bad_links = true;
};

// The run's log and status line.
class FillLog {
 public:
  explicit FillLog(const FillSettings& s) : settings_(s) {}
  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A status text (translated by the caller's catalogue when it has the text).
  void Status(const std::string& text) const;
  const FillSettings& Settings() const { return settings_; }

  // Why the fill stopped early, without the log line's words (a database's error text, the
  // marker not found); "" while it has not.
  std::string failure;

 private:
  const FillSettings& settings_;
};

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kalvor
