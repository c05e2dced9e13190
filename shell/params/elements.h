// The element lists of computed parameters without windows: a group's signed ids to and from its
// Formula ("+12-34"), a selector's elements with their start times from TB_Depend, the caption of
// a row, the check of a parameter picked for an element (its period must be the edited one's),
// and the start times offered for a selector element's day.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/params/param_state.h"

namespace vgui {
class TVolmora;
}

namespace stavlin::params {

// The elements of a group Formula (the part before ":=" or all of it): a sign applies to the
// number after it, an empty number between two signs is skipped, other characters are ignored;
// an empty text gives one element 0.
std::vector<int> ParseGroupFormula(const QString& formula);
// The Formula of a group: each element as "+" or "-" and its decimal id, no separators.
QString ComposeGroupFormula(const std::vector<Element>& elements);

// A selector's elements in the order of their start times.
std::vector<Element> LoadSelectorElements(vgui::TVolmora& cnf, int id);

// The name of a parameter as a row shows it: "[device] name", or "Неизвестный элемент".
QString ElementName(vgui::TVolmora& cnf, int id);
// A row's caption: sign (groups only) + absolute id + two blanks + the name.
QString ElementCaption(vgui::TVolmora& cnf, int id, bool selector);

// The check of a parameter chosen for an element of a parameter of `period`: the message when
// its period differs, nothing when it may be taken (also for an id without a row).
std::optional<QString> CheckPicked(vgui::TVolmora& cnf, int chosen, int period);
// The element's new id: the chosen one with the old element's sign.
int TakePicked(int old_id, int chosen);

// The step of a selector's time list: the edited parameter's period, or when it is 0 the period
// list's entry (1..7), else half an hour.
int TimeListStep(int period, int period_list_index);
// The starts of the periods of `step` within the local day of `mark`.
std::vector<uint32_t> SelectorTimes(uint32_t mark, int step);

}  // namespace stavlin::params
