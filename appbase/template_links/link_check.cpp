// The link check: markers known, parameters present on the server, ObjIds repaired.
#include "appbase/template_links/link_check.h"

#include "platform/core/volmora.h"
#include "appbase/template_links/config_db.h"
#include "appbase/template_links/link_text.h"

namespace vlinks {

namespace {

// Rewrites the link's comment with the sheets' protection lifted, restoring it whatever happens.
void RewriteComment(const celldef& link, LinkWorkbook& book) {
  // Stands outside the try, so an exception from it leaves without a ProtectSheets call.
  book.UnprotectSheets();
  try {
    book.ShowCell(link.SheetName, link.Row, link.Column);
    book.ReplaceComment(link.SheetName, link.Row, link.Column, ComposeCellLink(link));
  } catch (...) {
    try {
      // A second exception is swallowed here so that the throw below passes on the first one, the
      // actual cause.
      book.ProtectSheets();
    } catch (...) {
    }
    throw;
  }
  book.ProtectSheets();
}

std::string Num(long long v) { return std::to_string(v); }

// Checks one link; false when it fails (the user was told, or declined the repair). Unattended,
// a link that cannot be filled is marked for the fill instead, and nothing is asked.
bool CheckLink(celldef& link, const std::vector<dtdef>& markers, ConfigDb& db, LinkWorkbook& book,
               LinkPrompter& prompter, bool* changed, bool unattended) {
  std::string row = Num(link.Row), column = Num(link.Column);
  link.Error.clear();
  if (FindTimeMarker(markers, link.FromName) < 0) {
    // The marker test comes before the database look-up, so such a link keeps its scanned Period
    // and ObjId.
    if (unattended) return true;
    prompter.Ask(Buttons::kOk, Icon::kNone, "Error: неизвестная дата",
                 FillText("%s : R%dC%d", {link.SheetName, row, column}));
    return false;
  }
  // Searches by MemInd and serial number, not by ObjId; that is what lets an outdated ObjId show
  // up in the comparison below.
  auto found = db.FindParameter(link.MemInd, link.SN);
  if (!found) {
    const std::string caption = FillText(ML("Ошибка в %s : Row%dCol%d"), {link.SheetName, row, column});
    const std::string text = FillText(ML("Параметр \"%s\" [SN=%s, MemInd=%d] отсутствует в БД. Проверьте связь"),
                                      {link.Name, link.SN, Num(link.MemInd)});
    if (unattended) {
      link.Error = kNoSuchParameter;
      prompter.ShowError(caption + ": " + text);
      return true;
    }
    prompter.Ask(Buttons::kOk, Icon::kNone, caption, text);
    return false;
  }
  // Taken over before the ObjId comparison, so a repaired comment carries the database's period as
  // well, and the record has it even if the user declines.
  link.Period = found->Period;
  if (found->ObjId == link.ObjId) return true;
  if (unattended) {
    link.ObjId = found->ObjId;
    return true;
  }
  std::string text = FillText(ML("Параметр \"%s\" [SN=%s, MemInd=%d] нарушена целостность связи по ObjId=%d."),
                              {link.Name, link.SN, Num(link.MemInd), Num(link.ObjId)}) +
                     "\r\nOK     - автоматически исправить objid\r\nОТМЕНА - прервать проверку";
  if (prompter.Ask(Buttons::kOkCancel, Icon::kQuestion,
                   FillText(ML("Корректировать связь в %s : Row%dCol%d"), {link.SheetName, row, column}),
                   text) != Answer::kOk) {
    return false;
  }
  // The repair works on a copy, so the link keeps its old ObjId if RewriteComment throws. With 12
  // in the link and 15 in the database, the comment is rewritten with OID=15 first and the table
  // follows.
  celldef repaired = link;
  repaired.ObjId = found->ObjId;
  RewriteComment(repaired, book);
  link.ObjId = repaired.ObjId;
  if (changed != nullptr) *changed = true;
  return true;
}

}  // namespace

bool CheckLinks(LinkTables& tables, LinkWorkbook& book, LinkPrompter& prompter, const std::string& server,
                bool* changed, bool unattended) {
  ConfigDb db(server);
  // Points at the link being checked and goes back to null once it passes. Null after the loop
  // therefore means that no link failed; null in the catch means the database failed before the
  // first link, so there is no cell to show.
  const celldef* failed = nullptr;
  try {
    db.Open();
    for (celldef& link : tables.cells) {
      failed = &link;
      if (!CheckLink(link, tables.markers, db, book, prompter, changed, unattended)) break;
      failed = nullptr;
    }
  } catch (const vapp::DbError& e) {
    db.Close();
    prompter.ShowError(e.what());
    if (failed != nullptr) book.ShowCell(failed->SheetName, failed->Row, failed->Column);
    return false;
  }
  db.Close();
  if (failed == nullptr) return true;
  book.ShowCell(failed->SheetName, failed->Row, failed->Column);
  return false;
}

}  // namespace vlinks
