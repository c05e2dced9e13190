// The write-back of cell values into the archive (see fill_writeback.h).
#include "report_generator/fill/fill_writeback.h"

#include <algorithm>
#include <cstdlib>

#include "common/time/civil_time.h"
#include "common/time/oledate.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/spreadsheet/cell_names.h"

namespace kalvor {

using vapp::volmora;

namespace {

// The mark of a date cell: 0 when it holds no date (or, with `early_refused`, one of 1970 or
// earlier).
uint32_t DateMark(const vauto::Variant& when, bool early_refused) {
  // A date typed as text is not parsed and counts as no date.
  if (!when.IsNumber()) return 0;
  vcommon::OleFields f;
  if (!vcommon::OleDateToTm(when.AsDouble(), &f) || (early_refused && f.year <= 1970)) return 0;
  return OleDateToMark(when.AsDouble());
}

}  // namespace

// Leaves *out alone when it returns false. With numeric_text, "1,5 " becomes "1.5" and is taken,
// while "1,234.5" becomes "1.234.5" and is refused at its second point.
bool WriteBackNumber(const vauto::Variant& value, bool numeric_text, double* out) {
  if (value.IsNumber()) {
    *out = value.AsDouble();
    return true;
  }
  if (!numeric_text || value.Type() != vauto::VT_BSTR) return false;
  std::string text = value.Text();
  std::replace(text.begin(), text.end(), ',', '.');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Without this test strtod would stop at the end of the empty text and a cell of blanks would
  // pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (*end != '\0') return false;
  *out = d;
  return true;
}

// Walks each link's cells downwards, with the value in the link's column and its date in the
// column to the right. The rules decide whether a bad cell ends its link or is skipped, and
// whether a refused write ends the whole run.
WriteBackCount WriteBack(vsheet::Spreadsheet& book, const std::vector<WriteLink>& links, const SelectLinkSheet& select,
                         volmora& data, const WriteBackRules& rules, FillLog& log) {
  WriteBackCount count;
  // Counts each stored value, so a row split over the repeated hour adds 2 to written.
  auto add = [&](uint32_t oid, uint32_t mark, double v) {
    try {
      if (rules.attribute_text.empty()) {
        data.Add2Trend(oid, mark, v, rules.attribute);
      } else {
        data.Add2Trend(oid, mark, v, rules.attribute_text.c_str());
      }
    } catch (const vapp::DbError&) {
      return false;  // the refusal's text stays in data.ErrorText()
    }
    ++count.written;
    return true;
  };
  for (size_t l = 0; l < links.size() && !count.failed; ++l) {
    const WriteLink& w = links[l];
    log.Status(FillText(ML("Write data for oid=%d"), {std::to_string(w.ObjId)}));
    // The cell addresses below name no sheet, so the link's sheet has to be selected before they
    // are read.
    select(l);
    for (int i = 0; i < w.NRow; ++i) {
      const std::string cell = vsheet::CellAddr(w.Row + i, w.Column);
      const vauto::Variant value = book.GetValue(cell);
      // The first empty cell ends the link, which makes NRow an upper bound and not a count of
      // rows to expect.
      if (value.IsEmpty() || (value.Type() == vauto::VT_BSTR && value.Text().empty())) break;
      double v = 0;
      if (!WriteBackNumber(value, rules.numeric_text, &v)) {
        if (rules.bad_value_ends_link) {
          log.Log(1, "Write2Volmora(): value error in %s", cell.c_str());
          break;
        }
        ++count.skipped;
        continue;
      }
      const uint32_t mark = DateMark(book.GetValue(vsheet::CellAddr(w.Row + i, w.Column + 1)), rules.early_dates_refused);
      if (mark == 0) {
        if (rules.bad_date_ends_link) break;
        ++count.skipped;
        continue;
      }
      bool ok = true;
      // The value is shared equally between the two hours so that their sum stays the same: 10 at
      // mark is stored as 5 at mark - 3600 and 5 at mark. A parameter with Period 0 is stored
      // whole.
      if (rules.split_repeated_hour && w.Period != 0 && vcommon::civil::EndsRepeatedHour(mark)) {
        v /= 2;
        ok = add(w.ObjId, mark - 3600, v);
      }
      // When the earlier half was refused, the later one is not tried.
      ok = ok && add(w.ObjId, mark, v);
      if (ok) continue;
      if (rules.refusal_ends) {
        // The break leaves only the row loop; this flag stops the loop over the links and the
        // flush after it.
        count.failed = true;
        count.error = data.ErrorText();
        break;
      }
      ++count.skipped;
    }
  }
  if (!count.failed && !links.empty() && data.FlushTrend() < 0) {
    count.failed = true;
    count.error = data.ErrorText();
  }
  if (count.failed) log.Log(2, "Write2Volmora(): %s", count.error.c_str());
  return count;
}

}  // namespace kalvor
