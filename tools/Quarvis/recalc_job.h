// The recalculation of a listed parameter over its span ("Refresh" of the parameter list): a
// query document of the XML job vocabulary naming the parameter by its device's serial number and
// its memory index, with the span as days back from today, handed to the core's XML job entry
// (action 6) as text. Values from the configuration enter the document as escaped attribute
// values, never as pieces of its text.
#pragma once

#include <cstdint>
#include <string>

#include "tools/Quarvis/listed_parameters.h"

namespace quarvis {

// The days back of the span [from, to) from the day whose 00:00 is `today`: the query runs from
// DAY<from> to DAY<to> (to is the last whole day before the span's end).
struct RecalcDays {
  int from = 0;
  int to = 0;
};
RecalcDays RecalcSpan(uint32_t today, uint32_t timeFrom, uint32_t timeTo);

// A bound of the query: "DAY<n>" for n days back; a day ahead of today (the span's end lies in
// the future, as the default one does) is "CURRENT", since date expressions do not reach ahead
// of now.
std::string DayText(int days);

// The job document: volmoraxml(serverto) > query(from, to) > select > device(serialnumb) >
// par(memind), in UTF-8 with its declaration.
std::string RecalcDocument(const objinf& parameter, const RecalcDays& days);

// Runs the document through the core's XML job entry, action 6: the job's completion code.
int RunRecalc(const std::string& document);

}  // namespace quarvis
