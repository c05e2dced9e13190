// The order of the report fill and its early ends.
#include "report_generator/fill/fill_report.h"

#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_collect.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/fill/fill_params.h"
#include "report_generator/fill/fill_queries.h"

namespace kalvor {

using vapp::volmora;

// Runs the stages in a fixed order, as each needs the tables the one before has filled: links,
// their resolution, marker moments, values. An end before the values returns 0 and leaves
// *bad_links as the caller set it, while links that could not be filled still give 1.
int FillReport(vsheet::Spreadsheet& book, const FillSettings& settings, FillTables& t, int* bad_links) {
  FillLog log(settings);
  int sheet = 0;
  try {
    CollectLinks(book, t, log, &sheet);
    log.Status(ML("Проверка ссылок.."));
    ResolveLinks(t, log);
  } catch (const vapp::DbError& e) {
    log.Log(2, "VerifLinks() error: %s", e.what());
    return 0;
  }
  log.Status(ML("Проверка меток времени.."));
  try {
    SetMarkerMoments(book, t, log, &sheet);
  } catch (const MarkerDateError& e) {
    log.Log(2, "The time marker's cell holds no date: %s", e.what());
    return 0;
  }
  const FillOutcome out = FillValues(book, settings, t, &sheet);
  if (bad_links != nullptr) *bad_links = out.bad_links;
  return out.complete ? 1 : 0;
}

// One connection serves every parameter pass. The outcome is put together after the catch blocks,
// so a database error still gives the count and the reason.
FillOutcome FillValues(vsheet::Spreadsheet& book, const FillSettings& settings, FillTables& t, int* sheet) {
  FillLog log(settings);
  FillOutcome out;
  volmora data;
  try {
    OpenOnServer(data, settings, "Volmora");
    try {
      if (!settings.trace_file.empty()) data.Trace2XML(settings.trace_file.c_str());
    } catch (const vapp::DbError& e) {
      log.Log(1, "%s", e.what());  // the report is filled without its trace
    }
    out.bad_links = ParameterPass(book, t, data, log, sheet, &out.values);
    // Each pass replaces the bad link count and the reason but adds to out.values: 500 positions
    // read in each of two passes are logged as 1000. The loop ends when the callback answers
    // false.
    while (settings.repoll && settings.repoll(t)) {
      log.failure.clear();
      out.bad_links = ParameterPass(book, t, data, log, sheet, &out.values);
    }
    try {
      // Added to the count of the last parameter pass, which the loop above has settled.
      out.bad_links += FillPropertyLinks(book, t, log, sheet);
      out.bad_links += FillQueryLinks(book, t, log, sheet);
      out.complete = true;
    } catch (const vapp::DbError& e) {
      if (*e.what() != '\0') {
        log.Log(1, "Error while direct SQL execution - %s", e.what());
      } else {
        log.Log(1, "Error while direct SQL execution");
      }
      log.failure = e.what();
    }
  } catch (const vapp::DbError& e) {
    log.Log(2, "Error '%s' while open DB Volmora", e.what());
    log.failure = e.what();
  }
  data.Close();
  log.Log(0, "Из БД Volmora прочитано %d значений", out.values);
  if (out.complete && out.bad_links > 0 && settings.mark_bad_links) {
    log.Log(2, "%d links of the report could not be filled: their cells show why", out.bad_links);
  }
  // May hold a bad link's reason although complete is true, so complete alone tells whether the
  // stages ran through.
  out.failure = log.failure;
  return out;
}

}  // namespace kalvor
