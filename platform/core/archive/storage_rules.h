// How the core stores a parameter's values: the meaning it gives to the storage columns of a
// TB_Objects row. The parameter editor writes these columns; what they make the core do is
// decided here, in one place, for every path that stores values (the import of data documents,
// the recalculation of computed parameters, the device drivers' poll):
//
// - Origin. A value comes from a data document (import), from a device (the drivers' readings),
//   from a computation (recalculation) or is a link's copy of its base. A data document holds
//   values in the parameter's own units, as an export writes them, so an export imported again
//   stores the same values: the multiplier is not applied to it. The multiplier applies to
//   device readings and to computed values; a link copies its base's values unchanged (the
//   editor disables the limit and storage groups of links).
// - Koeff: the multiplier. 0 (what the editor writes for an empty field) means no multiplier.
// - Counters (Type 6 with CountLim 1..9): a reading in [0, 10^CountLim) gets the overflow digits
//   in front: those of the parameter's previous value, one more when the reading is below the
//   previous value's low digits (the counter went round), HiCount when there is no previous
//   value. Anything outside that range is a value that already has its overflow digits and is
//   kept. The previous value is the last one stored before the value's mark; values of one
//   parameter are expected in time order within a run.
// - DcPoint: 0 no rounding, otherwise rounding to DcPoint - 10 decimals (-9..9), half away from
//   zero, or down to the smaller number with EnCarry bit 1. With EnCarry bit 0 the remainder of
//   each rounding is carried into the next value of the parameter, so that sums keep their
//   total; the carry starts again at each start of the carry period (EnCarry bits 2 and up: 0 the
//   accounting month, otherwise the period code 1..7) and at the start of each run (an import,
//   a recalculation, a poll). A recalculation of a parameter with carry starts at the beginning
//   of the carry period that holds its first value, so that its carry is whole.
// - DisableTrend bit 0: the value is not stored at all (neither Trend nor Current); its limits
//   are still checked. Bit 1 (the mark moved to the start of the device session) belongs to the
//   drivers, which pass their session start.
// - Limits: the warning pair (Max1 above, Min1 below) counts when Max1 > Min1, the alarm pair
//   (Max2, Min2) when Max2 > Min2; all four 0 (the default) means no limits. With EnableReact 1,
//   a value that moves the parameter into another class (alarm low, warning low, normal, warning
//   high, alarm high) runs the reaction of the new class: ReactAlrm, ReactWarn or ReactNorm
//   (0 = none). Only values newer than the parameter's newest stored value react (history that
//   is imported or recalculated does not), and the class before the first such value is that of
//   the newest stored value (normal when there is none).
// - A reaction (its TB_Reactions row) becomes a message to the host (TM the value's mark, GRP
//   the reaction's AlrId, PRN 1 when RFlags has 1, SOUR the parameter's name, TXT the reaction's
//   name and what happened); with RFlags 2 also a line of the operator log ("@0" for an alarm
//   event, "@1" for a warning, "@2" otherwise, by EvType); with RFlags 16 a row of DevLogs of the
//   parameter's device (Lev = EvType, Code = the reaction's id). Messages go out after the values
//   that caused them are written.
// - Time1, Time2: days the values stay in Trend, and days the daily rows of Trend2 (with the
//   values of days that left Trend, packed into Trend2.Data) stay; 0 keeps them for ever.
//   Applied when the database is archived (XML job action 11).
// - FillF/FillVal: a periodic computed parameter gets FillVal for a period in which its
//   computation has no data (marked computed and incomplete).
// - New parameters: a value of a known device for a MemInd that has no parameter creates one
//   (real, primary, with the document's name, period and unit) unless the device's Flags bit 0
//   ("do not create new parameters") is set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/db/odbc_handles.h"

namespace vcore::rules {

// Attribute words of stored values (Attr2Flags): the source in the low three bits, 0x10 for
// incomplete data.
inline constexpr int32_t kAttrComputed = 2;
inline constexpr int32_t kAttrGrouping = 4;
inline constexpr int32_t kAttrIncomplete = 0x10;

// A row of TB_Depend of a parameter.
struct Depend {
  uint32_t base = 0;
  uint32_t dt = 0;
};

// The columns of a parameter that the rules and the computations read.
struct Parameter {
  uint32_t id = 0;
  std::string name;
  int type = 0, calc = 0;
  uint32_t calc_id = 0;  // 0 when NULL or 0
  std::string formula;
  int32_t dev_id = 0;
  uint32_t mem_ind = 0;
  int period = 0;
  double koeff = 1, max2 = 0, max1 = 0, min1 = 0, min2 = 0;
  int react_alrm = 0, react_warn = 0, react_norm = 0;
  bool enable_react = false;
  int time1 = 0, time2 = 0, count_lim = 0, hi_count = 0, en_carry = 0, dc_point = 0;
  bool fill = false;
  double fill_val = 0;
  int disable_trend = 0;
  int dim_id = 0;
  std::vector<Depend> depend;  // in VarNumb order
};

// Reads a parameter with its TB_Depend rows: true with *found telling whether it exists; false
// on a database failure (the connection's error).
bool ReadParameter(odbc::Connection& cnf, uint32_t id, Parameter* p, bool* found);
// The parameter (Type > 0) of a device with that MemInd.
bool FindParameter(odbc::Connection& cnf, int32_t dev_id, uint32_t mem_ind, Parameter* p, bool* found);
// Every parameter (Type > 0) of a device, by MemInd.
bool DeviceParameters(odbc::Connection& cnf, int32_t dev_id, std::vector<Parameter>* out);

// ---- The arithmetic of the rules --------------------------------------------------------------
double Multiplier(const Parameter& p);
// Whether the parameter rounds, and the period code that restarts its carry (0 without carry).
bool Rounds(const Parameter& p);
int CarryPeriod(const Parameter& p);
// Rounds `v` by DcPoint and EnCarry; `carry` in: the remainder carried so far, out: the new one.
double Round(const Parameter& p, double v, double* carry);
// The limit class of a value: -2 alarm low, -1 warning low, 0 normal, 1 warning high, 2 alarm
// high.
int LimitClass(const Parameter& p, double v);
bool HasLimits(const Parameter& p);
// The counter value of a reading (see above); `previous` is the previous counter value.
double ExtendCounter(const Parameter& p, double reading, std::optional<double> previous);
bool IsCounter(const Parameter& p);

// Where a value comes from.
enum class Origin { kDocument, kReading, kComputed, kLink };

// Values of one run on their way into the archive of a data handle, through the rules. Values
// are written in batches, one transaction each (Flush), or several in one held transaction
// (Hold); the reactions of a batch go out after it is committed.
class Store {
 public:
  // `data` and `config` are open handles of the run (the configuration for the reaction rows).
  Store(int data, int config);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Takes one value; `session_start` is the start of the device session (DisableTrend bit 1),
  // 0 when none. False when the value cannot be stored (a mark beyond 2038, a value that is no
  // number), or when the database failed (error()).
  bool Add(const Parameter& p, uint32_t t, double v, int32_t attr, Origin origin, uint32_t session_start = 0);
  // The same, telling the mark and the value as the rules made them (what an export of the value
  // gives; also when DisableTrend keeps it out of the archive). For the drivers' poll, whose data
  // document holds the values as stored.
  bool Add(const Parameter& p, uint32_t t, double v, int32_t attr, Origin origin, uint32_t session_start,
           uint32_t* stored_mark, double* stored_value);
  // Reads ahead what the run must know of each of these parameters before its first value (the
  // newest stored value), a few queries for all of them instead of one each; Add reads it itself
  // for a parameter not read ahead. False on a database failure (error()).
  bool ReadStates(std::span<const Parameter> params);

  // Writes the batch in one transaction and sends its reactions. False on a database failure:
  // the batch is dropped (error() says why).
  bool Flush();
  // The same on a thread of the store's own: the caller makes the next batch meanwhile. What the
  // write gives is known at the next Flush, FlushBehind, Wait or Release; a failure then drops
  // the batch that was being made too (false, error()). While holding the same as Flush.
  bool FlushBehind();
  // Waits for the batch FlushBehind is writing: false when its write failed, as above.
  bool Wait();
  size_t pending() const { return batch_.size(); }

  // Holding: from Hold on, the batches that Flush writes stay in one transaction held open and
  // their reactions wait, until Release commits them and sends the reactions (`commit`), or drops
  // them with the values taken and counted since Hold. Release(true) is false when the commit
  // failed (error() says why; the batches are dropped). A failed Flush drops what is held, and
  // ends the holding.
  void Hold() {
    holding_ = true;
    held_from_ = {written_, not_stored_};
  }
  bool Release(bool commit);
  bool holding() const { return holding_; }

  // Counts of the run.
  int64_t written() const { return written_; }       // values written
  int64_t not_stored() const { return not_stored_; } // values DisableTrend kept out
  int64_t reactions() const { return reactions_; }   // messages sent
  const std::string& error() const { return error_; }

 private:
  // What a run knows of a parameter.
  struct State {
    bool newest_read = false;
    uint32_t newest = 0;  // mark of the newest stored value (the limits react only after it)
    bool has_newest = false;
    int limit_class = 0;
    bool counter_read = false;
    std::optional<double> counter;  // the previous counter value
    uint32_t counter_mark = 0;
    double carry = 0;
    uint32_t carry_start = 0;  // start of the carry period of `carry`
    uint32_t carry_mark = 0;   // mark of the last rounded value
  };
  // A reaction waiting for its batch to be written.
  struct Pending {
    int reaction;
    std::string name;  // the parameter's
    int32_t dev_id;
    uint32_t t;
    double v;
    int limit_class;
  };
  // A row of TB_Reactions.
  struct Reaction {
    bool found = false;
    std::string name;
    int rflags = 0, alr_id = 0, ev_type = 0;
  };

  // What a write of a batch gave.
  struct Written {
    bool ok = true;
    int values = 0;
    int64_t reactions = 0;
    std::string error;
    bool dropped = false;  // the write failed: the batch is not in the database
  };

  // Writes `batch` (in the held transaction while holding) and, when not holding, sends
  // `pending` after it; touches nothing else of the store, so that it may run on the writer.
  Written Write(std::vector<odbc::TrendValue>& batch, std::vector<Pending>& pending, bool holding);
  // Takes what a write gave into the counts; after a failure drops what is held and made.
  bool Settle(const Written& w);
  bool CounterValue(const Parameter& p, State& s, uint32_t t, double reading, double scale, double* out);
  void React(const Parameter& p, State& s, uint32_t t, double v);
  const Reaction& ReactionRow(int id);
  // Sends the reactions; the number sent.
  int64_t SendReactions(std::vector<Pending>& pending);

  int data_, config_;
  std::vector<odbc::TrendValue> batch_;
  std::map<uint32_t, State> states_;
  std::vector<Pending> pending_;
  std::map<int, Reaction> reaction_rows_;
  int64_t written_ = 0, not_stored_ = 0, reactions_ = 0;
  std::string error_;
  bool holding_ = false;
  std::pair<int64_t, int64_t> held_from_;  // written_ and not_stored_ when the holding began
  // The batch FlushBehind writes, its reactions and what its write gave.
  std::thread writer_;
  std::vector<odbc::TrendValue> behind_batch_;
  std::vector<Pending> behind_pending_;
  Written behind_;
};

}  // namespace vcore::rules
