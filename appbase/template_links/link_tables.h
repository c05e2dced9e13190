// The link tables of the template editor: every cell comment of the open workbook, sorted by
// kind. They are rebuilt by every scan and read by the link dialogs, saving and generation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/time_marker.h"

namespace vlinks {

// One scanned comment.
struct rem {
  int Row = 0, Column = 0;
  std::string SheetName;
  std::string Text;
};

// One query link (its keys are read when the query runs).
struct dsndef {
  std::string Text;
  int Row = 0, Column = 0;
  std::string SheetName;
};

// One property link.
struct propdef {
  std::string Text;
  int Row = 0, Column = 0;
  std::string SheetName;
  std::string PropKey;  // PROP
  std::string SN;       // SN
};

// One write-back link.
struct wrdef {
  std::string Text;
  uint32_t ObjId = 0;  // WRITEOID
  int Row = 0, Column = 0;
  std::string SheetName;
};

struct LinkTables {
  std::vector<rem> comments;       // every comment, in scan order
  std::vector<dtdef> markers;      // time markers
  std::vector<dsndef> queries;     // query links
  std::vector<wrdef> writes;       // write-back links
  std::vector<celldef> cells;      // parameter links
  std::vector<propdef> props;      // property links
  bool scanned = false;            // set by every scan; the editor clears it when another template opens
};

}  // namespace vlinks
