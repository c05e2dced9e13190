// XML job action 6 and ODBC_Refresh: the recalculation of computed parameters (calc_engine.h)
// for the parameters a query document names, or for one parameter and interval.
#include <string>

#include "common/base/thread_log.h"
#include "platform/core/archive/calc_engine.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/job_selection.h"

using namespace vcommon;

namespace vcore::xmljob {

// Each stage runs only if the one before it succeeded. A failed selection keeps its own code,
// while a handle of 0 from either database leaves `data` at 0 and becomes kDbFailure. These early
// exits still write the protocol before Finish gets the code.
int Recalculate(Job& job) {
  Selection selection;
  int code = SelectParameters(job, SelectHow{}, &selection);
  int config = code == kDone ? job.ConfigHandle() : 0;
  int data = config != 0 ? job.DataHandle() : 0;
  if (code == kDone && data == 0) code = kDbFailure;
  if (code != kDone) {
    job.WriteProtocol();
    return Finish(job, code);
  }
  job.SetStatus("Обновление данных");
  bool faults = false;
  calc::Recalc run(
      config, data,
      [&](int level, const std::string& text) {
        faults = faults || level > 0;
        level == 2 ? job.Error(text) : level == 1 ? job.Warn(text) : job.Info(text);
      },
      [&] { return job.Tick(); });
  // Every selected parameter brings its own interval, and all are added before the single Run, so
  // the totals reported below cover the whole selection.
  for (const Selected& s : selection.params) run.Add(s.param.id, s.from, s.to);
  bool ok = run.Run();
  job.Info("пересчитано " + std::to_string(run.parameters()) + " вычисляемых параметров: записано " +
           std::to_string(run.written()) + " значений, удалено " + std::to_string(run.deleted()));
  // A run that ended early is kAborted if Tick stopped it and kDbFailure otherwise. One that
  // reached its end after reporting a warning or an error gives kFailed, not kDone.
  code = !ok ? (run.stopped() ? kAborted : kDbFailure) : faults ? kFailed : kDone;
  job.WriteProtocol();
  return Finish(job, code);
}

}  // namespace vcore::xmljob

// Returns the number of values written, capped at INT32_MAX, or -1 when a source does not open or
// the run fails.
int ODBC_Refresh(uint32_t oid, uint32_t from, uint32_t to, int) {
  int code = 0;
  int config = ODBC_Open("VolmoraCNF", &code);
  int data = config != 0 ? ODBC_Open("Volmora", &code) : 0;
  int result = -1;
  if (data != 0) {
    vcore::calc::Recalc run(
        config, data, [&](int, const std::string& text) { ThreadLog("ODBC_Refresh(%u): %s", oid, text.c_str()); },
        [] { return true; });
    run.Add(oid, from, to);
    if (run.Run()) result = static_cast<int>(std::min<int64_t>(run.written(), INT32_MAX));
  } else {
    char text[512];
    ODBC_GetError(code, sizeof text, text);
    ThreadLog("ODBC_Refresh(%u): %s", oid, text);
  }
  if (config != 0) ODBC_Close(config);
  if (data != 0) ODBC_Close(data);
  return result;
}
