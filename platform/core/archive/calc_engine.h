// Recalculation of computed parameters (XML job action 6 and ODBC_Refresh): a parameter named for
// an interval is recalculated when it is computed, and so is every computed parameter built on
// it, directly or through others, each after its sources, over the interval its sources changed.
//
// What a computed parameter's value is (Calc of TB_Objects, sources in TB_Depend):
// - A periodic parameter (Period not 0) has one value per start of its period; an interval is
//   widened to the whole periods it touches. A non-periodic one has values at the marks of its
//   sources ("held" values below: a source's last value at or before the mark).
// - 1 preprocessor: the function or formula of Formula over @1 and @2 (TB_Depend VarNumb 1 and 2):
//   periodic, the sources' values at the period's start; non-periodic, at each mark of @1 with the
//   value @2 holds then.
// - 2 aggregation: the aggregate function of Formula (volmora.h afunc) over CalcId's values in
//   each period [start, next start) (periodic parameters only). A period holds fewer values
//   than its base's period count (a base of half hours has 46, 48 or 50 in a local day) or a
//   value of incomplete data: the result is marked incomplete.
// - 3 grouping: the sum of the elements of Formula ("+12-34", else TB_Depend with '+'): periodic,
//   of their values at the period's start; non-periodic, of the values they hold at each mark of
//   any of them. An element without a value leaves the sum incomplete.
// - 4 selector: the value of the element (TB_Depend BaseId) whose start time (TB_Depend DT) is the
//   last at or before the mark.
// - 6 link: a copy of CalcId's values and attributes.
// - 0 primary and 5 manual input are never computed; naming them only recalculates what is built
//   on them.
// Results are marked computed (grouping: grouping), incomplete where a source was. A mark that no
// longer computes loses its stored value (or gets FillVal, see storage_rules.h). Values go
// through the storage rules with origin "computed" (a link's: "link").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/archive/storage_rules.h"
#include "platform/core/db/odbc_connection.h"

namespace vcore::calc {

// What a recalculation reports: a level (0 information, 1 warning, 2 error) and a text.
using Report = std::function<void(int level, const std::string& text)>;
// Called often: false asks the run to stop.
using Tick = std::function<bool()>;

class Recalc {
 public:
  // Handles of the configuration and data sources.
  Recalc(int config, int data, Report report, Tick tick);

  // Names a parameter and the interval [from, to] (marks, both included) whose values changed
  // or are to be computed again.
  void Add(uint32_t id, uint32_t from, uint32_t to);
  // Runs the recalculation: false on a database failure or a stop (the parameters done so far
  // stay done).
  bool Run();

  int parameters() const { return parameters_; }  // computed parameters recalculated
  int64_t written() const { return store_.written(); }
  int64_t deleted() const { return deleted_; }
  bool stopped() const { return stopped_; }

 private:
  struct Span {
    uint32_t from, to;
  };
  bool Closure(std::vector<uint32_t>* order);
  bool Compute(const rules::Parameter& p, Span span);
  bool Chunk(const rules::Parameter& p, uint32_t a, uint32_t b);
  bool RemoveStale(uint32_t id, uint32_t a, uint32_t b, const std::vector<uint32_t>& produced);

  int config_, data_;
  Report report_;
  Tick tick_;
  std::map<uint32_t, Span> asked_;
  std::map<uint32_t, rules::Parameter> params_;
  std::map<uint32_t, Span> spans_;
  rules::Store store_;
  int parameters_ = 0;
  int64_t deleted_ = 0;
  bool stopped_ = false;
};

// What is wrong with a computed parameter's definition (formula, function, elements, period),
// one text per fault; empty when nothing. false on a database failure.
bool DefinitionFaults(odbc::Connection& cnf, const rules::Parameter& p, std::vector<std::string>* faults);

}  // namespace vcore::calc
