// The link tables of a report fill: every cell comment of the template sorted into parameter
// links, time markers, query links, write-back links and property links, with the positions of
// their cells. Filled once per run by the collection (fill_collect.h) in scan order (sheets
// 1..n, cells in the facade's comment order) and read by the fill, the re-poll, the write-back
// and the web pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/time_marker.h"

namespace kalvor {

// The room of each table: links beyond it are refused with a logged message.
inline constexpr size_t kMaxCellLinks = 3000, kMaxTimeMarkers = 100, kMaxQueryLinks = 200,
                        kMaxWriteLinks = 1000, kMaxPropLinks = 200;

// The cell of a link.
struct LinkCell {
  int Sheet = 0;            // 1-based sheet number
  int Row = 0, Column = 0;  // 1-based
  std::string A1;           // absolute A1 name as the comment walk gives it ("$B$3")
};

// One parameter link. Its keys are those of the template format; the generator's defaults differ
// from the editor's: a link without VIEW writes nothing (VIEW 0) and one without IFSINGLE takes
// the first value of its interval.
struct celldef : vlinks::celldef {
  celldef() {
    View = 0;
    IfSingle = 0;
  }
  LinkCell Cell;
  int Calc = 0;   // kind of computed parameter, from the resolution
  int DevId = 0;  // from the resolution
  // Work fields of the fill.
  uint32_t FromMark = 0, ToMark = 0;
  std::pair<uint32_t, uint32_t> Missing{0xFFFFFFFFu, 0};  // earliest and latest mark without data
  // The stretches [start, end) of the positions without data of the last pass, in time order and
  // merged where they touch: each position stands for its own period (the aggregation period of
  // an aggregated link), a single value for the link's whole interval.
  std::vector<std::pair<uint32_t, uint32_t>> Gaps;
  bool UnknownObjId = false;  // the template's ObjId is not in TB_Objects (the resolution decides)
};

// One time marker; Mark and Moment are its moment in this run, Label its text for output paths.
struct dtrec : vlinks::dtdef {
  LinkCell Cell;
  std::string Label;
};

// One query link: its whole text, read when the query runs.
struct dsnrec {
  std::string Text;
  LinkCell Cell;
};

// One write-back link.
struct wrrec {
  uint32_t ObjId = 0;
  int NRow = 0;    // cells read downwards; 0 in the text reads as 10000
  int Period = 0;  // the parameter's Period
  LinkCell Cell;
};

// One property link.
struct proprec {
  std::string Text;
  std::string PropKey;  // PROP
  std::string SN;       // SN
  LinkCell Cell;
};

struct FillTables {
  std::vector<celldef> cells;
  std::vector<dtrec> markers;
  std::vector<dsnrec> queries;
  std::vector<wrrec> writes;
  std::vector<proprec> props;
};

// The index of the first time marker whose NAME equals `name`, ASCII letters compared without
// case; -1 when none.
int FindMarker(const std::vector<dtrec>& markers, std::string_view name);

// The moment a marker reference stands for: the start of the marker's period moved by `shift`
// periods; 0 when no marker has the name.
uint32_t MarkerMoment(const std::vector<dtrec>& markers, std::string_view name, int shift);

// A decimal number as the C library's atoi reads it: blanks, a sign, the leading digits (0 when
// there are none), held to the range of int.
int Decimal(std::string_view text);

}  // namespace kalvor
