// Tavrin, the report template editor: batch mode when started with RID=, else the main window.
#include <string>
#include <vector>

#include "components/app/program_start.h"
#include "template_editor/batch/tavrin_batch.h"
#include "template_editor/window/run_window.h"

namespace {

const vapp::ProgramUse kUse{
    "Tavrin",
    "the report template editor: report templates of TB_Reports with their cell links and time markers;\n"
    "with RID= it generates that template's report unattended and ends.",
    "usage: Tavrin [RID=template [HTML=1]] [MAIL=mailslot]\n"
    "RID= generates the report of the template with that id (HTML= also saves it as HTML) and ends;\n"
    "MAIL= sends the progress lines to that mailslot. A batch run logs into Logs/Tavrin.log, says why it\n"
    "fails on standard error and ends with 0 done, 2 report made but links show their errors in their\n"
    "cells (or RID= is no number), 3 no batch account, 4 no office, 5 no template, 6 not generated, 7 no page.\n",
    // The keys are looked for anywhere in an argument, as the batch run reads them.
    [](std::string_view a) {
      return a.find("RID=") != a.npos || a.find("HTML=") != a.npos || a.find("MAIL=") != a.npos;
    }};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (tavrin::IsBatchRun(args)) return tavrin::RunTavrinBatch(args);
  return tavrin::RunTavrinWindow(argc, argv);
}
