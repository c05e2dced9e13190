// The report generator's test fixture.
#include "report_generator/kalvor/tests/kalvor_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include "appbase/db/volmora_db.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/kalvor/kalvor_repoll.h"
#include "tests/support/temp_home.h"

namespace kalvor::test {

using vapp::volmora;

// Brings the process-wide run settings to a known start before and after a test, and puts report
// templates into TB_Reports for the runs to find. SetUp and TearDown both go through ResetRun,
// which also installs a factory giving a new in-memory workbook per call. StoreTemplate writes its
// workbook to a file under the test home and hands that file to StoreTemplateFile, which inserts
// the row and then loads the bytes into it.
void ResetRun() {
  Args() = RunArgs();
  ResetRepolls();
  SetRepollAsk(nullptr);
  SetLogFolder("");
  SetLogProgram("Kalvor");
  SetErrorsToStderr(false);
  SetOfficeFactory([](uint32_t) { return std::make_unique<vsheet::TestWorkbook>(); });
}

void KalvorTest::SetUp() {
  DriverDbTest::SetUp();
  // The return leaves just this function, so a derived SetUp repeats the check before it uses the
  // databases.
  if (IsSkipped() || HasFatalFailure()) return;
  ResetRun();
  ::mkdir((Home() + "/Logs").c_str(), 0755);
}

void KalvorTest::TearDown() {
  ResetRun();
  // Comes after ResetRun, which installs the test workbook factory and would undo this.
  SetOfficeFactory(nullptr);
  DriverDbTest::TearDown();
}

void KalvorTest::StoreTemplate(int rid, const vsheet::TestBook& book, int type, const std::string& media,
                               const std::string& run_cmd, int parent, const std::string& name) {
  std::string file = Home() + "/template" + std::to_string(rid) + ".txt";
  std::string error;
  ASSERT_TRUE(book.Write(file, &error)) << error;
  StoreTemplateFile(rid, file, type, media, run_cmd, parent, name);
}

void KalvorTest::StoreTemplateFile(int rid, const std::string& file, int type, const std::string& media,
                                   const std::string& run_cmd, int parent, const std::string& name) {
  // The row has to exist first, as the file's bytes arrive through an UPDATE that finds it by
  // RepId.
  Exec(cnf_, "INSERT INTO TB_Reports (RepId,Parent,Type,Name,Media,RunCmd) VALUES (" + std::to_string(rid) + "," +
                 std::to_string(parent) + "," + std::to_string(type) + "," + SqlQuote(name) + "," + SqlQuote(media) +
                 "," + SqlQuote(run_cmd) + ")");
  volmora db;
  ASSERT_EQ(db.Open("VolmoraCNF"), 1) << db.ErrorText();
  ASSERT_EQ(db.PutFile(("UPDATE TB_Reports SET Source=? WHERE RepId=" + std::to_string(rid)).c_str(), file.c_str()), 1)
      << db.ErrorText();
  db.Close();
}

std::string KalvorTest::KalvorLog() const { return testing_support::ReadFile(Home() + "/Logs/Kalvor.log"); }

int KalvorTest::FilesLike(const std::string& folder, const std::string& prefix) {
  int n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) n += std::string(e->d_name).rfind(prefix, 0) == 0;
    ::closedir(d);
  }
  return n;
}

}  // namespace kalvor::test
