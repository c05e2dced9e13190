// The date prompt's state and its texts (see date_prompt.h).
#include "components/reports/date_prompt.h"

#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"
#include "appbase/template_links/marker_label.h"
#include "appbase/template_links/run_cmd.h"

using vcommon::SYSTEMTIME;

namespace vgui::reports {

// Created on the first call and kept until the program ends. Both modes of the dialog work on this
// one object, so each showing finds what the last one left.
DatePromptState& PromptState() {
  static DatePromptState state;
  return state;
}

SYSTEMTIME Reduce(const SYSTEMTIME& moment, int kind) {
  SYSTEMTIME t = moment;
  t.wMilliseconds = 0;
  // The core reduces whole seconds, so the moment goes to a second count, is reduced by `kind`,
  // and is converted back to calendar fields below.
  uint32_t mark = ReduceSecond(SystemTime2Second(&t), kind, 0);
  SYSTEMTIME out{};
  Second2SystemTime(mark, &out);
  return out;
}

QString MomentText(const SYSTEMTIME& t) {
  // Fields are padded with zeros: 5 March 2024, 9:07 gives "05.03.2024 09:07:00".
  return QString::asprintf("%02u.%02u.%04u %02u:%02u:%02u", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                           t.wSecond);
}

void CreatePrompt(DatePromptState& state, const SYSTEMTIME& today) {
  SYSTEMTIME midnight = today;
  midnight.wHour = midnight.wMinute = midnight.wSecond = midnight.wMilliseconds = 0;
  state.reduced = Reduce(midnight, state.kind);
  state.value = state.reduced;
  state.label = QStringLiteral("(date not selected)");
  state.ok_enabled = false;
  state.selected = false;
}

bool ActivatePrompt(DatePromptState& state) {
  state.ok_enabled = false;
  // `value` keeps the moment as picked, so each marker's kind reduces the pick itself and not the
  // result for the previous marker.
  state.reduced = Reduce(state.value, state.kind);
  if (state.selected) state.label = MomentText(state.reduced);
  return state.kind > 7;
}

void SelectDate(DatePromptState& state, const SYSTEMTIME& date, const SYSTEMTIME& time) {
  // The calendar fields, weekday included, come from `date`; only the clock fields are taken from
  // `time`.
  SYSTEMTIME v = date;
  v.wHour = time.wHour;
  v.wMinute = time.wMinute;
  v.wSecond = time.wSecond;
  v.wMilliseconds = time.wMilliseconds;
  state.value = v;
  state.ok_enabled = true;
  state.selected = true;
  state.reduced = Reduce(v, state.kind);
  state.label = MomentText(state.reduced);
}

bool ActivateMarkerPrompt(DatePromptState& state, const vlinks::dtdef& marker) {
  state.kind = marker.Type;
  SYSTEMTIME moment{};
  Second2SystemTime(DateTimeToSecond(marker.Moment), &moment);
  moment.wMilliseconds = 0;
  state.value = moment;
  state.ok_enabled = false;
  return marker.Type > 5;
}

void AcceptMarkerPrompt(const DatePromptState& state, vlinks::dtdef& marker) {
  // The moment goes in unreduced; SetMarkerMoment reduces it by the marker's Type. With Type 1800,
  // a pick of 10:47 is stored as 10:30.
  SYSTEMTIME picked = state.value;
  vlinks::SetMarkerMoment(marker, SystemTime2Second(&picked));
}

std::string DTst(const DatePromptState& state) { return vlinks::RunCmdDate(state.reduced, state.kind); }

std::string Dt2Str(int kind, const SYSTEMTIME& moment) {
  return vlinks::MarkerLabel(kind, moment, vlinks::LabelStyle::kWorkbook);
}

}  // namespace vgui::reports
