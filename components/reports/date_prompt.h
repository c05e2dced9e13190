// The date prompt's state, without windows: the period kind of the time marker being asked, the
// moment the operator chose and that moment reduced to the start of its period. The state is
// program-wide (PromptState): the next generation's prompt starts from the last marker's kind and
// shows the last choice. Also the two texts made from a reduced moment: the date of the report
// generator's DT<n>= key (DTst) and the label of the workbook's file name (Dt2Str). A prompt for
// one time marker of a template starts from the marker's moment and stores its result there.
#pragma once

#include <QString>
#include <string>

#include "common/time/timemod.h"
#include "appbase/template_links/time_marker.h"

namespace vgui::reports {

struct DatePromptState {
  int kind = 0;                    // period kind of the marker (0 non-periodic, 1 day .. 7, >7 seconds)
  vcommon::SYSTEMTIME value{};     // the moment chosen, as the pickers show it
  vcommon::SYSTEMTIME reduced{};   // `value` reduced to the start of its period (what the launch reads)
  QString label;                   // the prompt's text: the reduced moment, or "(date not selected)"
  bool ok_enabled = false;         // OK is usable once a date was selected since the last showing
  bool selected = false;           // a date was selected since the prompt was made
};

// The state of this program.
DatePromptState& PromptState();

// `moment` (milliseconds dropped) moved to the start of its period of `kind` by the core.
vcommon::SYSTEMTIME Reduce(const vcommon::SYSTEMTIME& moment, int kind);

// A local moment as the shell shows dates and times: "dd.mm.yyyy hh:nn:ss".
QString MomentText(const vcommon::SYSTEMTIME& moment);

// The prompt is made: the moment is `today` at 00:00 reduced with the kind now in force, the
// label says that no date is selected yet.
void CreatePrompt(DatePromptState& state, const vcommon::SYSTEMTIME& today);
// The prompt is shown: OK waits for a selection; the moment it offers (the last choice, or today)
// is reduced with the kind of the marker now asked, so that what a cancelled prompt passes on is
// a moment of that marker's period, and the label shows it once a date was chosen. True when the
// time picker is usable (periods given in seconds, kind above 7).
bool ActivatePrompt(DatePromptState& state);
// The operator selected a date and a time (the pickers' values, combined): the value, its
// reduction and the label follow, OK becomes usable.
void SelectDate(DatePromptState& state, const vcommon::SYSTEMTIME& date, const vcommon::SYSTEMTIME& time);

// The prompt is shown for `marker`: the moment and kind are the marker's, OK waits for a
// selection. True when the time picker is usable (periods finer than a week, TYPE above 5).
bool ActivateMarkerPrompt(DatePromptState& state, const vlinks::dtdef& marker);
// OK for `marker`: its Mark is the selected moment reduced to its period, Moment the same as a
// date.
void AcceptMarkerPrompt(const DatePromptState& state, vlinks::dtdef& marker);

// The date text of a marker's key: year/month/day without leading zeros, with T hour:minute:second
// when `kind` is above 5.
std::string DTst(const DatePromptState& state);
// The label of a marker value in the workbook's name, by `kind` (month names in Russian).
std::string Dt2Str(int kind, const vcommon::SYSTEMTIME& moment);

}  // namespace vgui::reports
