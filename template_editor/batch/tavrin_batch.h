// Tavrin's batch mode: started with RID=<RepId> it opens that template, generates the report,
// saves it as HTML when HTML= is given, and ends; progress lines go to the mailslot named by
// MAIL=. The batch runs as the account named by the setting "TavrinBatchUser". Its log is
// <DataPath>/Logs/Tavrin.log, the report generator's kind (report_generator/fill/run_log.h): the
// progress lines, the reasons of a failure (also on standard error) and, last, the exit status.
#pragma once

#include <string>
#include <vector>

#include "report_generator/spreadsheet/spreadsheet.h"

namespace tavrin {

// Exit codes of a batch run.
enum BatchExit : int {
  kBatchDone = 0,
  kBatchBadKeys = 2,       // RID is no number (a wrong call, as an argument the program does not take)
  kBatchWithBadLinks = 2,  // the report was made, but links that could not be filled show why in
                           // their cells (the report generator's 2)
  kBatchNoAccount = 3,     // no batch account, or it lacks the reports right
  kBatchNoOffice = 4,      // the office could not be started
  kBatchLoadFailed = 5,
  kBatchGenerateFailed = 6,
  kBatchHtmlFailed = 7,
};

// The value of `key` in one argument: the text after the first "KEY=" anywhere in it (at most
// 128 characters; double quotes around the argument and around the value removed); "" when the
// argument does not hold it.
std::string CmdKeyValue(const std::string& argument, const std::string& key);

// A progress line as the mailslot's reader receives it: local date and time, "  Tavrin: ", the
// text and its terminating NUL.
std::string MailslotLine(const std::string& text);
// Sends the progress line to mailslot `mailslot` ("" or no reader: nothing happens).
void MailslotLog(const std::string& mailslot, const std::string& text);

// Whether the arguments ask for batch mode (an argument holds "RID=").
bool IsBatchRun(const std::vector<std::string>& args);

// Runs the batch with the arguments (the program's name excluded) in `book`: an exit code.
int RunTavrinBatch(const std::vector<std::string>& args, vsheet::Spreadsheet& book);
// The same in a headless office of its own (the Tavrin program's batch entry).
int RunTavrinBatch(const std::vector<std::string>& args);

}  // namespace tavrin
