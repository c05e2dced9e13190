// The values of computed parameters, kind by kind, over a window of marks (the recalculation of
// calc_engine.h runs them window by window), and the checks of their definitions. Internal to the
// core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/archive/calc_formula.h"
#include "platform/core/archive/storage_rules.h"
#include "platform/core/db/odbc_connection.h"

namespace vcore::calc {

struct Sample {
  uint32_t t;
  double v;
  int32_t attr;
};

// The values of a parameter with marks in [a, b], oldest first, and the last one before a.
struct Series {
  std::vector<Sample> rows;
  std::optional<Sample> before;
};
// Reads a series from the data handle; false with the reason.
bool ReadSeries(int data, uint32_t id, uint32_t a, uint32_t b, Series* out, std::string* error);

// The starts of the periods of `period` from the one holding a up to b.
std::vector<uint32_t> Grid(int period, uint32_t a, uint32_t b);
// The end (last second) of the period that holds b.
uint32_t PeriodEnd(int period, uint32_t b);

// The sources a parameter's values are computed from, in the order of its definition.
std::vector<uint32_t> SourcesOf(const rules::Parameter& p);
bool IsComputed(int calc);

// What a computed parameter gives in a window ending at b: `grid` holds the starts of its
// periods in the window (empty for a non-periodic one), `series` its sources' values in the order
// of SourcesOf (an aggregation's up to the end of its last period). Returns 1 with the results,
// oldest first; 0 when its definition does not compute (the fault in `note`); -1 on a database
// failure (the reason in `note`). With 1, `note` may tell of marks that did not compute.
struct Result {
  uint32_t t;
  double v;
  int32_t attr;
};
int ComputeWindow(int config, const rules::Parameter& p, const std::vector<uint32_t>& grid,
                  const std::vector<Series>& series, uint32_t b, std::vector<Result>* results, std::string* note);

}  // namespace vcore::calc
