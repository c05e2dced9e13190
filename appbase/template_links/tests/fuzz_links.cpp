// Fuzz target: the link readers on arbitrary comments. Each reader must stay inside its input
// and end; what a reader accepts and a writer finds writable must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/link_text.h"
#include "appbase/template_links/other_links.h"
#include "appbase/template_links/query_link.h"
#include "appbase/template_links/run_cmd.h"
#include "appbase/template_links/time_marker.h"

namespace {

// Compares composed texts instead of fields, because some fields do not always reach the text:
// KOEF is written only with a new period, and an absent TO leaves the shift unread. Composing what
// was read back must give the same text again.
void CellLinks(const std::string& text) {
  vlinks::celldef link;
  if (!vlinks::ParseCellLink(text, link) || !vlinks::CellLinkProblem(link).empty()) return;
  std::string composed = vlinks::ComposeCellLink(link);
  vlinks::celldef back;
  if (!vlinks::ParseCellLink(composed, back) || vlinks::ComposeCellLink(back) != composed) __builtin_trap();
}

// The fields can be compared directly: the first parse has already upper-cased the name, so a
// second pass has nothing left to change in it.
void TimeMarkers(const std::string& text) {
  vlinks::dtdef m;
  if (!vlinks::ParseTimeMarker(text, m) || !vlinks::TimeMarkerProblem(m).empty()) return;
  vlinks::dtdef back;
  if (!vlinks::ParseTimeMarker(vlinks::ComposeTimeMarker(m), back)) __builtin_trap();
  if (back.Number != m.Number || back.Type != m.Type || back.Name != m.Name || back.Query != m.Query ||
      back.DontAsk != m.DontAsk) {
    __builtin_trap();
  }
}

void Queries(const std::string& text) {
  vlinks::QueryLink q;
  // A failed read does not end the run: whatever q then holds still goes through the round trip
  // below if QueryLinkProblem finds nothing against it.
  vlinks::ReadQueryLink(text, &q);
  auto resolve = [](std::string_view name, int shift) { return static_cast<uint32_t>(name.size() * 1000003u + shift); };
  for (auto rule : {vlinks::ShiftRule::kStrict, vlinks::ShiftRule::kLeading}) {
    auto where = vlinks::ReplaceMarkerRefs(text, resolve, rule);
    if (where && where->find('[') != std::string::npos) __builtin_trap();
    // A reference takes at least two characters, as in "[]", and a 32-bit mark has at most ten
    // digits, so the text can grow about fivefold; six times plus 16 leaves room.
    if (where && where->size() > 6 * text.size() + 16) __builtin_trap();
  }
  if (vlinks::QueryLinkProblem(q).empty()) {
    vlinks::QueryLink back;
    if (!vlinks::ReadQueryLink(vlinks::ComposeQueryLink(q), &back)) __builtin_trap();
    if (back.Select != q.Select || back.From != q.From || back.Where != q.Where || back.OrderBy != q.OrderBy) {
      __builtin_trap();
    }
  }
}

void RunCmds(const std::string& text) {
  auto items = vlinks::ParseRunCmd(text);
  if (!items) return;
  std::vector<vlinks::dtdef> markers;
  for (const auto& item : *items) {
    vlinks::dtdef m;
    // DontAsk keeps its default, which counts as asked. With 1 in it ComposeRunCmd would leave the
    // marker out and the sizes below would differ.
    m.Number = item.Number;
    m.Type = item.Type;
    m.Query = item.Question;
    markers.push_back(m);
  }
  auto back = vlinks::ParseRunCmd(vlinks::ComposeRunCmd(markers));
  // The sizes must agree before the loop, which indexes both lists with the same i.
  if (!back || back->size() != items->size()) __builtin_trap();
  for (size_t i = 0; i < items->size(); ++i) {
    if ((*back)[i].Number != (*items)[i].Number || (*back)[i].Type != (*items)[i].Type ||
        (*back)[i].Question != (*items)[i].Question) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fuzzer's buffer has no terminating NUL, so the length has to be passed along.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // comments reach the readers as texts without NUL
  (void)vlinks::KindOf(text);
  CellLinks(text);
  TimeMarkers(text);
  Queries(text);
  RunCmds(text);
  uint32_t oid = 0;
  int n = 0;
  vlinks::ReadWriteLink(text, &oid, &n);
  vlinks::ReadRtdFormula(text, &oid, &n);
  return 0;
}
