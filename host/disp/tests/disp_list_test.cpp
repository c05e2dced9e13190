// The scheduler's job list on both engines: the rows of TB_Sheduler as records, their status
// nodes under their folders, long commands and job documents, the 500-record table, and a table
// that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "host/disp/disp.h"
#include "host/disp/tests/disp_testing.h"
#include "platform/core/db/tests/db_fixture.h"

using namespace vcommon;

using namespace vhost;

using namespace disp_testing;

namespace {

// Checks how LoadJobList turns table rows into the global DispTbl records and into status nodes. A
// test writes rows through cnf_ with Add, makes them visible with Commit, then loads them with
// row_, whose reload flag a successful load clears and a failed one keeps. Record looks a loaded
// row up by its id, while Exists, State, Text and Value read the nodes the load created. The list,
// the clock and g_now are shared by the whole process, so TearDown has to empty or restore them
// before the next test.
class DispList : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The base set-up may skip the test or fail; without this return the steps below would go on
    // without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(MakeHostNodes(), 1);
    row_.node = MyRegCrKey(mrServices, "DISP", 1, "%s", "Диспетчер назначенных заданий");
    cnf_ = Open("VolmoraCNF");
    DispClock = TestClock;
  }
  void TearDown() override {
    // The job list is global and outlives the fixture, so it is emptied while the database
    // environment of this test is still up.
    DeleteJobList();
    DispClock = saved_;
    g_now = 0;
    DbTest::TearDown();
  }
  void Add(const JobRow& r) { Exec(cnf_, InsertJob(r)); }
  void Commit() { ASSERT_EQ(ODBC_Flush(cnf_), 1) << Error(cnf_); }
  // The pointer leads into DispTbl itself, so it must not be used after the next load or
  // DeleteJobList. An id that was not loaded gives nullptr.
  const disp* Record(int id) const {
    for (int i = 0; i < nDisp; ++i) {
      if (DispTbl[i].id == id) return &DispTbl[i];
    }
    return nullptr;
  }

  sriserv row_;
  int cnf_ = 0;
  // Read when the fixture is constructed, before SetUp installs TestClock, so TearDown restores
  // the right clock even when SetUp returned early.
  uint32_t (*saved_)() = DispClock.load();
};

// Eight rows give seven records, since the row with id 0 is left out. In the order by parent, job
// 3 (parent 10) comes before its own folder 10 (parent 20), so the loader cannot count on having
// met a folder before its contents.
TEST_P(DispList, RowsBecomeRecordsAndNodesUnderTheirFolders) {
  g_now = 1704700800;  // 2024-01-08 08:00 UTC
  JobRow sub{.id = 10, .parent = 20, .folder = 1, .shname = "a", .name = "Папка 50%"};
  JobRow top{.id = 20, .parent = 0, .folder = 1, .shname = "b", .name = "Верх"};
  // The window opens on day 2 at 22:00 (79200) and closes at 02:00 (7200), earlier in the day than
  // it opens, so the record must carry stop_day 3. The table holds minutes where the record holds
  // seconds: every 60 becomes repeat 3600, after 5 becomes retry_delay 300.
  JobRow job3{.id = 3, .parent = 10, .shname = "sh3", .name = "name3", .mode = 1, .start = 2 * 86400 + 79200,
              .stop = 2 * 86400 + 7200, .every = 60, .retry = 2, .after = 5, .react1 = 4, .react0 = 3,
              .action = 0, .option = "FINFO=1"};
  JobRow job4{.id = 4, .shname = "sh4", .active = 0};
  JobRow orphan{.id = 5, .parent = 99, .shname = "sh5"};
  JobRow none{.id = 0, .shname = "zero"};
  JobRow self{.id = 8, .parent = 8, .shname = "sh8"};
  JobRow longer{.id = 7, .shname = "sh7", .option = "7@/bin/echo " + std::string(1500, 'z')};
  for (const JobRow& r : {sub, top, job3, job4, orphan, none, self, longer}) Add(r);
  Exec(cnf_, "UPDATE TB_Sheduler SET IsActive=1 WHERE DispId=10");  // an active folder
  Commit();
  mem document;
  MemInit(&document);
  const std::string xml = "<?xml version=\"1.0\"?><volmoraxml><query/></volmoraxml>";
  MemAdd(&document, xml.data(), xml.size());
  ASSERT_EQ(ODBC_PutLongData(cnf_, "UPDATE TB_Sheduler SET DocInput=? WHERE DispId=3", &document), 0) << Error(cnf_);
  MemFree(&document);
  Commit();

  row_.reload = 1;
  ASSERT_EQ(LoadJobList(&row_), 1);
  EXPECT_EQ(row_.reload, 0);
  ASSERT_EQ(nDisp, 7);
  // ORDER BY Parent, ShName
  const int order[] = {20, 4, 7, 8, 3, 10, 5};
  for (int i = 0; i < nDisp; ++i) EXPECT_EQ(DispTbl[i].id, order[i]) << i;

  const disp* d = Record(3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->shname, "sh3");
  EXPECT_EQ(d->name, "name3");
  EXPECT_EQ(d->period, 5);
  EXPECT_EQ(d->repeat, 3600);
  EXPECT_EQ(d->retry, 2);
  EXPECT_EQ(d->retries_left, 2);
  EXPECT_EQ(d->retry_delay, 300);
  EXPECT_EQ(d->limit, 1800);
  EXPECT_EQ(d->start_day, 2);
  EXPECT_EQ(d->start_second, 79200);
  EXPECT_EQ(d->stop_day, 3);
  EXPECT_EQ(d->stop_second, 7200);
  EXPECT_EQ(d->react1, 4);
  EXPECT_EQ(d->react0, 3);
  EXPECT_EQ(d->action, 0);
  EXPECT_EQ(d->option, "FINFO=1");
  EXPECT_EQ(std::string(MemPtr(&d->doc), MemLen(&d->doc)), xml);
  // The two values can be compared exactly because g_now stands still between the load and this
  // call.
  EXPECT_EQ(d->next_start, CalcStartFrom(d, g_now));
  EXPECT_EQ(Record(7)->option, "7@/bin/echo " + std::string(1500, 'z'));  // never cut
  EXPECT_EQ(MemLen(&Record(7)->doc), 0u);

  EXPECT_EQ(State("Верх"), kDispFolder);
  EXPECT_EQ(Text("Верх"), "");
  // The percent sign separates the levels of a status path, so the one in the folder's name is
  // stored as '#'.
  EXPECT_EQ(State("Верх%Папка 50#"), kDispFolder);
  EXPECT_EQ(Text("Верх%Папка 50#%jb0003"), "[sh3] name3");
  EXPECT_EQ(State("Верх%Папка 50#%jb0003"), kDispIdle);
  EXPECT_EQ(Value("Верх%Папка 50#%jb0003%NextStart"), static_cast<int32_t>(d->next_start.load()));
  EXPECT_EQ(State("jb0004"), kDispOff);
  EXPECT_FALSE(Exists("jb0004%NextStart"));
  EXPECT_TRUE(Exists("jb0005"));  // its folder is not loaded
  // Job 8 names itself as its parent; the load must still end and put its node directly under the
  // service.
  EXPECT_TRUE(Exists("jb0008"));
  EXPECT_FALSE(Exists("jb0000"));
  EXPECT_FALSE(vcore::StatusNode(0, "jb0003", false) > 0);  // nothing at the root of the tree
  EXPECT_EQ(Record(10)->next_start, 0u);                   // a folder has no start

  DeleteJobList();
  EXPECT_EQ(nDisp, 0);
  EXPECT_FALSE(Exists("Верх"));
  EXPECT_FALSE(Exists("jb0004"));
  EXPECT_GT(vcore::StatusNode(0, kDispPath.c_str(), false), 0);  // the service's own node stays
}

// Ids 1 to 502 are added; the first 500 fill the table, and the log must name the 2 left over.
TEST_P(DispList, TheTableHoldsFiveHundredJobs) {
  for (int id = 1; id <= kMaxJobs + 2; ++id) Add({.id = id, .shname = "j" + std::to_string(id)});
  Commit();
  ASSERT_EQ(LoadJobList(&row_), 1);
  EXPECT_EQ(nDisp, kMaxJobs);
  EXPECT_NE(testing_support::ReadFile(Home() + "/Logs/volmora.log").find("LoadJobList() - в TB_Sheduler больше 500 заданий: 2 не загружено"),
            std::string::npos);
}

TEST_P(DispList, ATableThatCannotBeReadLeavesAnEmptyListAndIsLoggedOnce) {
  Add({.id = 1});
  Commit();
  Exec(cnf_, "ALTER TABLE TB_Sheduler RENAME TO TB_Sheduler_away");
  Commit();
  row_.reload = 1;
  EXPECT_EQ(LoadJobList(&row_), 0);
  // The second failure in a row must not add another line to the log.
  EXPECT_EQ(LoadJobList(&row_), 0);
  EXPECT_EQ(nDisp, 0);
  // The flag stays set after a failure, so the request to reload is not lost.
  EXPECT_EQ(row_.reload, 1);
  EXPECT_FALSE(Exists("jb0001"));
  std::string log = testing_support::ReadFile(Home() + "/Logs/volmora.log");
  size_t first = log.find("[2] LoadJobList() - ");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("[2] LoadJobList() - ", first + 1), std::string::npos) << log;

  // Once the table is back, the same call must recover with no other preparation.
  Exec(cnf_, "ALTER TABLE TB_Sheduler_away RENAME TO TB_Sheduler");
  Commit();
  EXPECT_EQ(LoadJobList(&row_), 1);
  EXPECT_EQ(nDisp, 1);
  EXPECT_TRUE(Exists("jb0001"));
}

VOLMORA_ON_BOTH_ENGINES(DispList);

}  // namespace
