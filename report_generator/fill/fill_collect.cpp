// Link collection and resolution of the report fill.
#include "report_generator/fill/fill_collect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "appbase/configuration/config_objects.h"
#include "common/base/keyval.h"
#include "platform/core/volmora.h"
#include "appbase/template_links/link_text.h"

using namespace vcommon;

namespace kalvor {

using vapp::volmora;

namespace {

// The OID and DATE branches of VerifLinks share this text and pass the run's rid, the key, the
// sheet number and the A1 name in exactly this order.
constexpr const char* kUnknownKey = "RID=%d Неподдерживаемый ключ '%s', Sheet%d [%s]";

// A negative number becomes 0 before the cast, so "-5" gives 0 and not a huge unsigned id.
uint32_t DecimalU(std::string_view text) {
  int v = Decimal(text);
  return static_cast<uint32_t>(v < 0 ? 0 : v);
}

std::string Cut(std::string_view text, size_t chars) { return std::string(vlinks::FirstChars(text, chars)); }

// "NAME:shift" of FROM and TO: the name before the first ":", the number after it; a value
// without ":" is all name with shift 0.
void MarkerRef(std::string_view value, std::string* name, int* shift) {
  // "DT1:-2" gives the name "DT1" and the shift -2. Without a colon substr gets npos as its length
  // and takes the whole value. Only the name is cut to the short-text limit.
  size_t colon = value.find(':');
  *name = Cut(value.substr(0, colon), vlinks::kMaxShortChars);
  *shift = colon == std::string_view::npos ? 0 : Decimal(value.substr(colon + 1));
}

// The period is handed out only on request: the OID branch passes null, the WRITEOID branch takes
// it into its record. When the object is missing, *period keeps its old value.
bool ObjectExists(volmora& cnf, uint32_t oid, int* period) {
  std::optional<vapp::config::Object> o = vapp::config::ReadObject(cnf, oid);
  if (!o) return false;
  if (period != nullptr) *period = o->period;
  return true;
}

}  // namespace

// The server is set before Open, because Open itself gets only the data source name.
void OpenOnServer(volmora& db, const FillSettings& settings, const char* dsn) {
  db.SetServer(settings.server.c_str());
  db.Open(dsn);
}

// The first item's key picks the kind of link and its value names the object; the items after it
// are options. Each branch checks its table's limit first, fills a local record and pushes it only
// at the end, so a rejected comment leaves the tables as they were.
int VerifLinks(FillTables& t, FillLog& log, volmora& cnf, int sheet, const std::string& rc,
               const std::string& comment, const std::string& a1) {
  const int rid = log.Settings().rid;
  LinkCell cell;
  cell.Sheet = sheet;
  cell.A1 = Cut(a1, 31);
  // Both numbers must be read: "R5C3" gives row 5 and column 3, while anything that yields fewer
  // than two numbers is refused before its text is parsed.
  if (std::sscanf(rc.c_str(), "R%dC%d", &cell.Row, &cell.Column) != 2) return 0;

  // The reader's buffers: 519 characters and 64 items.
  std::string text = Cut(comment, vlinks::kMaxLinkChars);
  // A copy shorter than the comment is the sign that something was cut. The link is still parsed
  // from what is left.
  if (text.size() < comment.size()) {
    log.Log(1, "Sheet%d [%s]: comment longer than %zu characters, the rest is ignored", sheet, cell.A1.c_str(),
            vlinks::kMaxLinkChars);
  }
  // A copy is split because the PROP and DSN branches store the whole text afterwards.
  std::string split = text;  // the splitter cuts its text into pieces
  // One entry beyond the item limit leaves room for the null key that ends the list and stops the
  // count below.
  keyval items[vlinks::kMaxLinkItems + 1];
  int n = Syntax(split.data(), items);
  int count = 0;
  while (items[count].key != nullptr) ++count;
  // A negative result is reported as too many items only when the table is full; with fewer items
  // the ones found are used without a message.
  if (n < 0 && count == static_cast<int>(vlinks::kMaxLinkItems)) {
    log.Log(1, "Sheet%d [%s]: comment with more than %zu items, the rest is ignored", sheet, cell.A1.c_str(),
            vlinks::kMaxLinkItems);
  }
  // The code below reads items[0], so an empty list has to leave here.
  if (count == 0) return 0;
  const std::string_view kind = items[0].key;
  const char* first = items[0].val;

  if (kind == "OID") {
    // The 0 returned for a full table makes CollectLinks log the comment too, so the log names
    // both the limit and the cell that was left out.
    if (t.cells.size() >= kMaxCellLinks) {
      log.Log(2, "VerifLinks():  nCellDB>=%d", static_cast<int>(kMaxCellLinks));
      return 0;
    }
    celldef c;
    c.Cell = cell;
    // LayOut takes its start cell from Row and Column, while sheet selection and error texts go by
    // Cell, so both are filled.
    c.Row = cell.Row;
    c.Column = cell.Column;
    c.ObjId = DecimalU(first);
    // An ObjId of another server is no error as long as SN and MEMIND find the parameter here.
    c.UnknownObjId = !ObjectExists(cnf, c.ObjId, nullptr);
    // An unknown key is logged and the link is still stored, unlike in the WRITEOID branch. A key
    // given twice keeps its last value.
    for (int i = 1; i < count; ++i) {
      std::string_view key = items[i].key;
      std::string_view v = items[i].val;
      if (key == "VIEW") c.View = Decimal(v);
      else if (key == "DEVNUM") c.DevNum = Decimal(v);
      else if (key == "MEMIND") c.MemInd = Decimal(v);
      else if (key == "PERIOD") c.Period = Decimal(v);
      else if (key == "NEWPERIOD") c.NewPeriod = Decimal(v);
      else if (key == "FUNC") c.Func = Decimal(v);
      else if (key == "IFNO") c.IfNo = Decimal(v);
      else if (key == "IFNOCOLOR") c.IfNoColor = Decimal(v);
      else if (key == "IFSINGLE") c.IfSingle = Decimal(v);
      else if (key == "MLTLINE") c.MultiLine = Decimal(v) != 0;
      else if (key == "SPLIT") c.Split = Decimal(v);
      else if (key == "MAXCNT") c.MaxCnt = Decimal(v);
      else if (key == "REVERS") c.Revers = Decimal(v);
      else if (key == "KOEF") c.Koef = std::strtod(items[i].val, nullptr);
      else if (key == "SN") c.SN = Cut(v, vlinks::kMaxShortChars);
      else if (key == "IFNOTXT") c.IfNoText = Cut(v, vlinks::kMaxShortChars);
      else if (key == "NAME") c.Name = Cut(v, vlinks::kMaxParamNameChars);
      else if (key == "FROM") MarkerRef(v, &c.FromName, &c.FromShift);
      else if (key == "TO") MarkerRef(v, &c.ToName, &c.ToShift);
      else log.Log(1, kUnknownKey, rid, items[i].key, sheet, cell.A1.c_str());
    }
    t.cells.push_back(std::move(c));
    return 1;
  }

  if (kind == "PROP") {
    if (t.props.size() >= kMaxPropLinks) {
      log.Log(2, "VerifLinks():  nPROP>=%d", static_cast<int>(kMaxPropLinks));
      return 0;
    }
    proprec p;
    p.Cell = cell;
    // The record keeps the unsplit text beside the parsed key.
    p.Text = text;
    p.PropKey = Cut(first, vlinks::kMaxPropChars);
    // SN is the one option here; another key is logged and skipped, and the link is stored all the
    // same.
    for (int i = 1; i < count; ++i) {
      if (std::string_view(items[i].key) == "SN") {
        p.SN = Cut(items[i].val, vlinks::kMaxPropChars);
      } else {
        log.Log(1, "PROP=%s Неподдерживаемый ключ '%s', Sheet%d [%s]", p.PropKey.c_str(), items[i].key, sheet,
                cell.A1.c_str());
      }
    }
    t.props.push_back(std::move(p));
    return 1;
  }

  // The text is stored as it stands. Its other items are not looked at here, so a wrong key in it
  // brings no message at this stage.
  if (kind == "DSN") {
    if (t.queries.size() >= kMaxQueryLinks) {
      log.Log(2, "VerifLinks():  nQUERY>=%d", static_cast<int>(kMaxQueryLinks));
      return 0;
    }
    t.queries.push_back({text, cell});
    return 1;
  }

  if (kind == "DATE") {
    if (t.markers.size() >= kMaxTimeMarkers) {
      log.Log(2, "VerifLinks():  nDtTm>=%d", static_cast<int>(kMaxTimeMarkers));
      return 0;
    }
    dtrec m;
    m.Cell = cell;
    m.Row = cell.Row;
    m.Column = cell.Column;
    std::string_view date = first;
    // The number starts after a two-character prefix: "DT12" gives 12, and "DT" alone gives 0.
    // GiveMarkerMoments compares it with the numbers of the run's dates.
    m.Number = date.size() > 2 ? Decimal(date.substr(2)) : 0;
    for (int i = 1; i < count; ++i) {
      std::string_view key = items[i].key;
      if (key == "TYPE") m.Type = Decimal(items[i].val);
      else if (key == "QUERY") m.Query = Cut(items[i].val, vlinks::kMaxQuestionChars);
      else if (key == "NAME") m.Name = Cut(items[i].val, vlinks::kMaxShortChars);
      else if (key == "DONTASK") m.DontAsk = Decimal(items[i].val);
      else log.Log(1, kUnknownKey, rid, items[i].key, sheet, cell.A1.c_str());
    }
    t.markers.push_back(std::move(m));
    return 1;
  }

  if (kind == "WRITEOID") {
    if (t.writes.size() >= kMaxWriteLinks) {
      log.Log(2, "VerifLinks():  nWriteDB>=%d", static_cast<int>(kMaxWriteLinks));
      return 0;
    }
    wrrec w;
    w.Cell = cell;
    w.ObjId = DecimalU(first);
    // The target must exist already now. An OID link may carry an unknown id because ResolveLinks
    // can still find its parameter, but a write link is refused. The same call fills w.Period.
    if (!ObjectExists(cnf, w.ObjId, &w.Period)) {
      log.Log(2, "RID=%d: Параметр для записи ObjId=%u (Sheet%d [%s]) не существует!", rid, w.ObjId, sheet,
              cell.A1.c_str());
      return 0;
    }
    // A single unknown key refuses the whole link; w is still local, so there is nothing to undo.
    for (int i = 1; i < count; ++i) {
      if (std::string_view(items[i].key) == "NROW") {
        w.NRow = Decimal(items[i].val);
      } else {
        log.Log(1, "RID=%d: Неподдерживаемый ключ '%s', Sheet%d [%s]", rid, items[i].key, sheet, cell.A1.c_str());
        return 0;
      }
    }
    // A row count of 0, also one written as NROW=0, becomes 10000.
    if (w.NRow == 0) w.NRow = 10000;
    t.writes.push_back(std::move(w));
    return 1;
  }
  // Any other first key means that the comment is no link, so ordinary remarks end here and get a
  // warning from CollectLinks.
  return 0;
}

// One connection to the configuration database serves the comments of all sheets, because
// VerifLinks looks up objects while it parses.
void CollectLinks(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  volmora cnf;
  OpenOnServer(cnf, log.Settings(), "VolmoraCNF");
  const int sheets = book.GetSheetCount();
  for (int n = 1; n <= sheets; ++n) {
    log.Status(FillText(ML("Сбор ссылок (лист %d из %d).."), {std::to_string(n), std::to_string(sheets)}));
    // Sheets count from 1. The sheet must be selected before its comments are walked, and
    // *current_sheet is set after the call, so it names a sheet that was really selected.
    book.SelectSheet(n);
    *current_sheet = n;
    const std::string sheet_name = book.GetSheetName();
    for (bool more = book.FindFirstComment(); more; more = book.FindNextComment()) {
      std::string a1 = book.GetCommentCellA1();
      std::string comment = book.GetCommentText();
      std::string rc = book.GetCommentCellRC();
      // A refused comment is only a warning and the walk goes on.
      if (VerifLinks(t, log, cnf, n, rc, comment, a1) == 0) {
        log.Log(1, "ScanComment() warning on %s:%s, comment is '%s'", sheet_name.c_str(), a1.c_str(), comment.c_str());
      }
    }
  }
}

// Works on the links that CollectLinks stored and leaves the outcome in each link: a new ObjId,
// SN, Calc and DevId, or an Error text that ParameterPass later writes into the cell instead of
// values.
int ResolveLinks(FillTables& t, FillLog& log) {
  volmora cnf;
  OpenOnServer(cnf, log.Settings(), "VolmoraCNF");
  for (celldef& c : t.cells) {
    // The device by its number, or by the serial number the template gives; both values bound.
    const std::string sql =
        std::string("SELECT ObjId,SerialNumb,Calc,TB_Objects.DevId FROM TB_Objects,TB_Devices WHERE "
                    "TB_Objects.DevId=TB_Devices.DevId AND MemInd=? AND ") +
        (c.SN.empty() ? "DevNum=?" : "SerialNumb=?");
    // This test must match the one that built the statement: MemInd fills the first placeholder,
    // the device number or serial number the second. A serial number wins over DEVNUM.
    if (c.SN.empty()) {
      cnf.Execute(sql.c_str(), c.MemInd, c.DevNum);
    } else {
      cnf.Execute(sql.c_str(), c.MemInd, c.SN);
    }
    // A result of 100 is taken as no matching parameter. The link stays in the table with its
    // error, and the others go on.
    if (cnf.Fetch() == 100) {
      if (c.UnknownObjId) log.Log(2, "RID=%d Параметр ObjId=%u не существует!", log.Settings().rid, c.ObjId);
      log.Log(2, "ERROR in Sheet%d : Row%dCol%d  - Параметр %s [DevNum=%d, MemInd=%d] отсутствует в БД!", c.Cell.Sheet,
              c.Cell.Row, c.Cell.Column, c.Name.c_str(), c.DevNum, c.MemInd);
      c.Error = vlinks::kNoSuchParameter;
      continue;
    }
    // An error left by an earlier call has to go, since ParameterPass skips a link whose Error is
    // not empty.
    c.Error.clear();
    // The template's id is kept for the message below, as the next line overwrites it.
    const uint32_t was = c.ObjId;
    c.ObjId = static_cast<uint32_t>(cnf.GetInt(1));
    if (c.UnknownObjId) {
      log.Log(0, "RID=%d Параметр ObjId=%u не существует, по SN и MEMIND найден ObjId=%u", log.Settings().rid, was,
              c.ObjId);
    }
    // A link found by its device number now carries the serial number as well, so a second call
    // would look it up by a serial number that is not empty.
    c.SN = Cut(cnf.GetString(2), vlinks::kMaxShortChars);
    c.Calc = cnf.GetInt(3);
    c.DevId = cnf.GetInt(4);
    // Only the first row counts; the rest of the result is dropped with the next statement.
  }
  return 1;
}

}  // namespace kalvor
