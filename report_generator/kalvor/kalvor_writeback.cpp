// The write-back of calculated cells into the archive.
#include "report_generator/kalvor/kalvor_writeback.h"

#include "appbase/db/volmora_db.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/kalvor/kalvor_args.h"

namespace kalvor {

using vapp::volmora;

// Carries calculated cells into the archive: each write-back record of the fill becomes a
// WriteLink, and the shared WriteBack() runs over them under the generator's rules. An empty
// record list or a web request returns 1 before the database is opened.
WriteBackRules GeneratorWriteBackRules() {
  WriteBackRules r;
  r.bad_value_ends_link = true;
  r.numeric_text = false;
  r.bad_date_ends_link = true;
  r.split_repeated_hour = true;
  r.attribute = 3;
  r.refusal_ends = true;
  return r;
}

int Write2Volmora(vsheet::Spreadsheet& book, const FillTables& t) {
  if (t.writes.empty()) return 1;
  if (Args().cgi) {
    LogMessage(1, "Write-back links are not written for a web request (%zu links)", t.writes.size());
    return 1;
  }
  // Must come before WriteBack(), which takes its values from the calculated cells.
  book.Calculate();
  std::vector<WriteLink> links;
  for (const wrrec& w : t.writes) links.push_back({w.ObjId, w.NRow, w.Period, w.Cell.Row, w.Cell.Column, w.Cell.A1});
  FillSettings settings;
  settings.log = LogText;
  settings.status = StatusText;
  FillLog log(settings);
  volmora db;
  db.SetServer(Args().server.c_str());
  try {
    db.Open("Volmora");
  } catch (const vapp::DbError& e) {
    LogMessage(2, "Write2Volmora(): %s", e.what());
    return 0;
  }
  // The callback finds the sheet by link index, so links must keep the order of t.writes.
  const WriteBackCount count = WriteBack(
      book, links, [&](size_t i) { book.SelectSheet(t.writes[i].Cell.Sheet); }, db, GeneratorWriteBackRules(), log);
  db.Close();
  return count.failed ? 0 : 1;
}

}  // namespace kalvor
