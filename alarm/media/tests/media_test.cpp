// The alarm media against real peers. A test stands in for the dispatcher: it starts the medium's
// task on its row, hands it a job of a timetable file and reads the answer, so every result code
// is seen. The last test lets the real dispatcher drive every medium once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "alarm/manager/alarm_manager.h"
#include "alarm/media/media.h"
#include "alarm/text/alarm_text.h"
#include "common/base/textcode.h"
#include "host/life/host.h"
#include "platform/comm/tests/comm_fixture.h"
#include "platform/comm/tests/message_peers.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;
using namespace vhost;

using namespace testing_support;
using namespace alarms;
using namespace std::chrono_literals;

namespace {

// Runs the alarm media end to end against fake servers, modems, spool files and scripts. The Media
// fixture builds a temporary installation with a fixed clock, loads small timetables and sends a
// job to a medium's task, while a collector task in the dispatcher's place gathers the answers.
// The tests compare the result code with what the peer received and with the medium's STATE and
// LASTERR values. Timetable has to run before Deliver, because the job points into the loaded
// definitions. The last test ends the collector and lets FernAlarmTask route five jobs to five
// media instead.
const std::string kAlarmPath = "VOLMORAHOST%SERVICES%ALARM";
constexpr const char* kText = "Нет связи, жду";

// Atomic because tasks may read it through AlarmClock while the test thread sets it. It keeps the
// value from SetUp, which is why the expected messages can contain a fixed date and time.
std::atomic<uint32_t> g_now{0};
uint32_t TestClock() { return g_now; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The answers the media send to the dispatcher's task.
std::mutex g_answers_mu;
// Answers in order of arrival. The collector appends while the test thread counts and reads, so
// every access holds g_answers_mu.
std::vector<AlarmMsg> g_answers;
// One pass takes messages until AllocMsg no longer returns a full AlarmMsg, then sleeps. There is
// no outer loop, so the function relies on its task calling it again.
void CollectAnswers(void*) {
  AlarmMsg msg;
  while (AllocMsg(&msg, sizeof msg) == static_cast<int>(sizeof msg)) {
    std::lock_guard<std::mutex> lock(g_answers_mu);
    g_answers.push_back(msg);
  }
  TaskSleep(500, 1);
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    RegisterAlarmMedia();
    alarm_node_ = MyRegCrKey(mrServices, "ALARM", 1, "%s", "Система оповещения");
    AlarmClock = TestClock;
    // Moscow was three hours ahead of UTC on this date, so noon there is 09:00 UTC. With zone_ set
    // to Moscow time the media print it as 16.03.2009 12:00:00.
    g_now = static_cast<uint32_t>(Utc(2009, 3, 16, 12, 0, 0) - 3 * 3600);  // Monday noon, Moscow
    saved_times_ = MediaTime;
    // Shortens the wait between fax attempts, since the fax test goes through three failing ones.
    // MediaTime is global, so the copy saved above is put back in TearDown.
    MediaTime.fax_retry_pause = 50;
    {
      std::lock_guard<std::mutex> lock(g_answers_mu);
      g_answers.clear();
    }
    collector_ = TaskInstall(CollectAnswers, 100, nullptr, "FERNALRM", -1);
    ASSERT_NE(collector_, nullptr);
    // From here the media's answers go to CollectAnswers. Without it Deliver would wait until its
    // limit and return -1.
    FAlrmTask = collector_;
    RefreshCash(0);
  }
  // The order matters. The media tasks end first, while the job, the timetable and the collector
  // they may still use exist; the collector follows, then the task service, and only then are the
  // definitions freed. Clearing task, started and node in the global MediaTask rows makes the next
  // test's Deliver install a new task instead of sending to an ended one.
  void TearDown() override {
    for (_mediatask& m : MediaTask) {
      if (m.index == 0 || m.task == nullptr) continue;
      TaskTerminate(m.task);
      EXPECT_TRUE(WaitFor([&] { return m.task->state == kTaskEnded; }, 60s));
      m.task = nullptr;
      m.started = 0;
      m.node = 0;
    }
    if (collector_ != nullptr) {
      FAlrmTask = nullptr;
      TaskTerminate(collector_);
      EXPECT_TRUE(WaitFor([this] { return collector_->state == kTaskEnded; }, 30s));
    }
    StopTaskServ();
    AlarmIni.FreeAlrDef();
    MediaTime = saved_times_;
    AlarmClock = saved_clock_;
  }

  // The timetable file: the given SEQ lines and one timetable of SEQ=1.
  void Timetable(const std::string& seq_lines) {
    vos::MakeFolders(home_.File("Settings"));
    // The VON and BIS dates enclose the fixed clock's day in March 2009. The seq_lines must define
    // SEQ=1, because the single timetable refers to it.
    WriteFile(home_.File("Settings/VolmoraHost.ini"),
              "USRID=1 NAME=Anna\n" + seq_lines + "GROUP=ALL VON=01/01/09 BIS=01/01/30 SEQ=1\n");
    std::string param = "SERVICE=ALARM INI=\"" + home_.File("Settings/VolmoraHost.ini") + "\"";
    // A test may load several timetables in turn, so the earlier definitions go first. A
    // job_.timetable from an earlier Deliver is stale after this; the next Deliver sets it again.
    AlarmIni.FreeAlrDef();
    ASSERT_EQ(AlarmIni.InitFernAlarm(param.c_str()), 1);
    ASSERT_EQ(AlarmIni.TimeTbl.size(), 1u);
  }
  // Hands job number 1 to the medium (its task started on first use) and waits for the answer.
  int Deliver(int medium, const std::string& text = kText, std::chrono::seconds limit = 120s) {
    _mediatask* row = &MediaTask[medium];
    // The task is installed once per test and then reused, so a second Deliver in the same test
    // meets a medium that already has a job behind it.
    if (row->task == nullptr) {
      row->node = MyRegCrKey(alarm_node_, row->name, 1, "%s", row->description);
      row->task = TaskInstall(row->entry, 1000, row, row->name, -1);
      row->started = 1;
    }
    job_.number = 1;
    job_.time = g_now;
    job_.source = "Tester";
    job_.text = text;
    job_.timetable = &AlarmIni.TimeTbl[0];
    job_.position = 0;
    AlarmMsg msg;
    msg.medium = medium;
    // The message carries only a pointer, so the job has to outlive the delivery. That is why job_
    // is a member of the fixture and not a local here.
    msg.job = &job_;
    size_t before;
    {
      // The count is taken before sending, or a quick answer could be mistaken for an old one.
      // With two answers already collected, `before` is 2 and g_answers[2] is the one awaited.
      // This holds only while one job is under way at a time.
      std::lock_guard<std::mutex> lock(g_answers_mu);
      before = g_answers.size();
    }
    // A result of -1 means that the message was not accepted or, further down, that no answer came
    // within the limit.
    if (SendMsg(row->task, &msg, sizeof msg, 0) != 1) return -1;
    int result = -1;
    WaitFor([&] {
      std::lock_guard<std::mutex> lock(g_answers_mu);
      if (g_answers.size() <= before) return false;
      EXPECT_EQ(g_answers[before].medium, medium);
      EXPECT_EQ(g_answers[before].job, &job_);
      result = g_answers[before].result;
      return true;
    }, limit);
    return result;
  }
  // Reads what the medium last published with MediumValue. A value that cannot be read gives
  // "(none)", which keeps it apart from an empty text in a failed comparison.
  static std::string Value(int medium, const char* name) {
    vcore::StatusValue v;
    std::string path = kAlarmPath + "%" + MediaTask[medium].name + "%" + name;
    if (vcore::StatusRead(0, path.c_str(), &v) != 1) return "(none)";
    return v.text;
  }
  // A modem row of TB_Modems whose COM port is `device`.
  void Modem(int modid, char usage, int com, const std::string& device) {
    // The table row holds only a port number; the key store entry below maps that number to a
    // device. For com 7 the row says 7 and the entry "COM7" names the fake modem's line.
    OdbcExec("VolmoraCNF", "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed) VALUES (" + std::to_string(modid) +
                               ",'modem','" + std::string(1, usage) + "'," + std::to_string(com) + ",115200)");
    RefreshCash(0);
    vos::KeyStore store = vos::InstallationKeyStore();
    ASSERT_TRUE(store.Set("SOFTWARE\\Volmora\\Ports", "COM" + std::to_string(com), vos::RegValue::Text(device)));
  }
  // A failed open leaves the function before the handle is used. A failed statement is only
  // recorded, so the connection is still closed.
  static void OdbcExec(const char* dsn, const std::string& sql) {
    int code = 0;
    int h = ODBC_Open(dsn, &code);
    ASSERT_GT(h, 0) << dsn;
    EXPECT_NE(ODBC_Execute(h, sql.c_str()), 0) << sql;
    ODBC_Close(h);
  }

  // Being members, the zone and the temporary home exist before SetUp and outlast TearDown, so
  // tasks that are still ending keep their files and time zone.
  ZoneGuard zone_{kZoneMsk};
  TempHome home_;
  MyRegNode alarm_node_ = 0;
  _task* collector_ = nullptr;
  _falrjob job_;
  MediaTimes saved_times_;
  // Taken when the fixture is constructed, before SetUp replaces the clock, so TearDown can
  // restore the original function.
  uint32_t (*saved_clock_)() = AlarmClock.load();
};

// Delivers the same text twice, with LAT=1 and without, so the two bodies differ only in
// transliteration against code page 1251.
TEST_F(Media, MailArrivesWithTheSubjectAndTheTransliteratedBody) {
  comm_test::SmtpServer server;
  Timetable("SEQ=1 USRID=1 MEDIA=MAIL LINK=\"SMTP=127.0.0.1 TO=ops@example.test PORT=" +
            std::to_string(server.Port()) + " LAT=1\"\n");
  ASSERT_EQ(Deliver(kMediumMail), kAlrSent) << Value(kMediumMail, "LASTERR");
  ASSERT_TRUE(server.WaitMessages(1));
  std::string m = server.Messages()[0];
  EXPECT_TRUE(Has(m, "Subject: Alarm message #00001\r\n")) << m;
  EXPECT_TRUE(Has(m, "From: VolmoraHost@localhost\r\n"));  // no FROM: the configured sender
  EXPECT_TRUE(Has(m, "\r\n\r\n00001  16.03.2009 12:00:00   Tester  " + Rus2Lat(kText))) << m;
  EXPECT_TRUE(Has(m, "zn")) << m;  // ж

  // The configured sender and Cyrillic text without LAT.
  char from[] = "alarms@example.test";
  // Called with -1, RgGet stores the buffer's text as the setting; the From line checked below
  // shows the effect.
  ASSERT_EQ(RgGet("MailFrom", from, -1), 1);
  Timetable("SEQ=1 USRID=1 MEDIA=MAIL LINK=\"SMTP=127.0.0.1 TO=ops@example.test PORT=" +
            std::to_string(server.Port()) + "\"\n");
  ASSERT_EQ(Deliver(kMediumMail), kAlrSent) << Value(kMediumMail, "LASTERR");
  ASSERT_TRUE(server.WaitMessages(2));
  m = server.Messages()[1];
  EXPECT_TRUE(Has(m, "From: alarms@example.test\r\n")) << m;
  EXPECT_TRUE(Has(m, "Tester  " + Utf8ToCp1251(kText))) << m;
}

TEST_F(Media, MailThatIsRefusedOrFindsNoServerIsNotSent) {
  comm_test::SmtpServer refusing(true);
  Timetable("SEQ=1 USRID=1 MEDIA=MAIL LINK=\"SMTP=127.0.0.1 TO=ops@example.test PORT=" +
            std::to_string(refusing.Port()) + "\"\n");
  EXPECT_EQ(Deliver(kMediumMail), kAlrNotSent);
  EXPECT_EQ(refusing.RcptCount(), 2);  // both attempts
  EXPECT_TRUE(Has(Value(kMediumMail, "LASTERR"), "550")) << Value(kMediumMail, "LASTERR");
  EXPECT_TRUE(refusing.Messages().empty());

  // Here no server listens on the port, so the connection itself fails, unlike the refusal after a
  // dialogue above.
  Timetable("SEQ=1 USRID=1 MEDIA=MAIL LINK=\"SMTP=127.0.0.1 TO=ops@example.test PORT=" +
            std::to_string(comm_test::FreePort()) + "\"\n");
  EXPECT_EQ(Deliver(kMediumMail), kAlrNotSent);

  // The entries lack TO, lack SMTP, carry slashes in TO, or hold no KEY=VALUE item. The last one
  // gets its own message, which repeats the LINK text. Each is answered kAlrBadLink, not
  // kAlrNotSent.
  struct Case {
    const char* link;
    const char* lasterr;
  } bad[] = {{"LINK=\"SMTP=127.0.0.1\"", "ERROR: Syntax error in LINK"},
             {"LINK=\"TO=ops@example.test\"", "ERROR: Syntax error in LINK"},
             {"LINK=\"SMTP=h TO='a@b/TCP:1/SOCKET:evil'\"", "ERROR: Syntax error in LINK"},
             {"LINK=nothing", "Неправильный синтаксис LINK=nothing"}};
  for (const Case& c : bad) {
    Timetable(std::string("SEQ=1 USRID=1 MEDIA=MAIL ") + c.link + "\n");
    EXPECT_EQ(Deliver(kMediumMail), kAlrBadLink) << c.link;
    EXPECT_EQ(Value(kMediumMail, "LASTERR"), c.lasterr);
  }
}

TEST_F(Media, MailLogsOnOverTlsWithTheSettingsAccount) {
  comm_test::SmtpOptions o;
  o.tls = true;
  // The quote and the slash check that a password with such characters reaches the server
  // unchanged.
  o.auth = "alarm:pa'ss/word";
  comm_test::SmtpServer server(o);
  comm_test::TrustedAuthority trust(server.AuthorityFile());
  for (auto [name, value] : {std::pair{"MailStartTLS", "ON"}, {"MailUser", "alarm"}, {"MailPassword", "pa'ss/word"}}) {
    std::string v = value;
    ASSERT_EQ(RgGet(name, v.data(), -1), 1) << name;
  }
  Timetable("SEQ=1 USRID=1 MEDIA=MAIL LINK=\"SMTP=127.0.0.1 TO=ops@example.test PORT=" +
            std::to_string(server.Port()) + "\"\n");
  ASSERT_EQ(Deliver(kMediumMail), kAlrSent) << Value(kMediumMail, "LASTERR");
  ASSERT_TRUE(server.WaitMessages(1));
  EXPECT_TRUE(Has(server.Envelopes()[0], "TLS yes\nAUTH alarm\n")) << server.Envelopes()[0];

  // A wrong password: both attempts refused, the reason shown without the password.
  std::string wrong = "not-the-pa'ss/word";
  ASSERT_EQ(RgGet("MailPassword", wrong.data(), -1), 1);
  EXPECT_EQ(Deliver(kMediumMail), kAlrNotSent);
  // The first line belongs to the successful delivery. The two refusals are the two attempts of
  // the second one, each of which logs on anew.
  EXPECT_EQ(server.AuthLog(), "PLAIN alarm ok\nPLAIN alarm refused\nPLAIN alarm refused\n");
  std::string lasterr = Value(kMediumMail, "LASTERR");
  EXPECT_TRUE(Has(lasterr, "AUTH PLAIN: 535")) << lasterr;
  // The wrong password contains the right one, so a search for this one fragment would find either
  // of them, here and in the log file.
  EXPECT_FALSE(Has(lasterr, "pa'ss")) << lasterr;
  EXPECT_FALSE(Has(ReadFile(home_.File("Logs/ALARM.LOG")), "pa'ss"));
}

TEST_F(Media, PagerSendsThroughAGsmModemOnlyWhenItConfirms) {
  // The modem rejects the first two messages. The first delivery uses both up with its two
  // attempts, so the next one succeeds at its first attempt and the count goes from 2 to 3.
  comm_test::FakeModem modem({"--cms-errors", "2"});
  Modem(1, 'M', 7, modem.Line());
  Timetable("SEQ=1 USRID=1 MEDIA=PAGER MODEM=1 LINK=\"PROT=GSM TO=+79161234567 BOX=0\"\n");
  // Refused twice: both attempts fail.
  EXPECT_EQ(Deliver(kMediumPager), kAlrNotSent);
  EXPECT_TRUE(Has(Value(kMediumPager, "LASTERR"), "AT+CMGS: +CMS ERROR: 500")) << Value(kMediumPager, "LASTERR");
  std::string sms = "SMS +79161234567 00001  16.03.2009 12:00:00   Tester  " + Rus2Lat(kText) + "\n";
  auto count = [&] {
    std::string log = modem.Log();
    size_t n = 0;
    for (size_t at = log.find(sms); at != std::string::npos; at = log.find(sms, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(), 2u) << modem.Log();
  // Confirmed: sent.
  EXPECT_EQ(Deliver(kMediumPager), kAlrSent) << Value(kMediumPager, "LASTERR");
  EXPECT_EQ(count(), 3u) << modem.Log();

  // In the first case no row for modem 9 exists, which DeliverPage finds before it reads LINK. In
  // the second BOX is missing, so the entry is refused although PROT and TO are given.
  struct Case {
    const char* line;
    int result;
    const char* lasterr;
  } bad[] = {{"SEQ=1 USRID=1 MEDIA=PAGER MODEM=9 LINK=\"TO=1 BOX=2\"", kAlrNoModem, "ERROR: Unknown MODEM"},
             {"SEQ=1 USRID=1 MEDIA=PAGER MODEM=1 LINK=\"PROT=UCP TO=123\"", kAlrSyntax,
              "Syntax error in LINK=PROT=UCP TO=123"}};
  for (const Case& c : bad) {
    Timetable(std::string(c.line) + "\n");
    EXPECT_EQ(Deliver(kMediumPager), c.result) << c.line;
    EXPECT_EQ(Value(kMediumPager, "LASTERR"), c.lasterr);
  }
}

TEST_F(Media, PagerThroughAUcpProviderNeedsItsResponse) {
  comm_test::FakeModem modem;  // the SMS modem's line; the provider is reached over TCP
  Modem(1, 'M', 7, modem.Line());
  comm_test::FakeSmsc answering("ack");
  Timetable("SEQ=1 USRID=1 MEDIA=PAGER MODEM=1 LINK=\"PROT=UCP TO=0612345678 BOX=127.0.0.1:" +
            std::to_string(answering.Port()) + "\"\n");
  EXPECT_EQ(Deliver(kMediumPager), kAlrSent) << Value(kMediumPager, "LASTERR");
  // LASTERR is filled after a success too: DeliverPage stores the provider's answer there.
  EXPECT_TRUE(Has(Value(kMediumPager, "LASTERR"), "Provider responce: A//0612345678:"));
  EXPECT_TRUE(Has(ReadFile(home_.File("Logs/ALARM.LOG")), "UCP provider: A//0612345678:"));

  // This provider accepts the connection and the message but gives no response. For UCP a finished
  // transfer is not enough, so DeliverPage tries again and then reports kAlrNotSent.
  comm_test::FakeSmsc silent("none");
  Timetable("SEQ=1 USRID=1 MEDIA=PAGER MODEM=1 LINK=\"PROT=UCP TO=0612345678 BOX=127.0.0.1:" +
            std::to_string(silent.Port()) + "\"\n");
  EXPECT_EQ(Deliver(kMediumPager), kAlrNotSent);
  std::string log = silent.Log();
  size_t submits = 0;
  for (size_t at = log.find("SUBMIT"); at != std::string::npos; at = log.find("SUBMIT", at + 1)) ++submits;
  EXPECT_EQ(submits, 2u);  // tried once more
}

TEST_F(Media, PagerThroughATapTerminalNeedsItsAck) {
  comm_test::FakeModem modem;  // the SMS modem's line; the terminal is reached over TCP
  Modem(1, 'M', 7, modem.Line());
  comm_test::FakeSmsc answering("ack", "TAP");
  Timetable("SEQ=1 USRID=1 MEDIA=PAGER MODEM=1 LINK=\"PROT=TAP TO=5551234 BOX=127.0.0.1:" +
            std::to_string(answering.Port()) + "\"\n");
  EXPECT_EQ(Deliver(kMediumPager), kAlrSent) << Value(kMediumPager, "LASTERR");
  EXPECT_EQ(Value(kMediumPager, "LASTERR"), "Provider responce: 211 Page(s) Sent Successfully");
  EXPECT_TRUE(Has(ReadFile(home_.File("Logs/ALARM.LOG")), "TAP provider: 211 Page(s) Sent Successfully"));
  EXPECT_TRUE(answering.WaitLog("PAGE 5551234 00001  16.03.2009 12:00:00   Tester  " + Rus2Lat(kText) + "\n"))
      << answering.Log();

  // This terminal refuses the page. Its reason has to reach LASTERR, and the log must show one
  // page for each of the two attempts.
  comm_test::FakeSmsc refusing("rs", "TAP");
  Timetable("SEQ=1 USRID=1 MEDIA=PAGER MODEM=1 LINK=\"PROT=TAP TO=5551234 BOX=127.0.0.1:" +
            std::to_string(refusing.Port()) + "\"\n");
  EXPECT_EQ(Deliver(kMediumPager), kAlrNotSent);
  EXPECT_TRUE(Has(Value(kMediumPager, "LASTERR"), "506 Illegal pager ID")) << Value(kMediumPager, "LASTERR");
  std::string log = refusing.Log();
  size_t pages = 0;
  for (size_t at = log.find("PAGE 5551234"); at != std::string::npos; at = log.find("PAGE 5551234", at + 1)) ++pages;
  EXPECT_EQ(pages, 2u) << log;  // both attempts
}

TEST_F(Media, FaxPagesGoToTheSpool) {
  Modem(1, 'M', 8, "/dev/null");
  Timetable("SEQ=1 USRID=1 MEDIA=FAX MODEM=1 LINK=5551234\n");
  // Deliver does not touch these two fields, so the extra lines go with each later fax of this
  // test as well.
  job_.has_data = true;
  job_.data = "extra lines";
  ASSERT_EQ(Deliver(kMediumFax, "Meter 5 is silent"), kAlrSent) << Value(kMediumFax, "LASTERR");
  EXPECT_EQ(Value(kMediumFax, "LASTERR"), "Successful!");
  // The number in the file name counts spooled pages and is not the job's: Deliver always sends
  // job 1, yet the pages of the failing attempts below are 00002 to 00004.
  EXPECT_EQ(ReadFile(home_.File("Spool/fax_00001_5551234.txt")),
            "  #00001   16/03/2009 12:00:00    Tester\n   Meter 5 is silent\n\nextra lines\n");

  // A fax command that fails: three attempts, then not sent.
  vos::KeyStore store = vos::InstallationKeyStore();
  // The `false` program ends with status 1, which makes each attempt fail after its page has been
  // written.
  ASSERT_TRUE(store.Set("SOFTWARE\\Volmora\\Fax", "Command", vos::RegValue::Text("false %f")));
  EXPECT_EQ(Deliver(kMediumFax), kAlrNotSent);
  EXPECT_TRUE(Has(Value(kMediumFax, "LASTERR"), "false ends with 1")) << Value(kMediumFax, "LASTERR") << "|"
                                                                     << Value(kMediumFax, "STATE");
  for (int n = 2; n <= 4; ++n) {  // the three pages stay in the spool
    char name[64];
    std::snprintf(name, sizeof name, "Spool/fax_%05d_5551234.txt", n);
    EXPECT_EQ(::access(home_.File(name).c_str(), F_OK), 0) << name;
  }

  Timetable("SEQ=1 USRID=1 MEDIA=FAX MODEM=9 LINK=5551234\n");
  EXPECT_EQ(Deliver(kMediumFax), kAlrNoModem);
  // The fax medium reports a missing modem in STATE, while the pager reports it in LASTERR.
  EXPECT_EQ(Value(kMediumFax, "STATE"), "ERROR: Unknown MODEM");
}

TEST_F(Media, NetSendIsNotSupported) {
  // The entry is well formed, but the answer does not depend on it: the medium's delivery function
  // ignores the user entry.
  Timetable("SEQ=1 USRID=1 MEDIA=NETSEND LINK=operator\n");
  EXPECT_EQ(Deliver(kMediumNetSend), kAlrNoClient);
  EXPECT_EQ(Value(kMediumNetSend, "LASTERR"), "ERROR: NetMessageBufferSend() not supported");
}

TEST_F(Media, ScriptGetsTheMessageAsOneArgumentAndNothingRuns) {
  std::string script = home_.File("notify me.sh");
  std::string out = home_.File("args.txt");
  // The script writes its argument count and then each argument on a line of its own, and exits
  // with its first argument. One run thus shows both how LINK was split and how the status was
  // read.
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + "'\nexit \"$1\"\n");
  ::chmod(script.c_str(), 0755);
  std::string trap = home_.File("trap");
  // If a shell took part in the start, these substitutions would create the trap file and the rm
  // would delete the script. The two access checks after the loop look for exactly that.
  std::string text = "$(touch " + trap + "); rm -f " + script + " `touch " + trap + "`";
  struct Case {
    const char* status;
    int result;  // an exit status above 0 counts as delivered, 0 does not
  } cases[] = {{"1", kAlrSent}, {"0", kAlrNotSent}, {"7", kAlrSent}};
  for (const Case& c : cases) {
    // The outer quotes enclose the LINK value; the inner ones are for the medium's own splitting,
    // which keeps the blank in "notify me.sh" inside one word.
    Timetable("SEQ=1 USRID=1 MEDIA=SCRIPT LINK=\"\"" + script + "\" " + c.status + " \"two words\"\"\n");
    EXPECT_EQ(Deliver(kMediumScript, text), c.result) << c.status;
    // The three arguments are the status, "two words" and the whole message; the shell's count
    // leaves out the program's own name.
    EXPECT_EQ(ReadFile(out), std::string("3\n") + c.status + "\ntwo words\n16.03.2009 12:00:00   Tester  " + text + "\n");
  }
  EXPECT_NE(::access(trap.c_str(), F_OK), 0);
  EXPECT_EQ(::access(script.c_str(), F_OK), 0);
  Timetable("SEQ=1 USRID=1 MEDIA=SCRIPT LINK=" + home_.File("missing") + "\n");
  EXPECT_EQ(Deliver(kMediumScript), kAlrNotSent);
}

}  // namespace

namespace {

// The real dispatcher hands one message per group to its medium.
TEST_F(Media, TheDispatcherDrivesEveryMedium) {
  // This test's dispatcher is the alarm manager itself.
  FAlrmTask = nullptr;
  // The collector has to be gone before the real dispatcher starts. Setting collector_ to null
  // afterwards makes TearDown skip it.
  TaskTerminate(collector_);
  ASSERT_TRUE(WaitFor([this] { return collector_->state == kTaskEnded; }, 30s));
  collector_ = nullptr;

  comm_test::SmtpServer server;
  comm_test::FakeModem modem;
  // The pager and the fax get separate modem rows, so the two jobs do not share a line when both
  // are under way.
  Modem(1, 'M', 7, modem.Line());
  Modem(2, 'M', 8, "/dev/null");  // the fax's: its page goes to the spool
  std::string script = home_.File("notify.sh");
  std::string out = home_.File("script.out");
  // Exit status 1 is what the script medium counts as delivered, so this job must appear in the
  // log as sent.
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "'\nexit 1\n");
  ::chmod(script.c_str(), 0755);
  vos::MakeFolders(home_.File("Settings"));
  // Each group leads to one SEQ line and so to one medium. The number in the text tells where it
  // belongs: "Meter 3 is silent" goes through group 3 and SEQ=3 to the pager.
  WriteFile(home_.File("Settings/VolmoraHost.ini"),
            "USRID=1 NAME=Anna\n"
            "SEQ=1 USRID=1 MEDIA=FAX MODEM=2 LINK=5551234 RETRY=0\n"
            "SEQ=2 USRID=1 MEDIA=MAIL LINK=\"SMTP=127.0.0.1 TO=ops@example.test PORT=" + std::to_string(server.Port()) +
                "\" RETRY=0\n"
            "SEQ=3 USRID=1 MEDIA=PAGER MODEM=1 LINK=\"PROT=GSM TO=+79161234567 BOX=0\" RETRY=0\n"
            "SEQ=4 USRID=1 MEDIA=NETSEND LINK=operator RETRY=0\n"
            "SEQ=5 USRID=1 MEDIA=SCRIPT LINK=" + script + " RETRY=0\n"
            "GROUP=1 VON=01/01/09 BIS=01/01/30 SEQ=1\n"
            "GROUP=2 VON=01/01/09 BIS=01/01/30 SEQ=2\n"
            "GROUP=3 VON=01/01/09 BIS=01/01/30 SEQ=3\n"
            "GROUP=4 VON=01/01/09 BIS=01/01/30 SEQ=4\n"
            "GROUP=5 VON=01/01/09 BIS=01/01/30 SEQ=5\n");
  // The dispatcher works with pointers to this local row and to `param`, so both must live until
  // its task has ended.
  sriserv row;
  row.name = const_cast<char*>("ALARM");
  row.node = alarm_node_;
  std::string param = "SERVICE=ALARM INI=\"" + home_.File("Settings/VolmoraHost.ini") + "\"";
  row.param = param.data();
  _task* dispatcher = TaskInstall([](void* r) { FernAlarmTask(static_cast<sriserv*>(r)); }, 1000, &row, "ALARM", -1);
  ASSERT_NE(dispatcher, nullptr);
  // The dispatcher enters itself in FAlrmTask. The jobs are created only after that, when there is
  // a task to take them.
  ASSERT_TRUE(WaitFor([&] { return FAlrmTask.load() == dispatcher; }, 10s));
  for (int group = 1; group <= 5; ++group) {
    std::string text = "Meter " + std::to_string(group) + " is silent";
    ASSERT_EQ(CreateAlrmJob(group, 0, "Tester", text.c_str(), 0, 0, 0, nullptr), 1);
  }
  auto log = [&] { return ReadFile(home_.File("Logs/ALARM.LOG")); };
  // The media finish in no fixed order, so each line is waited for on its own. "NOT SENDED!" is
  // the outcome of the NETSEND job, which has no working delivery.
  for (const char* line : {"sended to Usr01 by FAX", "sended to Usr01 by MAIL", "sended to Usr01 by PAGER",
                           "sended to Usr01 by SCRIPT", "NOT SENDED!"}) {
    EXPECT_TRUE(WaitFor([&] { return Has(log(), line); }, 120s)) << line << "\n" << log();
  }
  EXPECT_EQ(Value(kMediumNetSend, "LASTERR"), "ERROR: NetMessageBufferSend() not supported");
  EXPECT_TRUE(server.WaitMessages(1));
  EXPECT_TRUE(Has(server.Messages()[0], "Meter 2 is silent"));
  EXPECT_TRUE(modem.WaitLog("Meter 3 is silent"));
  EXPECT_TRUE(Has(ReadFile(home_.File("Spool/fax_00001_5551234.txt")), "Meter 1 is silent"));
  EXPECT_TRUE(Has(ReadFile(out), "Tester  Meter 5 is silent"));

  // Waiting for the end matters as much as asking for it, because `row` and `param` disappear when
  // the test returns.
  TaskTerminate(dispatcher);
  EXPECT_TRUE(WaitFor([&] { return dispatcher->state == kTaskEnded; }, 60s));
}

}  // namespace
