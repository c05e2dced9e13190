// Brannock's cleanup: the measured data of parameters and devices that the configuration no
// longer holds. Rows of Trend2, Trend and Current whose ObjId is no ObjId of TB_Objects with
// Type above 0, and rows of DevLogs whose DevId is no DevId of TB_Devices, are deleted after the
// operator confirmed each table; VACUUM of both databases is offered at the end. It refuses to
// run while the host runs (holds its lock), and holds that lock itself while it works so that
// the host cannot start in the middle. Every statement goes through one database object.
#pragma once

#include <cstdio>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "utilities/Brannock/answers.h"

namespace brannock {

class Cleanup {
 public:
  Cleanup(Answers& answers, FILE* out) : answers_(answers), out_(out) {}

  // The whole run: 1 after it went to its end, 0 when it stopped early (the host runs, the
  // operator said N at the start, or a database error, whose text is printed).
  int Run();

 private:
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The ids of column 1 of a query's rows.
  void ReadIds(const char* sql, std::vector<int>* ids);
  void CleanTable(const char* table, const char* column);
  int Work();

  Answers& answers_;
  FILE* out_;
  vapp::volmora db_;
  std::vector<int> existing_;
};

}  // namespace brannock
