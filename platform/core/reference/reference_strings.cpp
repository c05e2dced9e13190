// The reference rows of TB_Strings (see schema.h), read from the lists of the code: part 2 the
// device types with a driver, part 4 the aggregate functions (TextId = code + 1, the numbering of
// the report links), part 5 the preprocessor functions (TextId = code), part 7 the drivers, part
// 8 the device property keys that report templates read.
#include <string>

#include "platform/core/archive/calc_formula.h"
#include "platform/core/db/schema.h"
#include "platform/core/drivers/driver.h"

namespace vcore {
namespace {

struct PropertyKey {
  const char* key;
  const char* description;
};
// Keys of a device's properties that its passport carries (ADSU.<key>) and a property link of a
// report template reads.
constexpr PropertyKey kPropertyKeys[] = {
    {"ADDRESS", "адрес установки"},
    {"KTT", "коэффициент трансформации тока"},
    {"KTN", "коэффициент трансформации напряжения"},
    {"OWNER", "владелец точки учёта"},
};

}  // namespace

std::vector<ReferenceString> ReferenceStrings() {
  std::vector<ReferenceString> rows;
  for (const drv::DriverType& t : drv::DriverTypes()) rows.push_back({2, t.type, t.name, t.driver().Name()});
  for (const calc::NamedFunction& f : calc::AggregateFunctions()) rows.push_back({4, f.code + 1, f.name, f.description});
  for (const calc::NamedFunction& f : calc::PreprocessorFunctions()) rows.push_back({5, f.code, f.name, f.description});
  int driver = 0;
  for (const drv::DriverType& t : drv::DriverTypes()) rows.push_back({7, ++driver, t.driver().Name(), t.name});
  int key = 0;
  for (const PropertyKey& k : kPropertyKeys) rows.push_back({8, ++key, k.key, k.description});
  return rows;
}

}  // namespace vcore
