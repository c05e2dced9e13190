// The link scanner: comments of the workbook into the link tables.
#include "appbase/template_links/link_scan.h"

#include <exception>

#include "appbase/template_links/link_text.h"
#include "platform/core/volmora.h"

namespace vlinks {

namespace {

// The question about a link that cannot be read. True to go on, false for Cancel.
bool AskAboutBrokenLink(const rem& c, LinkWorkbook& book, LinkPrompter& prompter) {
  book.ShowCell(c.SheetName, c.Row, c.Column);
  std::string caption =
      FillText("Ошибка в %s : Row%dCol%d", {c.SheetName, std::to_string(c.Row), std::to_string(c.Column)});
  std::string text =
      "При сканировании строки привязки ячейки обнаружена синтакс.ошибка. Выберите\r\n"
      "YES    - удалить строку привязки\r\n"
      "NO     - игнорировать строку привязки\r\n"
      "CANCEL - прервать проверку и вернуться в редактор";
  switch (prompter.Ask(Buttons::kYesNoCancel, Icon::kQuestion, caption, text)) {
    case Answer::kYes:
      book.DeleteComment(c.SheetName, c.Row, c.Column);
      return true;
    case Answer::kNo:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ScanCellLinks(LinkTables& tables, LinkWorkbook& book, LinkPrompter& prompter, const SerialLookup& serial_of) {
  tables.comments.clear();
  int sheets = book.SheetCount();
  for (int n = 1; n <= sheets; ++n) {
    std::string name = book.SheetName(n);
    for (auto& c : book.Comments(n)) tables.comments.push_back({c.Row, c.Column, name, std::move(c.Text)});
  }
  tables.scanned = true;
  tables.markers.clear();
  tables.queries.clear();
  tables.writes.clear();
  tables.cells.clear();
  tables.props.clear();

  // A failing look-up of a serial number is no fault of the link: the link is kept without its
  // serial number (the check then reports it) and the database's error is shown once, so that
  // nobody is asked to delete a good link while the database is away.
  bool db_failed = false;
  SerialLookup lookup;
  if (serial_of) {
    lookup = [&](uint32_t oid) -> std::string {
      if (db_failed) return {};
      try {
        return serial_of(oid);
      } catch (const std::exception& e) {
        db_failed = true;
        prompter.ShowError(e.what());
        return {};
      }
    };
  }

  for (const rem& c : tables.comments) {
    switch (KindOf(c.Text)) {
      case LinkKind::kTimeMarker: {
        dtdef m;
        if (!ParseTimeMarker(c.Text, m)) break;
        m.Row = c.Row;
        m.Column = c.Column;
        m.SheetName = c.SheetName;
        tables.markers.push_back(std::move(m));
        break;
      }
      case LinkKind::kProperty:
        tables.props.push_back(
            {c.Text, c.Row, c.Column, c.SheetName, KeyValue(c.Text, "PROP"), KeyValue(c.Text, "SN")});
        break;
      case LinkKind::kQuery:
        tables.queries.push_back({c.Text, c.Row, c.Column, c.SheetName});
        break;
      case LinkKind::kWriteBack: {
        wrdef w{c.Text, 0, c.Row, c.Column, c.SheetName};
        if (ParseUint32(KeyValue(c.Text, "WRITEOID"), &w.ObjId)) {
          tables.writes.push_back(std::move(w));
        } else if (!AskAboutBrokenLink(c, book, prompter)) {
          return false;
        }
        break;
      }
      case LinkKind::kParameter: {
        celldef link;
        if (ParseCellLink(c.Text, link, lookup)) {
          link.Row = c.Row;
          link.Column = c.Column;
          link.SheetName = c.SheetName;
          tables.cells.push_back(std::move(link));
        } else if (!AskAboutBrokenLink(c, book, prompter)) {
          return false;
        }
        break;
      }
      case LinkKind::kNone:
        break;
    }
  }
  return true;
}

}  // namespace vlinks
