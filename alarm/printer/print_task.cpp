// The service PRINTER: its start (settings, record counter, the printer on its port), its loop
// over the queued messages, and the intake of messages from the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alarm/printer/printer.h"
#include "alarm/text/alarm_text.h"
#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;
using namespace vhost;

namespace printer {

std::atomic<_task*> prntask{nullptr};
uint32_t MsgPrnNum = 0;
int PrintMode = 0;
std::string PrnName = "Unknown printer";
PrintSettings Settings;

namespace {

void Copy(char* to, size_t size, const char* text, size_t chars) {
  std::snprintf(to, size, "%s", alarms::CutChars(text != nullptr ? text : "", chars).c_str());
}

// Prints one message: the page to the monthly file, then to the printer, else to UNPRINT.LOG.
void PrintOne(const PrintMessage& m) {
  const std::string page = BuildPage(Settings, MsgPrnNum, m);
  PrintLog(false, page, m.time);
  if (RawDataToLPT(Settings.DevName, page) == 0) PrintLog(true, page, m.time);
  ++MsgPrnNum;
}

// Takes every queued message; returns how many were printed.
int PrintQueued() {
  int printed = 0;
  PrintMessage m;
  for (int n; (n = AllocMsg(&m, sizeof m)) != 0;) {
    if (n != static_cast<int>(sizeof m)) continue;  // not a print message
    PrintOne(m);
    ++printed;
  }
  return printed;
}

}  // namespace

int InitPrintServ(const char* param, PrintSettings* settings) {
  std::string copy = param != nullptr ? param : "";
  keyval items[64];
  Syntax(copy.data(), items);
  for (int i = 1; items[0].key != nullptr && items[i].key != nullptr; ++i) {
    const char* key = items[i].key;
    if (vos::StartsWith(key, "PORT")) {
      settings->DevName = alarms::CutChars(items[i].val, 31);
    } else if (vos::StartsWith(key, "COLOR")) {
      settings->FColor = std::atoi(items[i].val);
    } else if (vos::StartsWith(key, "LANG")) {
      settings->LangSet = std::atoi(items[i].val);
    } else if (!vos::StartsWith(key, "INI")) {
      DebugMsg("%s", FillText(ML("PRINTER service: key %s not supported"), {key}).c_str());
    }
  }
  return 1;
}

int PrintMsg(uint32_t time, const char* source, const char* text, int32_t colour) {
  _task* task = prntask;
  if (task == nullptr) return 0;
  PrintMessage m;
  m.time = time;
  Copy(m.source, sizeof m.source, source, kSourceChars);
  Copy(m.text, sizeof m.text, text, kTextChars);
  m.colour = colour;
  return SendMsg(task, &m, sizeof m, 0) == 1 ? 1 : 0;
}

void HostPrintMsg(const HostMessage& message) {
  PrintMsg(message.tm, message.sour, message.txt, 0);
}

void PrintTask(sriserv* row) {
  _task* self = GetCurTask();
  prntask = self;
  Settings = PrintSettings();
  InitPrintServ(row->param, &Settings);

  int32_t stored = 0;
  if (MyRegGetVal(row->node, "ALRMPRN", &stored, sizeof stored, 0) == 4) {
    MsgPrnNum = static_cast<uint32_t>(stored);
  } else {
    MsgPrnNum = 0;
    MyRegCntrl(MyRegCrKey(row->node, "ALRMPRN", 3, &MsgPrnNum), 1);
  }

  // A path keeps its case; a port name is upper-cased.
  if (Settings.DevName.empty() || Settings.DevName[0] != '/') {
    Settings.DevName = vos::UpperAscii(Settings.DevName);
  }
  const std::string printer = CupsDestinationFor(DevicePath(Settings.DevName));
  if (!printer.empty()) {
    PrintMode = 1;
    PrnName = printer;
    DebugMsg("PrintTask(): Use '%s' driver on %s", PrnName.c_str(), Settings.DevName.c_str());
  } else {
    DebugMsg("PrintTask(): Use direct %s control", Settings.DevName.c_str());
  }

  while (self == nullptr || !self->stop) {
    TaskSleep(kWaitMs, 1);
    if (PrintQueued() > 0) MyRegCrKey(row->node, "ALRMPRN", 3, &MsgPrnNum);
  }
  prntask = nullptr;
  // What was queued before the stop is still printed: nothing is lost.
  if (PrintQueued() > 0) MyRegCrKey(row->node, "ALRMPRN", 3, &MsgPrnNum);
}

}  // namespace printer
