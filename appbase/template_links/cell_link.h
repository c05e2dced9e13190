// Parameter links: the comment "OID=..." that binds a cell to the archive values of one
// parameter between two time markers, composed and read the template editor's way.
//
//   OID=<ObjId> FROM=<marker>:<shift> [TO=<marker>:<shift>] NAME="<name>" VIEW=<1..4>
//   DEVNUM=<n> SN=<serial> MEMIND=<n> PERIOD=<code> [FUNC=<f> NEWPERIOD=<p> KOEF=<g>]
//   IFNO=<0..3> IFNOTXT="<text>" IFNOCOLOR=<0x00BBGGRR decimal> IFSINGLE=<0|1> REVERS=<0|1>
//   MAXCNT=<0..2000> MLTLINE=0 | MLTLINE=1 SPLIT=<n>
//
// KOEF is always written and read with a decimal point, whatever the locale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vlinks {

// One parameter link. The initial values are the ones a link without the key reads as.
struct celldef {
  uint32_t ObjId = 0;       // OID
  int DevNum = 0;           // DEVNUM
  int MemInd = 0;           // MEMIND
  std::string SN;           // SN
  std::string FromName;     // FROM, marker name
  int FromShift = 0;        // FROM, shift
  std::string ToName;       // TO, marker name ("" = no TO marker)
  int ToShift = 0;          // TO, shift
  std::string Name;         // NAME
  int Row = 0, Column = 0;  // position of the cell, 1-based
  std::string SheetName;
  int View = 4;             // VIEW: 1 value, 2 time, 3 value and time, 4 time and value
  int Period = 0;           // PERIOD
  int NewPeriod = 0;        // NEWPERIOD (0 = no aggregation)
  int Func = 0;             // FUNC
  double Koef = 1.0;        // KOEF
  bool MultiLine = false;   // MLTLINE=1
  int Split = 0;            // SPLIT
  int IfNo = 0;             // IFNO
  std::string IfNoText;     // IFNOTXT
  int IfNoColor = 255;      // IFNOCOLOR
  int Revers = 0;           // REVERS
  int IfSingle = 1;         // IFSINGLE
  int MaxCnt = 0;           // MAXCNT
  // Not part of the text: why the link cannot be filled (kNoSuchParameter), found by the check
  // before a fill that shows it in the link's cell; "" for a link that can be filled.
  std::string Error;
};

// What the cell of a link whose parameter the configuration lacks shows after a fill.
inline constexpr char kNoSuchParameter[] = "Несуществующий параметр!";

// The link text of the record, items in the fixed order above (an empty SN is written SN="").
std::string ComposeCellLink(const celldef& link);

// The serial number of the device of a parameter (by ObjId), "" when there is none; may throw
// when the database fails.
using SerialLookup = std::function<std::string(uint32_t oid)>;

// Fills the record from a parameter link. False when OID is absent or no number, FROM is absent
// or has no ":" and integer shift, TO is present without them, or NAME is absent; the fields
// read before the failure stay written (and an absent TO leaves ToShift as it was). The other
// keys take the initial values of `celldef` when absent (KOEF also when it is no number; a
// number key that is no number likewise); SPLIT is read only when MLTLINE is "1". A link
// without SN asks `serial_of` (when given) for the serial number; an exception there gives false.
bool ParseCellLink(std::string_view text, celldef& link, const SerialLookup& serial_of = {});

// Why the record cannot be written as a link that every reader reads back unchanged, "" when it
// can: a text that is not UTF-8, a double quote in NAME or IFNOTXT, a blank, comma, "&", ":" or double quote in SN or a
// marker name, a NAME over 127 or SN, IFNOTXT or marker name over 63 characters, a link over 519.
std::string CellLinkProblem(const celldef& link);

}  // namespace vlinks
