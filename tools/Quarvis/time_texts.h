// The texts of the trend viewer's times: a time mark as local time in the forms the value list,
// the pivot, the exports and the chart files write (their values are the shared value text of
// components/widgets/format_settings.h). Month names are the operators' Russian three-letter names, whatever the
// machine's locale.
#pragma once

#include <QString>
#include <cstdint>

namespace quarvis {

// "hh:nn:ss  ddmmmyy" (two blanks): the value list's times ("10:00:00  05мар24").
QString ListTime(uint32_t mark);
// "hh:nn:ss ddmmmyy" with `seconds`, else "hh:nn ddmmmyy" (one blank): the pivot's row times.
QString PivotTime(uint32_t mark, bool seconds);
// "yyyy/mm/dd hh:mm:ss": the rows of the exports and of the chart's data file.
QString StampTime(uint32_t mark);
// The file-name stamp of the exports, "yyyy_mm_dd hh nn", of the current local time.
QString FileStamp();

}  // namespace quarvis
