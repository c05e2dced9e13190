// The value types of the meters' XML exports (TypeId): the name of each type's measuring point
// and whether it is a load-profile channel of half-hour intervals.
#pragma once

#include <string>

namespace orrisdane {

struct TypeIdRow {
  int type_id;
  int period_minutes;  // 30 for interval channels, else 0
  const char* name;
};

// The row of a TypeId and its name; nullptr for a TypeId that is not in the table, whose name is
// then "Параметр TypeId=<id>".
const TypeIdRow* TypeIdName(int type_id, std::string* name);

// The number of rows of the table.
int TypeIdCount();

}  // namespace orrisdane
