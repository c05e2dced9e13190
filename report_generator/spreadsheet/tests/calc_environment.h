// One headless office for the whole test program: started on first use, stopped when the
// program ends (its profile folder and pipe are its own, so test programs side by side never
// clash).
#pragma once

#include "report_generator/spreadsheet/office.h"

namespace vsheet::testing {

// The facade on the shared office; the test fails (fatally) when the office cannot start.
xOffice& SharedCalc();

// A new temporary folder for one test's files, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vsheet::testing
