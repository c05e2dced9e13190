// The fixed tables and number and time texts of the exchange: which parameter of a meter is
// which measurement (ML_ID) of the partner, the partner's units, and how values and their
// time marks are written in the answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsoap {

// Kinds of a measurement: plain values, values doubled, only values stamped at the start of a
// day, only values stamped at the start of a month.
enum MeasureKind { kPlain = 0, kDoubled = 1, kDayStarts = 3, kMonthStarts = 4 };

// A row of the measurement table: device type (TB_Devices.Type), ML_ID, the parameter's memory
// index (TB_Objects.MemInd) and the kind.
struct prdef {
  int type;
  int ml_id;
  int32_t mem_ind;
  int kind;
};

// The measurement table: the rows of device type 7, then those of type 47, in a fixed order
// (without the row of zeros that ends the table in memory).
const std::vector<prdef>& ParTbl();

// A row of the unit table: EU_ID, DIM.CODE, EU_CODE (UTF-8).
struct eudef {
  int eu_id;
  int dim_code;
  const char* eu_code;
};

// The unit of a DIM.CODE: the first row with that code; EU_ID 0 and "N/A" when there is none
// (code 0 finds none).
eudef UnitOf(int dim_code);

// A number as the partner reads it: "%f" with a '.', trailing zeros and then a trailing '.'
// removed (12.5, 3, 0). `buffer` holds at least 400 bytes; returns it.
char* PrintF(char* buffer, double value);

// The local time of a mark as "yyyymmddThh:mm:sssss" (seconds times 1,000).
std::string TimeText(uint32_t mark);

}  // namespace vsoap
