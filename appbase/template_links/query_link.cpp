// Query links: compose, read, and turn into SQL with the marker references replaced.
#include "appbase/template_links/query_link.h"

#include "common/base/textcode.h"
#include "appbase/template_links/link_text.h"

using namespace vcommon;

namespace vlinks {

// Carries a database query between its fields, its link text and the SQL finally run.
// QueryLinkProblem should be asked before a link is written, since ComposeQueryLink puts the texts
// in unchecked and unescaped. On the way back, ReadQueryLink fills the fields and QuerySql builds
// the statement, passing the WHERE text through ReplaceMarkerRefs. PrepareSQL chains these steps
// with the markers as the source of moments.
std::string ComposeQueryLink(const QueryLink& q) {
  return "DSN=" + q.Dsn + " SELECT=\"" + q.Select + "\" FROM=\"" + q.From + "\" WHERE=\"" + q.Where +
         "\" ORDERBY=\"" + q.OrderBy + "\" ASTIME=" + std::to_string(q.AsTime) +
         " LIMIT=" + std::to_string(q.Limit) + " SHIFT=" + (q.Shift ? "-1" : "0");
}

std::string QueryLinkProblem(const QueryLink& q) {
  for (const std::string* part : {&q.Select, &q.From, &q.Where, &q.OrderBy}) {
    if (!IsValidUtf8(*part)) return "the query is not valid UTF-8";
    // The four texts stand between double quotes in the link, so a quote inside one would end its
    // value early.
    if (part->find('"') != std::string::npos) return "the query holds a double quote";
  }
  if (q.Dsn != "VolmoraCNF" && q.Dsn != "Volmora") return "the data source is neither VolmoraCNF nor Volmora";
  if (q.AsTime < 0 || q.AsTime > 32) return "the time column is outside 0..32";
  if (q.Limit < 0 || q.Limit > 100000) return "the row limit is outside 0..100000";
  // The composed text is measured, so key names, quotes and numbers count towards the limit too.
  if (CharCount(ComposeQueryLink(q)) > kMaxLinkChars) return "the link is longer than 519 characters";
  return {};
}

bool ReadQueryLink(std::string_view text, QueryLink* q) {
  q->Dsn = KeyValue(text, "DSN");
  q->Select = KeyValue(text, "SELECT");
  q->From = KeyValue(text, "FROM");
  q->Where = KeyValue(text, "WHERE");
  q->OrderBy = KeyValue(text, "ORDERBY");
  bool ok = true;
  auto number = [&](const char* key, int* out) {
    std::string v = KeyValue(text, key);
    *out = 0;
    // An absent number keeps the 0 and is no error. A malformed one only clears ok, so the
    // remaining keys are still read.
    if (!v.empty() && !ParseInt32(v, out)) ok = false;
  };
  int shift = 0;
  number("ASTIME", &q->AsTime);
  number("LIMIT", &q->Limit);
  number("SHIFT", &shift);
  q->Shift = shift != 0;
  return ok;
}

// For example, if resolve("DT1", -1) returns 1000, "t >= [DT1:-1]" becomes "t >= 1000".
std::optional<std::string> ReplaceMarkerRefs(std::string_view where, const MarkerResolver& resolve,
                                             ShiftRule rule) {
  std::string text(where);
  // Every pass removes one "[" and adds none, so the loop ends.
  for (size_t open = text.find('['); open != std::string::npos; open = text.find('[')) {
    size_t close = text.find(']', open + 1);
    if (close == std::string::npos) {
      text[open] = '?';
      continue;
    }
    // ref and name are views into text, so resolve has to run before text.replace below changes
    // it.
    std::string_view ref(text.data() + open + 1, close - open - 1);
    size_t colon = ref.find(':');
    std::string_view name = ref.substr(0, colon);
    int shift = 0;
    if (colon != std::string_view::npos) {
      std::string_view number = ref.substr(colon + 1);
      if (rule == ShiftRule::kStrict) {
        // Strict reading also refuses an empty shift, as in "[DT1:]".
        if (!ParseInt32(number, &shift)) return std::nullopt;
      } else {
        bool negative = number.starts_with('-');
        if (negative || number.starts_with('+')) number.remove_prefix(1);
        int64_t v = 0;
        // At most 10 digits are read, so v cannot overflow: "12x" gives 12, and 9999999999 is then
        // lowered to 2147483647.
        for (size_t i = 0; i < number.size() && i < 10 && number[i] >= '0' && number[i] <= '9'; ++i) {
          v = v * 10 + (number[i] - '0');
        }
        if (v > INT32_MAX) v = INT32_MAX;
        shift = static_cast<int>(negative ? -v : v);
      }
    }
    std::string value = std::to_string(resolve(name, shift));
    text.replace(open, close - open + 1, value);
  }
  return text;
}

std::optional<std::string> QuerySql(const QueryLink& q, const MarkerResolver& resolve, ShiftRule rule) {
  std::string sql = "SELECT " + q.Select;
  if (!q.From.empty()) sql += " FROM " + q.From;
  auto where = ReplaceMarkerRefs(q.Where, resolve, rule);
  if (!where) return std::nullopt;
  // Emptiness is tested after the replacement, on the text that goes into the statement.
  if (!where->empty()) sql += " WHERE " + *where;
  if (!q.OrderBy.empty()) sql += " ORDER BY " + q.OrderBy;
  return sql;
}

std::optional<std::string> PrepareSQL(std::string_view text, const std::vector<dtdef>& markers) {
  QueryLink q;
  // A malformed ASTIME, LIMIT or SHIFT does not stop the SQL, because QuerySql uses none of the
  // three.
  ReadQueryLink(text, &q);
  return QuerySql(
      q, [&](std::string_view name, int shift) { return ReferencedMoment(markers, name, shift); },
      ShiftRule::kStrict);
}

}  // namespace vlinks
