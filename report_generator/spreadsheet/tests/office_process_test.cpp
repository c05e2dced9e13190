// Each run's office is its own and ends with the run: a failing run leaves no office process
// behind, an office that goes in the middle of a run fails the run's calls instead of ending the
// process, and an office that cannot be reached leaves the facade not started, without an error.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"
#include "tests/support/child_process.h"

namespace vsheet::testing {
namespace {

bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  // A zombie has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

TEST(OfficeProcess, AFailingRunLeavesNoOfficeBehind) {
  xOffice& shared = SharedCalc();  // another office runs beside this run's own
  std::vector<pid_t> group;
  std::string profile;
  try {
    xOffice office(1);
    ASSERT_TRUE(office.Started()) << office.LastErrorText();
    ASSERT_NE(office.OfficePid(), shared.OfficePid());
    EXPECT_NE(office.Calc()->Process().PipeName(), shared.Calc()->Process().PipeName());
    EXPECT_NE(office.Calc()->Process().ProfileDir(), shared.Calc()->Process().ProfileDir());
    group = ProcessGroupMembers(office.OfficePid());
    profile = office.Calc()->Process().ProfileDir();
    ASSERT_FALSE(group.empty());
    office.NewWorkbook();
    office.SelectSheet(7);  // no such sheet: the run fails here
    FAIL() << "no error";
  } catch (const CalcError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("IDispatch::Invoke(\"getByIndex\"")) << e.what();
  }
  for (pid_t p : group) EXPECT_FALSE(Alive(p)) << "office process " << p << " is still running";
  EXPECT_FALSE(std::filesystem::exists(profile));
  // The shared office is untouched.
  shared.NewWorkbook();
  EXPECT_EQ(shared.GetSheetCount(), 1);
}

TEST(OfficeProcess, AnOfficeThatGoesMidRunFailsTheCallsNotTheProcess) {
  std::string profile;
  {
    xOffice office(1);
    ASSERT_TRUE(office.Started()) << office.LastErrorText();
    profile = office.Calc()->Process().ProfileDir();
    office.NewWorkbook();
    office.SetValue("A1", vauto::Variant::R8(1.5));
    // The pipe's writes fail instead of raising SIGPIPE here.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    const pid_t pid = office.OfficePid();
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    ASSERT_TRUE(testing_support::WaitFor([&] { return !Alive(pid); }, std::chrono::minutes(1)));
    int failed = 0;
    for (int i = 0; i < 5; ++i) {
      try {
        office.SetValue("A2", vauto::Variant::R8(2.5));
      } catch (const CalcError&) {
        ++failed;
      }
    }
    EXPECT_EQ(failed, 5);
  }
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(OfficeProcess, AnOfficeThatCannotBeReachedLeavesTheFacadeNotStarted) {
  struct Case { const char* program; const char* why; };
  for (auto c : {Case{"/nonexistent/soffice.bin", "office program not found"}, Case{"/bin/false", "the office ended while starting"}}) {
    OfficeOptions options;
    options.program = c.program;
    std::string error;
    {
      xOffice office(1, options, [&](int, const std::string& text) { error = text; });
      EXPECT_FALSE(office.Started());
      EXPECT_EQ(office.OfficePid(), -1);
    }
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vsheet::testing
