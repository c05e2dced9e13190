// The measurement and unit tables, numbers and time texts of the exchange.
#include "web/soap/exchange_tables.h"

#include <cstdio>
#include <cstring>

#include "common/time/oledate.h"

using namespace vcommon;

namespace vsoap {
namespace {

// One measurement with its memory index on both device types. Measures() lists it once and
// MakeParTbl() turns it into two prdef rows, so a measurement added there reaches both types.
struct Measure {
  int ml_id;
  int kind;
  int32_t type7;   // memory index on a device of type 7
  int32_t type47;  // and of type 47
};

// Memory indexes of ML_ID 1498 to 1507 (energy registers), which the day and month start
// measurements read too.
constexpr int32_t kRegisters7[10] = {0x408087E8, 0x408107E8, 0x408187E8, 0x408207E8, 0x408287E8,
                                     0x408307E8, 0x408387E8, 0x408407E8, 0x408487E8, 0x408507E8};
// Entry i belongs with kRegisters7[i], kDayStartIds[i] and kMonthStartIds[i]. The values are not
// ascending (235020 stands before 235010), so sorting one array would break the pairing.
constexpr int32_t kRegisters47[10] = {235000, 235020, 235010, 235030, 235040,
                                      235050, 235060, 235070, 235210, 235250};
constexpr int kDayStartIds[10] = {2097, 2106, 2114, 2129, 2141, 2145, 2160, 2164, 2182, 2190};
constexpr int kMonthStartIds[10] = {2095, 2107, 2116, 2131, 2133, 2146, 2159, 2163, 2173, 2187};

// A memory index can occur more than once: 49 and 1234 share 0x40809268 and differ only in kind,
// doubled against plain. A lookup by memory index therefore has to expect several rows.
std::vector<Measure> Measures() {
  std::vector<Measure> m = {
      {49, kDoubled, 0x40809268, 645000},  {50, kDoubled, 0x40811268, 645002},
      {51, kDoubled, 0x40819268, 645001},  {52, kDoubled, 0x40821268, 645003},
      {54, kPlain, 0x40900768, 285054},    {56, kPlain, 0x409A0768, 285055},
      {58, kPlain, 0x40A40768, 285056},    {1234, kPlain, 0x40809268, 645000},
      {1235, kPlain, 0x40811268, 645002},  {1236, kPlain, 0x40819268, 645001},
      {1237, kPlain, 0x40821268, 645003},
  };
  // With i = 2, ML_ID 1500 gets 0x408187E8 and 235010; the two loops below give 2114 and 2116 the
  // same registers with other kinds.
  for (int i = 0; i < 10; ++i) m.push_back({1498 + i, kPlain, kRegisters7[i], kRegisters47[i]});
  for (int i = 0; i < 10; ++i) m.push_back({kDayStartIds[i], kDayStarts, kRegisters7[i], kRegisters47[i]});
  for (int i = 0; i < 10; ++i) m.push_back({kMonthStartIds[i], kMonthStarts, kRegisters7[i], kRegisters47[i]});
  m.push_back({5326, kPlain, 0x40901168, 645540});
  m.push_back({5337, kPlain, 0x409A1168, 645550});
  m.push_back({5348, kPlain, 0x40A41168, 645560});
  return m;
}

// Two passes keep the rows of type 7 ahead of those of type 47: 44 measurements make 88 rows.
std::vector<prdef> MakeParTbl() {
  std::vector<prdef> rows;
  std::vector<Measure> measures = Measures();
  for (const Measure& m : measures) rows.push_back({7, m.ml_id, m.type7, m.kind});
  for (const Measure& m : measures) rows.push_back({47, m.ml_id, m.type47, m.kind});
  return rows;
}

constexpr eudef kUnits[] = {
    {1, 214, "kW"},  {2, 245, "kWh"},  {3, 230, "kVar"},  {4, 0, "kVarh"}, {5, 260, "A"},
    {6, 222, "V"},   {7, 0, "kVA"},    {8, 290, "Hz"},    {9, 744, "%"},    {16, 212, "W"},
    {17, 243, "Wh"}, {27, 280, "°C"},  {28, 0, "bar"},    {29, 356, "H"},   {30, 0, "kPa"},
    {31, 0, "M3"},   {32, 0, "M3/h"},  {33, 215, "MW"},   {34, 246, "MWh"}, {35, 0, "T"},
    {36, 0, "t/h"},  {41, 0, "kVAh"},
};

}  // namespace

const std::vector<prdef>& ParTbl() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<prdef> rows = MakeParTbl();
  return rows;
}

eudef UnitOf(int dim_code) {
  // Several units carry code 0 for want of a code; without this test, 0 would come back as kVarh,
  // the first of them.
  if (dim_code != 0) {
    for (const eudef& u : kUnits) {
      if (u.dim_code == dim_code) return u;
    }
  }
  return {0, 0, "N/A"};
}

char* PrintF(char* buffer, double value) {
  // The longest finite double takes 309 digits before the point, so sign, point, six decimals and
  // the final zero byte fit in 400.
  std::snprintf(buffer, 400, "%f", value);
  for (char* p = buffer; *p; ++p) {
    // The C locale setting may make "%f" write a decimal comma.
    if (*p == ',') *p = '.';
  }
  size_t n = std::strlen(buffer);
  // The '.' stops the stripping: 100.000000 becomes "100." and then "100", keeping its own zeros.
  // Infinity and NaN have no '.' and pass unchanged.
  if (std::strchr(buffer, '.') != nullptr) {
    while (n > 0 && buffer[n - 1] == '0') buffer[--n] = '\0';
  }
  if (n > 0 && buffer[n - 1] == '.') buffer[--n] = '\0';
  return buffer;
}

std::string TimeText(uint32_t mark) {
  SYSTEMTIME st{};
  tm2SYSTEMTIME(static_cast<time_t>(mark), &st);
  char text[64];
  // Five digits hold the milliseconds within the minute: 7 seconds give 07000, 59 give 59000.
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d:%02d:%05d", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond * 1000);
  return text;
}

}  // namespace vsoap
