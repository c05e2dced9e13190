// Labels of marker moments: the texts by which paper names (the template editor) and workbook
// names (the operator shell) tell one generation of a report from another. Month names are
// Russian and kept here as UTF-8 constants, so a label never depends on the machine's locale.
#pragma once

#include <string>
#include <vector>

#include "common/time/timemod.h"
#include "appbase/template_links/time_marker.h"

namespace vlinks {

// Short ("янв") and full ("Январь") month names, index 0 = January.
extern const char* const kShortMonthNames[12];
extern const char* const kLongMonthNames[12];

// The two label families. By period code:
//   code     kPaper (editor)              kWorkbook (shell)
//   0        "dd mmm yyyy  hh_nn_ss"      "dd mmm yyyy  hh:nn:ss"
//   1, 5     "dd mmm yyyy"                "dd mmm yyyy"
//   2        "mmmm yyyy"                  "mmmm yyyy"
//   3        "<q> qw. <yyyy>"             "<q> qw. <yyyy>"
//   4        "yyyy"                       "yyyy"
//   6, 7     "dd mmm yyyy  hh_00"         ""
//   other    ""                           ""
enum class LabelStyle { kPaper, kWorkbook };

// The label of a local date and time for a marker of period code `type`.
std::string MarkerLabel(int type, const vcommon::SYSTEMTIME& time, LabelStyle style);

// The editor's label of a marker: its moment (Mark) as local time, paper style.
std::string FormatTimeMarker(const dtdef& marker);

// The name of a paper (a report saved from a template): the template's name, " [", a blank and
// the label of each marker that is asked (DONTASK not 1) in table order, then "]".
std::string PaperName(const std::string& template_name, const std::vector<dtdef>& markers);

}  // namespace vlinks
