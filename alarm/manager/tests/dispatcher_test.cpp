// The alarm manager's dispatcher on a task of its own, with the test medium on the FAX and MAIL
// rows: copies per timetable, escalation with retries, work zones under an injected clock, the
// status nodes, the job counter across restarts, reloads and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "alarm/manager/alarm_manager.h"
#include "alarm/manager/tests/test_medium.h"
#include "host/life/host.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vhost;

using namespace testing_support;
using namespace alarm_testing;
using namespace alarms;
using namespace std::chrono_literals;

namespace {

const std::string kAlarmPath = "VOLMORAHOST%SERVICES%ALARM";

// Atomic because the test's thread moves the clock while the dispatcher's thread reads it. Time
// stands still between the moves, which lets the tests expect exact times.
std::atomic<uint32_t> g_now{0};
uint32_t TestClock() { return g_now; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs FernAlarmTask on a task of its own against a temporary home. A test writes its timetable
// with Ini before Start, since the dispatcher reads the file as it starts and later just on a
// reload request. Everything after that happens on other threads, so results are awaited and not
// read at once.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    row_.name = const_cast<char*>("ALARM");
    row_.node = MyRegCrKey(mrServices, "ALARM", 1, "%s", "Система оповещения");
    param_ = "SERVICE=ALARM INI=\"" + home_.File("Settings/VolmoraHost.ini") + "\"";
    // Points into param_'s own buffer: param_ must not be changed or destroyed while the
    // dispatcher may read the row.
    row_.param = param_.data();
    AlarmClock = TestClock;
    SetLocal(2009, 3, 16, 12, 0);  // Monday noon
    InstallTestMedium({kMediumFax, kMediumMail});
  }
  void TearDown() override {
    // The dispatcher goes first: until it has ended, it and its media may still use the test
    // medium and the test clock.
    Stop();
    UninstallTestMedium();
    AlarmClock = saved_;
  }

  // The local wall clock of the dispatcher (Moscow time: UTC+3).
  static void SetLocal(int y, int m, int d, int hh, int mm, int ss = 0) {
    // Noon local time becomes 09:00 UTC. The three hours are fixed, so the dates used must lie at
    // UTC+3 in the zone that zone_ sets.
    g_now = static_cast<uint32_t>(Utc(y, m, d, hh, mm, ss) - 3 * 3600);
  }
  void Ini(const std::string& text) { WriteFile(home_.File("Settings/VolmoraHost.ini"), text); }
  void Start() {
    task_ = TaskInstall([](void* r) { FernAlarmTask(static_cast<sriserv*>(r)); }, 1000, &row_, "ALARM", -1);
    ASSERT_NE(task_, nullptr);
    // FAlrmTask is set after the timetable has been read. Before that a posted job would be
    // refused, so no test may post until this wait is over.
    ASSERT_TRUE(WaitFor([this] { return FAlrmTask.load() == task_; }, 10s));
  }
  void Stop() {
    // Lets TearDown call Stop again after a test that has already stopped the dispatcher itself.
    if (task_ == nullptr) return;
    TaskTerminate(task_);
    // StopMedia waits up to 10 s for each started medium, so two test media can take 20 s; the
    // limit has to stay above that.
    EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 30s));
    task_ = nullptr;
    StopTaskServ();
  }
  // Time 0 stamps the job with AlarmNow(). A result of 1 means posted, not yet routed or
  // delivered.
  int Post(int group, const char* text = "Meter 5 is silent") {
    return CreateAlrmJob(group, 0, "Tester", text, 0, 0, 0, nullptr);
  }
  std::string Log() const { return ReadFile(home_.File("Logs/ALARM.LOG")); }
  bool LogHas(const std::string& part, std::chrono::milliseconds limit = 10s) const {
    return WaitFor([&] { return Has(Log(), part); }, limit);
  }
  // The job nodes under Notifs (path below the ALARM node) and their values.
  static std::vector<vcore::StatusEntry> JobNodes() {
    std::vector<vcore::StatusEntry> nodes;
    for (const auto& e : vcore::StatusList((kAlarmPath + "%Notifs").c_str())) {
      // VOLMORAHOST, SERVICES, ALARM and Notifs are four levels, so a copy's node is on the fifth.
      // Its STATE lies one deeper and is not counted as a job.
      if (e.depth == 5) nodes.push_back(e);
    }
    return nodes;
  }
  static std::string Text(const std::string& path) {
    vcore::StatusValue v;
    if (vcore::StatusRead(0, (kAlarmPath + "%" + path).c_str(), &v) != 1) return "(none)";
    // Type 1 is text; a counter such as AlrmNum or InProcess is stored as a number and comes back
    // as its decimal digits.
    return v.type == 1 ? v.text : std::to_string(v.number);
  }
  // Meant for tests with a single live job. With none or several it returns a text such as "(2
  // jobs)", which matches no expected state, so a WaitFor around it goes on polling.
  static std::string JobState() {
    auto nodes = JobNodes();
    if (nodes.size() != 1) return "(" + std::to_string(nodes.size()) + " jobs)";
    vcore::StatusValue v;
    if (vcore::StatusRead(0, (nodes[0].path + "%STATE").c_str(), &v) != 1) return "(none)";
    return v.text;
  }

  ZoneGuard zone_{kZoneMsk};
  TempHome home_;
  sriserv row_;
  std::string param_;
  _task* task_ = nullptr;
  // Initialised when the fixture is built, before SetUp puts TestClock in place, so it holds the
  // clock that TearDown has to restore.
  uint32_t (*saved_)() = AlarmClock.load();
};

// Group 3 matches both timetables and gives a FAX and a MAIL copy; any other group matches ALL
// alone and gives one MAIL copy.
constexpr const char* kTwoTimetables =
    "USRID=1 NAME=Anna\n"
    "SEQ=1 USRID=1 MEDIA=FAX\n"
    "SEQ=2 USRID=2 MEDIA=MAIL\n"
    "GROUP=3 VON=01/01/09 BIS=01/01/30 SEQ=1\n"
    "GROUP=ALL VON=01/01/09 DAYS=1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111 SEQ=2\n";

TEST_F(Dispatcher, TwoTimetablesGiveTwoCopiesWithOneNumber) {
  Ini(kTwoTimetables);
  ScriptAnswers(kMediumFax, {kHold});
  Start();
  ASSERT_EQ(Post(3), 1);
  ASSERT_TRUE(WaitFor([] { return Deliveries().size() == 2; }, 10s));
  // The FAX copy is held: its node and the FAX medium's count are live.
  ASSERT_TRUE(LogHas("sended to Usr02 by MAIL"));
  // The sent MAIL copy's node goes after its log line, on the manager's thread.
  ASSERT_TRUE(WaitFor([] { return JobNodes().size() == 1; }, 10s)) << JobNodes().size() << " job nodes";
  auto nodes = JobNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].value.text, "Meter 5 is silent");
  // The node is named with "%08X", hence eight characters after the prefix.
  EXPECT_EQ(nodes[0].path.size(), kAlarmPath.size() + std::string("%Notifs%").size() + 8);
  EXPECT_EQ(JobState(), "Передано в задачу FAX");
  EXPECT_EQ(Text("FAX"), "Оповещение на факс через fax-модем");
  EXPECT_EQ(Text("FAX%InProcess"), "1");
  EXPECT_EQ(Text("Notifs"), "Список оповещений");
  ReleaseHeld(kAlrSent);
  ASSERT_TRUE(LogHas("sended to Usr01 by FAX"));
  EXPECT_TRUE(WaitFor([] { return JobNodes().empty(); }, 10s));
  EXPECT_EQ(Text("FAX%InProcess"), "0");

  auto d = Deliveries();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].number, d[1].number);        // one message, one number
  EXPECT_NE(d[0].copy_id, d[1].copy_id);      // two copies
  // The two media run on their own tasks, so the order of deliveries is open. FAX is row 2 and
  // MAIL row 3: the sum 5 needs one of each, as two of a kind would give 4 or 6.
  EXPECT_EQ(d[0].medium + d[1].medium, kMediumFax + kMediumMail);

  // Group 4 is taken by ALL only; the next number.
  ASSERT_EQ(Post(4, "Door open"), 1);
  ASSERT_TRUE(WaitFor([] { return Deliveries().size() == 3; }, 10s));
  // The counter advances once per message and not per copy: the first message used one number for
  // its two copies.
  EXPECT_EQ(Deliveries()[2].number, d[0].number + 1);
  EXPECT_EQ(Deliveries()[2].medium, kMediumMail);
  ASSERT_TRUE(LogHas("Door open"));
  std::string log = Log();
  // Position 0 means that the log begins with these lines. Both times agree because the clock has
  // not moved since the job was made.
  EXPECT_EQ(log.find("#00000 16.03.2009 12:00:00  'Tester Meter 5 is silent'\n"
                     "       16.03.2009 12:00:00 - New alarm message, GROUP=3\n"),
            0u) << log;
  Stop();
  EXPECT_EQ(Text("AlrmNum"), "2");
}

TEST_F(Dispatcher, RetriesThenTheNextEntriesThenNotSent) {
  // RETRY=3 allows four attempts: the failures take the budget from 3 to 2, 1 and 0, each still a
  // retry, and the fourth takes it to -1 and moves on to the next entry.
  Ini("SEQ=1 MEDIA=FAX RETRY=3 AFTER=1\n"
      "SEQ=2 MEDIA=MAIL RETRY=5\n"
      "SEQ=3 MEDIA=VOICE\n"
      "GROUP=ALL VON=01/01/09 BIS=01/01/30 SEQ=1 SEQ=3 SEQ=2 SEQ=7\n");
  ScriptAnswers(kMediumFax, {kAlrNotSent, kAlrBusy, kAlrNotSent, kAlrNotSent});
  // One answer is enough: ProcJob loads the budget at the copy's first hand-off alone, so MAIL
  // inherits the spent one and its first failure already ends the entry.
  ScriptAnswers(kMediumMail, {kAlrNotSent});
  Start();
  ASSERT_EQ(Post(1), 1);
  // Four attempts on the first entry, a pause of 60 s before each retry.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(WaitFor([&] { return DeliveriesTo(kMediumFax) == attempt; }, 10s)) << attempt;
    const std::string suspended = "Приостановлено до 12:0" + std::to_string(attempt) + ":00";
    ASSERT_TRUE(WaitFor([&] { return JobState() == suspended; }, 10s)) << JobState();
    // At 12:00:59 the wake-up time 12:01:00 still lies ahead; the one second added below makes it
    // due for the dispatcher's next pass.
    g_now += 59;
    EXPECT_EQ(DeliveriesTo(kMediumFax), attempt);
    g_now += 1;
  }
  // Then VOICE (no task: 100), then one attempt on MAIL although its RETRY is 5, then SEQ=7 (no
  // such entry: 102) ends the sequence.
  ASSERT_TRUE(LogHas("NOT SENDED!"));
  EXPECT_EQ(DeliveriesTo(kMediumFax), 4);
  EXPECT_EQ(DeliveriesTo(kMediumMail), 1);
  // ProcJob turns away a medium without a task entry before StartMedium, which would have made the
  // node.
  EXPECT_LT(vcore::StatusNode(0, (kAlarmPath + "%VOICE").c_str(), false), 0);
  EXPECT_TRUE(JobNodes().empty());
  EXPECT_FALSE(Has(Log(), "sended to"));
}

TEST_F(Dispatcher, RetryZeroGivesOneAttemptPerEntry) {
  Ini("SEQ=1 MEDIA=FAX RETRY=0\nSEQ=2 MEDIA=MAIL\n"
      "GROUP=ALL VON=01/01/09 BIS=01/01/30 SEQ=1 SEQ=2\n");
  // With a budget of 0 the first failure takes it to -1, so there is no pause and MAIL is next.
  ScriptAnswers(kMediumFax, {kAlrNotSent});
  Start();
  ASSERT_EQ(Post(1), 1);
  // The entry names no USRID, so the log shows user 0.
  ASSERT_TRUE(LogHas("sended to Usr00 by MAIL"));
  EXPECT_EQ(DeliveriesTo(kMediumFax), 1);
}

TEST_F(Dispatcher, AJobOutsideTheWorkZoneWaitsForItToOpen) {
  Ini("SEQ=1 MEDIA=FAX WORKZONE=08:00-17:00\n"
      "SEQ=2 MEDIA=MAIL WORKZONE=22:00-06:00\n"
      "GROUP=1 VON=01/01/09 BIS=01/01/30 SEQ=1\n"
      "GROUP=2 VON=01/01/09 BIS=01/01/30 SEQ=2\n");
  SetLocal(2009, 3, 16, 6, 0);
  Start();
  // Before the zone: until it opens today.
  ASSERT_EQ(Post(1), 1);
  ASSERT_TRUE(WaitFor([] { return JobState() == "Приостановлено до 08:00:00"; }, 10s)) << JobState();
  // ProcJob counts the job before it looks at the zone, then posts a suspended answer to its own
  // queue. Treating that answer takes the count back before the console pass writes the STATE
  // awaited above.
  EXPECT_EQ(Text("FAX%InProcess"), "0");
  SetLocal(2009, 3, 16, 7, 59, 59);
  EXPECT_EQ(DeliveriesTo(kMediumFax), 0);
  SetLocal(2009, 3, 16, 8, 0);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumFax) == 1; }, 10s));
  // The clock has stood at 08:00 since the zone opened, so the delivery carries exactly that time.
  EXPECT_EQ(Deliveries()[0].at, g_now.load());

  // After the zone: until tomorrow's start.
  SetLocal(2009, 3, 16, 17, 0, 1);
  // Both ends of a zone are inclusive: 17:00:00 would still be open, and 17:00:01 is the first
  // closed second.
  ASSERT_EQ(Post(1), 1);
  ASSERT_TRUE(WaitFor([] { return JobState() == "Приостановлено до 08:00:00"; }, 10s));
  // STATE shows the time of day without a date, so 08:00:00 reads alike for today and tomorrow.
  // The clock moves on within the same evening before the next day's opening is tried.
  SetLocal(2009, 3, 16, 23, 0);
  ASSERT_TRUE(WaitFor([] { return JobState() == "Приостановлено до 08:00:00"; }, 10s));
  SetLocal(2009, 3, 17, 8, 0);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumFax) == 2; }, 10s));

  // An overnight zone is open after its start and before its end, closed in between.
  SetLocal(2009, 3, 17, 23, 30);
  // 23:30 is past the start at 22:00, which is enough for a zone that runs over midnight; 05:59
  // below is open because it comes before the end at 06:00.
  ASSERT_EQ(Post(2), 1);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumMail) == 1; }, 10s));
  SetLocal(2009, 3, 18, 5, 59);
  ASSERT_EQ(Post(2), 1);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumMail) == 2; }, 10s));
  SetLocal(2009, 3, 18, 12, 0);
  ASSERT_EQ(Post(2), 1);
  ASSERT_TRUE(WaitFor([] { return JobState() == "Приостановлено до 22:00:00"; }, 10s)) << JobState();
  SetLocal(2009, 3, 18, 22, 0);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumMail) == 3; }, 10s));
}

TEST_F(Dispatcher, TheJobCounterContinuesAfterARestart) {
  Ini(kTwoTimetables);
  Start();
  // Group 5 is taken by the ALL timetable alone, so each message gives one delivery.
  ASSERT_EQ(Post(5), 1);
  ASSERT_EQ(Post(5), 1);
  ASSERT_TRUE(WaitFor([] { return Deliveries().size() == 2; }, 10s));
  Stop();
  EXPECT_EQ(Text("AlrmNum"), "2");
  // Without the dispatcher a job is refused, and the operator is told once.
  EXPECT_EQ(Post(5, "while stopped"), 0);
  EXPECT_EQ(Post(5, "again"), 0);
  EXPECT_TRUE(Has(Log(), "'Tester while stopped'\n"));
  EXPECT_TRUE(Has(Log(), " - FERNALRM service not active. Job ignored\n"));
  // The flag behind this warning lasts as long as the process and is not reset by a restart of the
  // dispatcher, so the first refusal of the process has to fall in this test.
  EXPECT_EQ(Count(ReadFile(home_.File("Logs/volmora.log")), "ВНИМАНИЕ! Служба оповещения не активирована!"), 1u);
  Start();
  ASSERT_EQ(Post(5), 1);
  ASSERT_TRUE(WaitFor([] { return Deliveries().size() == 3; }, 10s));
  // Numbers 0 and 1 were used before the stop, and the refused jobs took none, since numbering is
  // the dispatcher's work.
  EXPECT_EQ(Deliveries()[2].number, 2u);
}

TEST_F(Dispatcher, AJobLiveAtTheStopIsLoggedAsDropped) {
  Ini(kTwoTimetables);
  // The held answer keeps the job in the list until the stop.
  ScriptAnswers(kMediumMail, {kHold});
  Start();
  ASSERT_EQ(Post(4, "held at the stop"), 1);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumMail) == 1; }, 10s));
  Stop();
  EXPECT_TRUE(Has(Log(), "'Tester held at the stop'\n"));
  // This line is written when the medium's task has ended in time; otherwise the dispatcher keeps
  // the jobs and does not log them as dropped.
  EXPECT_TRUE(Has(Log(), " - Service stopped. Job dropped\n")) << Log();
  EXPECT_TRUE(JobNodes().empty());
}

TEST_F(Dispatcher, WithoutATimetableEveryJobIsKilled) {
  // No Ini call comes first, so the dispatcher has no timetable to match the job against.
  Start();
  ASSERT_EQ(Post(1), 1);
  ASSERT_TRUE(LogHas("There is no active TimeTable. Job killed"));
  EXPECT_TRUE(Deliveries().empty());
}

TEST_F(Dispatcher, AReloadRequestReadsTheFileAgainWhenNoJobIsLive) {
  Ini("SEQ=1 MEDIA=FAX\nGROUP=1 VON=01/01/09 BIS=01/01/30 SEQ=1\n");
  // A held job keeps the list from being empty, and the reload waits for an empty list because
  // live jobs point into the timetable.
  ScriptAnswers(kMediumFax, {kHold});
  Start();
  ASSERT_EQ(Post(1), 1);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumFax) == 1; }, 10s));
  Ini("SEQ=1 MEDIA=MAIL\nGROUP=1 VON=01/01/09 BIS=01/01/30 SEQ=1\n");
  row_.reload = 1;
  ASSERT_EQ(Post(2), 1);  // no timetable for group 2 in either file
  // Shows that the dispatcher has worked through a message since the request. The killed job never
  // enters the list, so it does not delay the reload itself.
  ASSERT_TRUE(LogHas("There is no active TimeTable. Job killed"));
  EXPECT_EQ(row_.reload.load(), 1);  // a job is still live
  ReleaseHeld(kAlrSent);
  // The request is cleared after the file has been read, so from here on the new timetable is in
  // force.
  ASSERT_TRUE(WaitFor([this] { return row_.reload.load() == 0; }, 10s));
  ASSERT_EQ(Post(1), 1);
  ASSERT_TRUE(WaitFor([] { return DeliveriesTo(kMediumMail) == 1; }, 10s));
}

TEST_F(Dispatcher, ExternalRecordsBecomeJobsOfNow) {
  Ini("SEQ=1 MEDIA=MAIL\nGROUP=5 VON=01/01/09 BIS=01/01/30 SEQ=1\n");
  Start();
  EXPECT_EQ(ExternalAlarmMess("no separator"), 0);
  EXPECT_EQ(ExternalAlarmMess("EXT:5 no slashes"), 0);
  // The two blanks after the slash are skipped before the cut, so they do not use up any of the 14
  // characters.
  ASSERT_EQ(ExternalAlarmMess("EXT:5/  Meter 7 of the long feeder/Lost power"), 1);
  ASSERT_TRUE(WaitFor([] { return Deliveries().size() == 1; }, 10s));
  const Delivery d = Deliveries()[0];
  EXPECT_EQ(d.group, 5);
  EXPECT_EQ(d.source, "Meter 7 of the");  // 14 characters
  EXPECT_EQ(d.text, "Lost power");
}

TEST_F(Dispatcher, SourceAndTextAreCutByCharacters) {
  Ini("SEQ=1 MEDIA=MAIL\nGROUP=1 VON=01/01/09 BIS=01/01/30 SEQ=1\n");
  Start();
  std::string text;
  // 80 letters of two bytes each are 160 bytes; a cut by characters leaves 75 letters, or 150
  // bytes, and splits none of them.
  for (int i = 0; i < 80; ++i) text += "ж";
  ASSERT_EQ(CreateAlrmJob(1, 0, "Счётчик номер семнадцать", text.c_str(), 0, 0, 0, nullptr), 1);
  ASSERT_TRUE(WaitFor([] { return Deliveries().size() == 1; }, 10s));
  // Seven letters, a blank, five letters, a blank and one more letter make 15 characters.
  EXPECT_EQ(Deliveries()[0].source, "Счётчик номер с");
  EXPECT_EQ(Deliveries()[0].text, text.substr(0, 150));  // 75 two-byte letters
}

TEST(AlarmTables, MediaNamesAndResultTexts) {
  EXPECT_STREQ(MediaName(0), "FERNALRM");
  EXPECT_STREQ(MediaName(8), "SCRIPT");
  EXPECT_STREQ(MediaName(9), "(Unknown MediaType");
  EXPECT_STREQ(FAlrErrTxt(0), "MESSAGE SENDED TO USER");
  EXPECT_STREQ(FAlrErrTxt(107), "Suspended");
  // 109 is a gap between the codes 108 and 110, so it reaches the default text.
  EXPECT_STREQ(FAlrErrTxt(109), "Unknown error code");
  // 0 and 9 lie just outside the permitted 1..8. They are refused before anything is stored, so
  // the table stays as it was for other tests.
  EXPECT_EQ(RegisterMediumTask(0, nullptr), 0);
  EXPECT_EQ(RegisterMediumTask(9, nullptr), 0);
}

}  // namespace
