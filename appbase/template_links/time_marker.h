// Time markers: the cells of a template that carry a date of the report ("DATE=DT<n> ..."), the
// references of parameter links and query texts to them ("NAME:shift"), and the marker moment
// a reference stands for.
//
//   DATE=DT<n> NAME="<name>" TYPE=<period> QUERY="<question>" DONTASK=<0|1>
//
// n is 1..99; TYPE is a period code of the core (1 day, 2 month, 3 quarter, 4 year, 5 week,
// 6 accounting day, 7 accounting month, above 7 a length in seconds); DONTASK 1 means the date
// is not asked (the marker then stays out of RunCmd and of paper names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlinks {

// One time marker of the scanned workbook.
struct dtdef {
  int Number = 0;         // the n of DT<n>
  int Type = 0;           // TYPE
  std::string Name;       // NAME, ASCII letters upper-cased
  std::string Query;      // QUERY, the question shown when the date is asked
  int DontAsk = 0;        // DONTASK
  uint32_t Mark = 0;      // the marker moment of the current generation (0 until a date is given)
  double Moment = 0;      // the same moment as an OLE date (days since 30 December 1899, local time)
  int Row = 0, Column = 0;  // position of the cell, 1-based
  std::string SheetName;
};

// The marker's text, in the one order every reader expects.
std::string ComposeTimeMarker(const dtdef& marker);

// Why the marker cannot be written as a text every reader reads back unchanged, "" when it can:
// a number outside 1..99, an empty NAME, a text that is not UTF-8, a double quote in NAME or
// QUERY, a blank, comma, "&", ":", "=" or bracket in NAME (references could not name it), the
// text DONTASK= in QUERY, NAME over 63 or QUERY over 127 characters, a TYPE outside 1..999999,
// DONTASK other than 0 or 1.
std::string TimeMarkerProblem(const dtdef& marker);

// Fills number, TYPE, DONTASK, QUERY and NAME from a marker text. The number is the digits among
// the two characters after "DATE=DT" (DT100 reads as 10), TYPE the digits among the six after
// "TYPE=", DONTASK those among the two after "DONTASK=" (0 when absent); QUERY and NAME are the
// next 128 characters after QUERY=" and NAME=", cut before the first double quote, and NAME is
// upper-cased. False when "DATE=DT", "TYPE=", QUERY=" or NAME=" is missing; the fields read
// before the failure stay written.
bool ParseTimeMarker(std::string_view text, dtdef& marker);

// The index of the first marker whose NAME equals `name` with ASCII letters compared without
// case (DT1, dt1 and Dt1 are one marker; Cyrillic names match only in the same case); -1 when
// none. The first in scan order wins when two markers share a name.
int FindTimeMarker(const std::vector<dtdef>& markers, std::string_view name);

// The number for a new marker: the highest number in the table plus one (1 for an empty table);
// when that would pass 99, the lowest number of 1..99 no marker uses; 0 when all 99 are taken.
int NextTimeMarkerNumber(const std::vector<dtdef>& markers);

// Gives the marker the date `mark` for this generation: Mark is the start of the marker's
// period that holds it (the core's ReduceSecond(mark, TYPE, 0)), Moment the same as an OLE date.
void SetMarkerMoment(dtdef& marker, uint32_t mark);

// A marker reference "NAME:shift" as parameter links carry it in FROM and TO. False when there
// is no ":" or the shift is no integer.
bool SplitMarkerRef(std::string_view value, std::string* name, int* shift);

// The moment a reference stands for: the start of the marker's period moved by `shift` periods
// (ReduceSecond(Mark, TYPE, shift)); 0 when no marker has that name.
uint32_t ReferencedMoment(const std::vector<dtdef>& markers, std::string_view name, int shift);

}  // namespace vlinks
