// The shared office of the test program, and the test program's entry.
#include "report_generator/spreadsheet/tests/calc_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vsheet::testing {
namespace {

// Keeps one xOffice for the whole program in a function-local static: SharedCalc starts it on
// first use, and CalcEnvironment drops it after the last test. TempDir gives a test its own
// folder, and main registers the environment before the run.
std::unique_ptr<xOffice>& Office() {
  static std::unique_ptr<xOffice> office;
  return office;
}

class CalcEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Office().reset(); }
};

}  // namespace

xOffice& SharedCalc() {
  auto& office = Office();
  // An office that failed to start is kept, so later tests fail at the check below without another
  // start.
  if (!office) office = std::make_unique<xOffice>(1, OperatorOfficeOptions());
  if (!office->Started()) {
    ADD_FAILURE() << "the office did not start: " << office->LastErrorText();
    // ADD_FAILURE only records the failure; the exception is what ends the test.
    throw std::runtime_error("no office");
  }
  return *office;
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "volmora-sheet-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
}

TempDir::~TempDir() {
  // With an error code the removal reports failure without throwing from the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace vsheet::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vsheet::testing::CalcEnvironment);
  return RUN_ALL_TESTS();
}
