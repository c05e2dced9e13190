// Query links: the comment "DSN=..." whose SQL fills cells with rows of a database, and the
// replacement of marker references ("[NAME:shift]", "[NAME]") in its WHERE text by marks.
//
//   DSN=<VolmoraCNF|Volmora> SELECT="<columns>" FROM="<tables>" WHERE="<condition>"
//   ORDERBY="<order>" ASTIME=<0..32> LIMIT=<0..100000> SHIFT=<-1|0>
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appbase/template_links/time_marker.h"

namespace vlinks {

struct QueryLink {
  std::string Dsn = "VolmoraCNF";
  std::string Select, From, Where, OrderBy;
  int AsTime = 0;      // 1-based column whose integers are marks shown as dates; 0 none
  int Limit = 0;       // most rows; 0 = the reader's default
  bool Shift = false;  // true inserts cells so that the rows push the cells below down
};

// The link text in its fixed order; SHIFT is written "-1" or "0".
std::string ComposeQueryLink(const QueryLink& query);

// Why the query cannot be written as a link every reader reads back unchanged, "" when it can:
// a text that is not UTF-8 or holds a double quote in SELECT, FROM, WHERE or ORDERBY, a data source other than VolmoraCNF or
// Volmora, ASTIME outside 0..32, LIMIT outside 0..100000, a link over 519 characters.
std::string QueryLinkProblem(const QueryLink& query);

// The keys of a query link. False when ASTIME, LIMIT or SHIFT is present but no integer; the
// texts are read all the same.
bool ReadQueryLink(std::string_view text, QueryLink* query);

// How the number after the ":" of a reference is read: the editor refuses a shift that is no
// integer, the generator reads the leading decimal number (0 without one).
enum class ShiftRule { kStrict, kLeading };

// The moment of a marker name and shift, 0 when no marker has the name.
using MarkerResolver = std::function<uint32_t(std::string_view name, int shift)>;

// Replaces the marker references of a WHERE text: while the text holds "[", the first "[" and
// the first "]" after it enclose a reference (name before the first ":", shift after it, 0
// without ":"), replaced with its brackets by the moment's decimal digits; a "[" without a
// later "]" becomes "?". A "]" before every "[" stays as it is. nullopt when a shift breaks
// `rule`.
std::optional<std::string> ReplaceMarkerRefs(std::string_view where, const MarkerResolver& resolve,
                                             ShiftRule rule);

// The SQL of a query: "SELECT " columns, then " FROM ", " WHERE " (references replaced) and
// " ORDER BY " each with its text when that is not empty. nullopt when a shift breaks `rule`.
std::optional<std::string> QuerySql(const QueryLink& query, const MarkerResolver& resolve, ShiftRule rule);

// The editor's SQL of a query link text, references resolved against its markers' moments.
std::optional<std::string> PrepareSQL(std::string_view text, const std::vector<dtdef>& markers);

}  // namespace vlinks
