// Brannock as an operator or a script runs it, on both engines: a real child process whose
// answers come on its standard input. It deletes exactly the orphaned rows of the tables the
// answers confirmed, and nothing while the host holds its lock.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/db/tests/db_fixture.h"
#include "platform/os/installation.h"
#include "platform/os/run_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_home.h"

namespace {

// Seeds both databases with valid and orphaned rows, runs the real program on a list of answers
// and compares the ids left in the four tables. cnf_ and data_ are the test's own connections,
// apart from those of the child process.
class BrannockRun : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be checked
    // here before the databases are opened.
    if (IsSkipped() || HasFatalFailure()) return;
    cnf_ = Open("VolmoraCNF");
    data_ = Open("Volmora");
    // Object 11 has Type 1 and is the only existing parameter; object 12 has Type 0, so its
    // measured data must go although its row is in TB_Objects.
    for (const char* sql : {
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'M1', 'SN-1')",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(11, 'A+', 1, 1, 1, 1800)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(12, 'Папка', 0, 1, 0, 0)",
         }) {
      Exec(cnf_, sql);
    }
    // Each table gets a row to keep and at least one orphan. Trend holds id 99 twice, to show that
    // one confirmed id takes all its rows along.
    for (const char* sql : {
             "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(11, 1000, 1, 0, 0)",
             "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(12, 1000, 2, 0, 0)",
             "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(99, 1000, 3, 0, 0)",
             "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(99, 2800, 4, 0, 0)",
             "INSERT INTO Trend2(ObjId, DT, DtEnd, Cnt) VALUES(11, 0, 86400, 1)",
             "INSERT INTO Trend2(ObjId, DT, DtEnd, Cnt) VALUES(99, 0, 86400, 2)",
             "INSERT INTO Current(ObjId, DT, Val, Attr, TmEnter) VALUES(11, 1000, 1, 0, 0)",
             "INSERT INTO Current(ObjId, DT, Val, Attr, TmEnter) VALUES(12, 1000, 2, 0, 0)",
             "INSERT INTO DevLogs(DevId, DT, Lev, Code, Text) VALUES(1, 1000, 1, 5, 'связь')",
             "INSERT INTO DevLogs(DevId, DT, Lev, Code, Text) VALUES(7, 1000, 1, 6, 'обрыв')",
         }) {
      Exec(data_, sql);
    }
  }

  // Runs Brannock with `answers` on its standard input.
  testing_support::RunResult Brannock(const std::string& answers) {
    // The answers go through a file that the shell redirects to standard input. exec puts Brannock
    // in the shell's place, so the status is its own, and the paths travel as $0 and $1 and need
    // no quoting inside the command.
    const std::string file = Home() + "/answers.txt";
    testing_support::WriteFile(file, answers);
    return testing_support::RunProgram({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", testing_support::ProgramPath("Brannock"), file},
                                       {{"VOLMORA_HOME", Home()}});
  }

  // "table: id,id,...;" of every table's ids, one per row.
  std::string Ids() {
    std::string s;
    for (const char* t : {"Trend2 ObjId", "Trend ObjId", "Current ObjId", "DevLogs DevId"}) {
      // Splits at the blank: "Trend ObjId" becomes table "Trend" and column "ObjId".
      std::string table(t, std::strchr(t, ' ')), column(std::strchr(t, ' ') + 1);
      s += table + ":";
      // Duplicates are kept and the order is fixed, so the text shows row counts and compares
      // equal on both engines.
      for (const auto& r : Query(data_, "SELECT " + column + " FROM " + table + " ORDER BY " + column)) s += " " + r[0];
      s += ";";
    }
    return s;
  }

  int cnf_ = 0, data_ = 0;
};
VOLMORA_ON_BOTH_ENGINES(BrannockRun);

// Seven keys answer six questions: the x falls on the question for Current, which is asked again
// and takes the Y after it.
TEST_P(BrannockRun, DeletesExactlyWhatWasConfirmed) {
  ASSERT_EQ(Ids(), "Trend2: 11 99;Trend: 11 12 99 99;Current: 11 12;DevLogs: 1 7;");
  // Start, keep Trend2's, delete Trend's, Current's and DevLogs', then VACUUM.
  auto r = Brannock("Y\nN\nY\nx\nY\nY\nY\n");
  // The status is 1 although the deletion in Trend2 was declined.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(Ids(), "Trend2: 11 99;Trend: 11;Current: 11;DevLogs: 1;") << r.out;
  // Trend's count of 2 is of distinct ids: three rows are orphaned, under 12 and 99.
  for (const char* text : {"*   Утилита чистки БД Volmora   *", "OK, 1 параметров\n",
                           "Trend2: Поиск..  Обнаружено 1 неиспользуемых идентификаторов\nВыполнить удаление (Y/N)?\n",
                           "Trend: Поиск..  Обнаружено 2 неиспользуемых идентификаторов\n",
                           "Удаление Trend.ObjId=12..OK\nУдаление Trend.ObjId=99..OK\n", "OK, 1 устройств\n",
                           "Удаление DevLogs.DevId=7..OK\n", "Vacuum VolmoraCNF..OK\nVacuum Volmora..OK\n"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
  // A second run finds nothing more to delete outside Trend2; N at the start ends it at once.
  r = Brannock("YNN");
  // Three keys are enough: start, the orphan still in Trend2, and VACUUM. The other tables have
  // nothing unused and ask nothing.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Trend: Поиск..  удалять ничего не нужно\n"), std::string::npos) << r.out;
  r = Brannock("N");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Чтение списка"), std::string::npos) << r.out;
  // The end of a script answers N.
  r = Brannock("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Ids(), "Trend2: 11 99;Trend: 11;Current: 11;DevLogs: 1;");
}

TEST_P(BrannockRun, RefusesWhileTheHostRuns) {
  ASSERT_EQ(vos::MakeFolders(vos::RunFolder()), 0);
  // The holder lives until the test ends, so the lock is taken during the whole run of Brannock.
  testing_support::LockHolder host(vos::RunLockPath("VolmoraHostMutex"));
  // One Y serves as the key the refusal waits for. The others would confirm every deletion if the
  // run went on, which the unchanged ids rule out.
  auto r = Brannock("YYYYYYY");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Полностью остановите систему, после чего снова запустите Brannock\nНажмите любую клавишу.."),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Начать выполнение"), std::string::npos) << r.out;
  EXPECT_EQ(Ids(), "Trend2: 11 99;Trend: 11 12 99 99;Current: 11 12;DevLogs: 1 7;");
}

TEST_P(BrannockRun, ADatabaseErrorEndsTheRunAndKeepsWhatWasDone) {
  // Current comes after Trend2 and Trend, so the failure strikes when their deletions are already
  // done.
  Exec(data_, "DROP TABLE Current");
  auto r = Brannock("YYYYYY");
  EXPECT_EQ(r.status, 0) << r.out;
  // Three blanks stand before the arrow: two end the search text and one begins the error text.
  EXPECT_NE(r.out.find("Current: Поиск..   <-- "), std::string::npos) << r.out;
  // Ids() cannot be used here, as it also queries the dropped table.
  std::string ids;
  for (const auto& row : Query(data_, "SELECT ObjId FROM Trend ORDER BY ObjId")) ids += row[0] + " ";
  EXPECT_EQ(ids, "11 ");
}

}  // namespace
