// The service PRINTER on a task of its own: messages queued by PrintMsg are printed on a FIFO,
// kept in the monthly file and, when the printer does not take them, in UNPRINT.LOG; the record
// counter survives a restart; the start-up line names a CUPS destination on the same device; a
// raw page printed through a CUPS destination.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>

#include "alarm/printer/printer.h"
#include "alarm/printer/tests/cups_server.h"
#include "alarm/printer/tests/printer_testing.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vhost;

using namespace testing_support;
using namespace printer_testing;
using namespace printer;
using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PrinterService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    row_.name = const_cast<char*>("PRINTER");
    row_.node = MyRegCrKey(mrServices, "PRINTER", 1, "%s", "Печать на системной консoли");
  }
  void TearDown() override { Stop(); }
  void Start(const std::string& param) {
    param_ = param;
    row_.param = param_.data();
    task_ = TaskInstall([](void* r) { PrintTask(static_cast<sriserv*>(r)); }, 1000, &row_, "PRINTER", -1);
    ASSERT_NE(task_, nullptr);
    ASSERT_TRUE(WaitFor([this] { return prntask.load() == task_; }, 10s));
  }
  void Stop() {
    if (task_ == nullptr) return;
    TaskTerminate(task_);
    EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 20s));
    task_ = nullptr;
    StopTaskServ();
  }
  static int32_t Counter() {
    vcore::StatusValue v;
    return vcore::StatusRead(0, "VOLMORAHOST%SERVICES%PRINTER%ALRMPRN", &v) == 1 ? v.number : -1;
  }

  ZoneGuard zone_{kZoneMsk};
  TempHome home_;
  sriserv row_;
  std::string param_;
  _task* task_ = nullptr;
};

TEST_F(PrinterService, PrintsQueuedMessagesAndKeepsEveryPage) {
  EXPECT_EQ(PrintMsg(0, "Nobody", "prints this", 0), 0);  // not running
  FifoPrinter fifo(home_.File("lp"));
  fifo.Open();
  Start("SERVICE=PRINTER PORT=" + fifo.Path());
  // The service publishes its counter just after it takes its task.
  EXPECT_TRUE(WaitFor([] { return Counter() == 0; }, 10s));
  const uint32_t march = static_cast<uint32_t>(Utc(2009, 3, 5, 7, 4, 5));
  ASSERT_EQ(PrintMsg(march, "Счётчик 7", "Нет связи", 0), 1);
  const std::string page =
      "Nr:000000  Data: 05.03.2009 Vremja: 10:04:05   Ustrojstvo: \x1b" "ESchjotchik 7\r\n"
      "  ->>     Net svjazi \x1b" "F\r\n\r\n";
  ASSERT_TRUE(WaitFor([&] { return fifo.Received() == page; }, 10s)) << fifo.Received();
  ASSERT_TRUE(WaitFor([] { return Counter() == 1; }, 10s));
  EXPECT_EQ(ReadFile(home_.File("Logs/PR200903.LOG")), page);

  // The printer is gone: the page goes to UNPRINT.LOG as well, and the counter still moves on.
  fifo.Close();
  ASSERT_EQ(PrintMsg(march, "Meter", "second", 0), 1);
  ASSERT_TRUE(WaitFor([] { return Counter() == 2; }, 10s));
  const std::string unprinted = ReadFile(home_.File("Logs/UNPRINT.LOG"));
  EXPECT_TRUE(Has(unprinted, "Nr:000001  Data: 05.03.2009")) << unprinted;
  EXPECT_TRUE(Has(ReadFile(home_.File("Logs/PR200903.LOG")), "Nr:000001"));
  EXPECT_TRUE(Has(ThreadLogText(), "PrintTsk(" + fifo.Path() + "): - error 6"));
  EXPECT_TRUE(Has(ThreadLogText(), "PrintTask(): Use direct " + fifo.Path() + " control"));

  // After a restart the record numbers go on.
  Stop();
  fifo.Open();
  Start("SERVICE=PRINTER PORT=" + fifo.Path() + " COLOR=1");
  ASSERT_EQ(PrintMsg(march, "Meter", "third", 4), 1);
  ASSERT_TRUE(WaitFor([&] { return Has(fifo.Received(), "third \x1b" "F\r\n\r\n\x1br"); }, 10s));
  EXPECT_TRUE(Has(fifo.Received(), "Nr:000002"));
  EXPECT_TRUE(Has(fifo.Received(), std::string("  ->>     \x1br\x01" "third")));
}

TEST_F(PrinterService, AMessageQueuedBeforeTheStopIsStillPrinted) {
  FifoPrinter fifo(home_.File("lp"));
  Start("SERVICE=PRINTER PORT=" + fifo.Path());
  ASSERT_EQ(PrintMsg(1, "Meter", "late", 0), 1);
  Stop();
  EXPECT_TRUE(Has(ReadFile(home_.File("Logs/UNPRINT.LOG")), "late"));
}

TEST_F(PrinterService, ACupsDestinationOnThePortIsNamed) {
  FifoPrinter fifo(home_.File("lp"));
  CupsServer cups;
  ASSERT_TRUE(cups.Ready()) << cups.ErrorLog();
  ASSERT_EQ(cups.AddQueue("alarms", "file://" + fifo.Path()), "") << cups.ErrorLog();
  ASSERT_EQ(cups.AddQueue("other", "file:///dev/null"), "");
  char device[256];
  std::snprintf(device, sizeof device, "%s", fifo.Path().c_str());
  ASSERT_EQ(RgGet("Printer.LPT2", device, -1), 1);
  EXPECT_EQ(CupsDestinationFor("/dev/null"), "other");
  Start("SERVICE=PRINTER PORT=lpt2");
  EXPECT_TRUE(WaitFor([] { return Has(ThreadLogText(), "PrintTask(): Use 'alarms' driver on LPT2"); }, 10s))
      << ThreadLogText();
  EXPECT_EQ(PrintMode, 1);
  EXPECT_EQ(PrnName, "alarms");
  // Pages still go straight to the device.
  fifo.Open();
  ASSERT_EQ(PrintMsg(1, "Meter", "direct", 0), 1);
  EXPECT_TRUE(WaitFor([&] { return Has(fifo.Received(), "direct"); }, 10s));
}

TEST_F(PrinterService, ARawPageGoesToACupsDestinationAsItIs) {
  CupsServer cups;
  ASSERT_TRUE(cups.Ready()) << cups.ErrorLog();
  ASSERT_EQ(cups.AddQueue("alarms", "file:///dev/null"), "") << cups.ErrorLog();
  const std::string page = std::string("\x1b" "EMeter\r\n  ->>     \xc4 text \x1b" "F\r\n\r\n\x1br\x00", 33);
  ASSERT_EQ(RawDataToPrinter(7, "alarms", page), 1) << cups.ErrorLog();
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "alarms", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(n, 1) << cups.ErrorLog();
  EXPECT_STREQ(jobs[0].title, "ZUL Alarm message #000007");
  EXPECT_STREQ(jobs[0].format, CUPS_FORMAT_RAW);
  EXPECT_EQ(cups.SpooledDocument(jobs[0].id), page);
  cupsFreeJobs(n, jobs);
  // A printer that does not exist takes nothing.
  EXPECT_EQ(RawDataToPrinter(8, "nosuch", page), 0);
  n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  EXPECT_EQ(n, 1);
  cupsFreeJobs(n, jobs);
}

}  // namespace
