// The re-poll of missing data: after each parameter pass of the fill, a query job for exactly the
// parameters and stretches without values goes to the core's poll (XML job action 5) and its
// recalculation (action 6), and the pass runs again; at most four times per process. The job
// asks for the union of the gaps of every link of a parameter, each gap in its own link's slots
// (an hourly aggregate of half-hour values asks for whole hours), and for nothing between them,
// so a value already stored is never polled again. Computed parameters are re-polled through
// their sources. Where the re-poll gives up, the armed no-XLS guard trips.
#pragma once

#include <functional>
#include <string>

#include "common/xml/zulxml.h"
#include "report_generator/fill/fill_tables.h"

namespace kalvor {

inline constexpr int kMaxRepolls = 4;

// Asks the user (re-poll mode 1): true for yes. By default the terminal is asked when the
// program runs in one; elsewhere nobody can answer and the answer is no.
using AskFn = std::function<bool(const std::string& title, const std::string& question)>;
void SetRepollAsk(AskFn ask);

// The step after a parameter pass: true when the pass is to run again.
bool RepollStep(FillTables& t);

// The job document for the missing data of the links (their Gaps): one device per serial
// number, under it one par element per MEMIND and stretch of the union of the gaps, "from" its
// start and "to" its end (exclusive). The number of par elements.
int BuildRepollJob(vcommon::zulxml& job, const FillTables& t);

// Re-polls made in this process.
int RepollAttempts();
void ResetRepolls();

}  // namespace kalvor
