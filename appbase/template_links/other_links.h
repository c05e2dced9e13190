// The small link kinds: write-back links ("WRITEOID=<ObjId> NROW=<n>"), property links
// ("PROP=<key> SN=<serial>") and the RTD cell formula, which lives in the cell's formula
// rather than in its comment:
//   =RTD("VolmoraRTD",,"OID=<ObjId>","NAME=<name>","VIEW=<0 value|1 time>","DEV=")
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlinks {

// ---- Write-back links -------------------------------------------------------------------------
// NROW 0 means "up to the first empty cell" (the generator reads it as 10000).
std::string ComposeWriteLink(uint32_t oid, int rows);
// False when WRITEOID is absent, no integer or negative, or NROW is present but no integer
// (NROW absent reads 0).
bool ReadWriteLink(std::string_view text, uint32_t* oid, int* rows);

// ---- Property links ---------------------------------------------------------------------------
// An empty key or serial number is written "none" (nothing chosen).
std::string ComposePropLink(std::string_view key, std::string_view serial);

// ---- RTD cell formula -------------------------------------------------------------------------
// A double quote inside the name is doubled, as a spreadsheet string wants it.
std::string ComposeRtdFormula(uint32_t oid, std::string_view name, int view);
// True when the formula is one the editor treats as an RTD formula (it begins "=RTD").
bool IsRtdFormula(std::string_view formula);
// The topic strings of an RTD formula (its quoted arguments after the ProgID and the server,
// doubled quotes read as one), and the ProgID; false when the text is not such a formula
// (=RTD( then quoted or empty arguments separated by commas, and the closing parenthesis).
bool RtdFormulaTopics(std::string_view formula, std::string* prog_id, std::vector<std::string>* topics);
// The ObjId (every digit after the first "OID=", 0 without) and VIEW (the one digit after
// "VIEW=", 0 without) of a formula.
void ReadRtdFormula(std::string_view formula, uint32_t* oid, int* view);
// The ObjId and VIEW of the topic strings the spreadsheet hands the RTD server: only topics
// that begin with OID= and VIEW= (any case) count. False when no OID topic holds a number.
bool ReadRtdTopics(const std::vector<std::string>& topics, uint32_t* oid, int* view);

}  // namespace vlinks
