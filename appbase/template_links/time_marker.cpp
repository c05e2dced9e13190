// Time markers: compose, parse, look up by name, number new ones, and the moments they give.
#include "appbase/template_links/time_marker.h"

#include <algorithm>

#include "common/base/textcode.h"
#include "platform/os/ascii_text.h"
#include "platform/core/volmora.h"
#include "appbase/template_links/link_text.h"

using namespace vcommon;

namespace vlinks {

namespace {

// The quoted text after `key` (which ends with the opening quote): at most 128 characters, cut
// before the first double quote. False when the key is absent.
bool QuotedAfter(std::string_view text, std::string_view key, std::string* out) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  // The limit is applied before the search for the closing quote. If no quote follows within it,
  // find gives npos and substr keeps the whole piece, so an unclosed text is accepted.
  std::string_view rest = FirstChars(text.substr(at + key.size()), 128);
  *out = std::string(rest.substr(0, rest.find('"')));
  return true;
}

}  // namespace

// Nothing is checked or escaped here; a marker that TimeMarkerProblem objects to can give a text
// that reads back differently. Number 1, name DT1, type 2, question "Day" and DontAsk 0 give
// DATE=DT1 NAME="DT1" TYPE=2 QUERY="Day" DONTASK=0.
std::string ComposeTimeMarker(const dtdef& marker) {
  return "DATE=DT" + std::to_string(marker.Number) + " NAME=\"" + marker.Name + "\" TYPE=" +
         std::to_string(marker.Type) + " QUERY=\"" + marker.Query + "\" DONTASK=" + std::to_string(marker.DontAsk);
}

std::string TimeMarkerProblem(const dtdef& m) {
  if (m.Number < 1 || m.Number > kMaxMarkerNumber) return "the marker number is outside 1..99";
  if (m.Name.empty()) return "the marker has no name";
  if (!IsValidUtf8(m.Name) || !IsValidUtf8(m.Query)) return "a text is not valid UTF-8";
  for (char c : m.Name) {
    // Without the cast, the bytes of Cyrillic letters are negative where char is signed and would
    // count as blanks. The comparison also refuses control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',' || c == '&' || c == ':' || c == '[' ||
        c == ']' || c == '=') {
      return "the marker name holds a blank, comma, '&', ':', '=', a bracket or a double quote";
    }
  }
  if (m.Query.find('"') != std::string::npos) return "the question holds a double quote";
  // The reader finds DONTASK= as the first such text, which must not be inside the question.
  if (m.Query.find("DONTASK=") != std::string::npos) return "the question holds the text DONTASK=";
  if (CharCount(m.Name) > kMaxShortChars) return "the marker name is longer than 63 characters";
  if (CharCount(m.Query) > kMaxQuestionChars) return "the question is longer than 127 characters";
  if (m.Type < 1 || m.Type > 999999) return "the marker type is no period code";
  if (m.DontAsk != 0 && m.DontAsk != 1) return "DONTASK is neither 0 nor 1";
  return {};
}

// Each key is searched from the start of the text, so the order of the keys does not matter as
// long as none occurs earlier inside a quoted text. Ranges are not checked here; TimeMarkerProblem
// does that.
bool ParseTimeMarker(std::string_view text, dtdef& marker) {
  constexpr std::string_view kDate = "DATE=DT", kType = "TYPE=", kDontAsk = "DONTASK=";
  size_t at = text.find(kDate);
  if (at == std::string_view::npos) return false;
  marker.Number = LeadingDigits(text.substr(at + kDate.size()), 2);
  at = text.find(kType);
  if (at == std::string_view::npos) return false;
  marker.Type = LeadingDigits(text.substr(at + kType.size()), 6);
  at = text.find(kDontAsk);
  marker.DontAsk = at == std::string_view::npos ? 0 : LeadingDigits(text.substr(at + kDontAsk.size()), 2);
  if (!QuotedAfter(text, "QUERY=\"", &marker.Query)) return false;
  // Read into a local first, so a text without NAME leaves the marker's old name in place.
  std::string name;
  if (!QuotedAfter(text, "NAME=\"", &name)) return false;
  marker.Name = vos::UpperAscii(name);
  return true;
}

int FindTimeMarker(const std::vector<dtdef>& markers, std::string_view name) {
  for (size_t i = 0; i < markers.size(); ++i) {
    if (vos::EqualNoCase(markers[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

int NextTimeMarkerNumber(const std::vector<dtdef>& markers) {
  int highest = 0;
  for (const auto& m : markers) highest = std::max(highest, m.Number);
  // Gaps are left alone while there is room above: 1 and 3 give 4, not 2. Once 99 is in use the
  // lowest gap is taken, so 1, 2 and 99 give 3.
  if (highest < kMaxMarkerNumber) return highest + 1;
  for (int n = 1; n <= kMaxMarkerNumber; ++n) {
    if (std::none_of(markers.begin(), markers.end(), [n](const dtdef& m) { return m.Number == n; })) return n;
  }
  return 0;
}

void SetMarkerMoment(dtdef& marker, uint32_t mark) {
  // Type must be set before this call, as it decides the period. Moment is then derived from the
  // reduced Mark, not from the argument, so the two fields name the same instant.
  marker.Mark = ReduceSecond(mark, marker.Type, 0);
  marker.Moment = Second2OleDate(marker.Mark);
}

bool SplitMarkerRef(std::string_view value, std::string* name, int* shift) {
  size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  // The shift is parsed into a local, so both outputs stay untouched on failure. "DT1:-1" gives
  // the name DT1 and the shift -1.
  int s = 0;
  if (!ParseInt32(value.substr(colon + 1), &s)) return false;
  *name = std::string(value.substr(0, colon));
  *shift = s;
  return true;
}

uint32_t ReferencedMoment(const std::vector<dtdef>& markers, std::string_view name, int shift) {
  int i = FindTimeMarker(markers, name);
  if (i < 0) return 0;
  // Mark has to be set by SetMarkerMoment beforehand. For a month marker standing at 1 March, a
  // shift of -1 gives 1 February.
  return ReduceSecond(markers[static_cast<size_t>(i)].Mark, markers[static_cast<size_t>(i)].Type, shift);
}

}  // namespace vlinks
