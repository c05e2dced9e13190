// The printer service PRINTER: prints every alarm message marked for printing on a line printer,
// one short record per message, with the printer's control sequences for bold print and colour.
// Every page is also appended to the monthly file "<data folder>/Logs/PR<yyyymm>.LOG"; a page that
// could not be printed goes to "UNPRINT.LOG" beside it and is not printed again. The record
// counter ALRMPRN under the service's node survives restarts.
//
// The printer port (PORT, "LPT1" by default) is a device file: the setting "Printer.<PORT>" names
// it; without that setting LPTn is /dev/usb/lp<n-1>, and a PORT that is a path is that path.
// Pages go straight to the device; a CUPS destination on the same device is only named in the
// start-up log line. RawDataToPrinter prints through a CUPS destination for callers that want the
// spooler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/life/host_messages.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"

namespace printer {

inline constexpr size_t kSourceChars = 31;
inline constexpr size_t kTextChars = 127;
inline constexpr int kWriteLimitMs = 3000;
inline constexpr int kWaitMs = 30000;

// A message queued to the service's task (UTF-8 texts, cut by characters).
struct PrintMessage {
  uint32_t time = 0;
  char source[kSourceChars * 4 + 1] = {};
  char text[kTextChars * 4 + 1] = {};
  int32_t colour = 0;
};

// Settings of the service, from its parameter string.
struct PrintSettings {
  std::string DevName = "LPT1";  // upper-cased, unless it is a path
  int32_t FColor = 0;            // nonzero: colour sequences in the page
  int32_t LangSet = 0;           // 0 Latin letters, 1 German letters of code page 437, else CP1251
};

// Colour rows (ESC 'r' n); an index outside 0..8 prints in the colour of row 0.
inline constexpr int kColours = 9;
std::string PrnColor(int32_t index);

// The service's task (none until PRINTER runs), the next record number, the printer found at the
// start (PrintMode 1 and its name) and the settings.
extern std::atomic<vhost::_task*> prntask;
extern uint32_t MsgPrnNum;
extern int PrintMode;
extern std::string PrnName;
extern PrintSettings Settings;

// Queues a message to the service: 1 queued, 0 when the service does not run.
int PrintMsg(uint32_t time, const char* source, const char* text, int32_t colour);
// The host's intake: a message posted to the host with PRN set (its TM, SOUR and TXT, colour 0).
void HostPrintMsg(const vhost::HostMessage& message);
// The service row PRINTER.
void PrintTask(vhost::sriserv* row);
// Reads PORT, COLOR and LANG (a key is recognised by its beginning; INI... is ignored, others
// are logged as not supported). 1.
int InitPrintServ(const char* param, PrintSettings* settings);

// The bytes of one page for record `number`, as the printer receives them.
std::string BuildPage(const PrintSettings& settings, uint32_t number, const PrintMessage& m);
// Code page 1252 German letters to code page 437 in place; returns the count of bytes at or
// above 0x80.
int TranslTbl(std::string* bytes);

// The device file of a port name.
std::string DevicePath(const std::string& port);
// Writes the bytes to the port's device within kWriteLimitMs: 1 written; 0 on failure ("PrintTsk(%s):
// - error %d" with errno for an open or write failure, nothing for a time-out).
int RawDataToLPT(const std::string& port, const std::string& bytes, int limit_ms = kWriteLimitMs);
// Appends the bytes to UNPRINT.LOG, or to the monthly file of `time`: 1, or 0 after "Can't open
// '%s'".
int PrintLog(bool unprinted, const std::string& bytes, uint32_t time);
// The CUPS destination whose device URI is the device file, or "" when CUPS knows none.
std::string CupsDestinationFor(const std::string& device);
// Prints the bytes as they are on the named printer (a CUPS destination): one job and document
// "ZUL Alarm message #%06d" (the record number) of the raw format. 1 when the whole data went to
// the printer's queue; 0 on any failure (no such printer, the scheduler unreachable, a refused
// write). The service itself prints on the port's device (RawDataToLPT) and does not call it.
int RawDataToPrinter(uint32_t number, const std::string& printer, const std::string& data);

}  // namespace printer
