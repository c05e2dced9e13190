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

int FillReport(vsheet::Spreadsheet& book, const FillSettings& settings, FillTables& t) {
  FillLog log(settings);
  int sheet = 0;
  try {
    CollectLinks(book, t, log, &sheet);
    log.Status(ML("Проверка ссылок.."));
    ResolveLinks(t, log);
  } catch (const FillDbError& e) {
    log.Log(2, "VerifLinks() error: %s", e.what());
    return 0;
  }
  log.Status(ML("Проверка меток времени.."));
  SetMarkerMoments(book, t, log, &sheet);

  volmora data;
  int count = 0;
  bool complete = false;
  try {
    OpenOnServer(data, settings, "Volmora");
    if (!settings.trace_file.empty()) data.Trace2XML(settings.trace_file.c_str());
    bool passed = ParameterPass(book, t, data, log, &sheet, &count);
    while (passed && settings.repoll && settings.repoll(t)) passed = ParameterPass(book, t, data, log, &sheet, &count);
    if (passed) {
      try {
        FillPropertyLinks(book, t, log, &sheet);
        FillQueryLinks(book, t, log, &sheet);
        complete = true;
      } catch (const FillDbError& e) {
        if (*e.what() != '\0') {
          log.Log(1, "Error while direct SQL execution - %s", e.what());
        } else {
          log.Log(1, "Error while direct SQL execution");
        }
      }
    }
  } catch (const FillDbError& e) {
    log.Log(2, "Error '%s' while open DB Volmora", e.what());
  }
  data.Close();
  log.Log(0, "Из БД Volmora прочитано %d значений", count);
  return complete ? 1 : 0;
}

}  // namespace kalvor
