// The printer device as a FIFO: a reader that reads, no reader, a reader that never reads; a
// missing device; and the files of printed and unprinted pages.
#include <gtest/gtest.h>

#include <string>

#include "alarm/printer/printer.h"
#include "alarm/printer/tests/printer_testing.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace testing_support;
using namespace printer_testing;
using namespace printer;

namespace {

// Drives RawDataToLPT and PrintLog directly, without the service's task. A FIFO in a temporary
// home stands in for the printer, and its path begins with a slash, so DevicePath returns it
// unchanged unless a setting names it. Results are checked through the return value, the bytes
// received or filed, and the thread log.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PrinterDevice, AReaderGetsEveryByte) {
  TempHome home;
  FifoPrinter fifo(home.File("lp"));
  fifo.Open();
  // The explicit length keeps the zero byte of the colour sequence, at which a plain C string
  // would end.
  const std::string page = std::string("\x1br\0Nr:000001 \x1b" "E", 16) + std::string(3000, 'x') + "\r\n\r\n";
  EXPECT_EQ(RawDataToLPT(fifo.Path(), page), 1);
  EXPECT_EQ(fifo.Received(), page);
}

TEST(PrinterDevice, NoReaderOrNoDeviceIsAnErrorWithItsCode) {
  TempHome home;
  FifoPrinter fifo(home.File("lp"));
  // The FIFO exists but was never opened for reading, so the non-blocking open fails at once
  // instead of waiting.
  EXPECT_EQ(RawDataToLPT(fifo.Path(), "page"), 0);
  EXPECT_TRUE(Has(ThreadLogText(), "PrintTsk(" + fifo.Path() + "): - error 6\n"));  // ENXIO
  EXPECT_EQ(RawDataToLPT(home.File("missing"), "page"), 0);
  EXPECT_TRUE(Has(ThreadLogText(), "PrintTsk(" + home.File("missing") + "): - error 2\n"));
}

TEST(PrinterDevice, AStalledPrinterTimesOutSilently) {
  TempHome home;
  FifoPrinter fifo(home.File("lp"));
  fifo.Stall();
  // This runs into the default limit of 3000 ms, so the test takes about three seconds.
  EXPECT_EQ(RawDataToLPT(fifo.Path(), std::string(8192, 'p')), 0);
  EXPECT_FALSE(Has(ThreadLogText(), "PrintTsk(" + fifo.Path()));
}

TEST(PrinterDevice, PagesGoToTheMonthOfTheirTimeAndUnprintedOnesApart) {
  ZoneGuard zone(kZoneMsk);
  TempHome home;
  // In UTC this is still February, so the name PR200903.LOG below shows that the month is taken in
  // local time.
  const uint32_t march = static_cast<uint32_t>(Utc(2009, 2, 28, 22, 30));  // 1 March, 01:30 local
  EXPECT_EQ(PrintLog(false, "one\r\n", march), 1);
  EXPECT_EQ(PrintLog(false, "two\r\n", march), 1);
  EXPECT_EQ(PrintLog(true, "two\r\n", march), 1);
  EXPECT_EQ(ReadFile(home.File("Logs/PR200903.LOG")), "one\r\ntwo\r\n");
  EXPECT_EQ(ReadFile(home.File("Logs/UNPRINT.LOG")), "two\r\n");
}

TEST(PrinterDevice, ALogThatCannotBeOpenedIsReported) {
  TempHome home;
  // A plain file named Logs keeps the folder from being made, so the open inside it fails.
  WriteFile(home.File("Logs"), "a file where the folder should be");
  EXPECT_EQ(PrintLog(true, "page", 0), 0);
  EXPECT_TRUE(Has(ThreadLogText(), "Can't open '" + home.File("Logs/UNPRINT.LOG") + "'"));
}

}  // namespace
