// Tavrin, the report template editor: batch mode when started with RID=, else the main window.
#include <string>
#include <vector>

#include "template_editor/batch/tavrin_batch.h"
#include "template_editor/window/run_window.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (tavrin::IsBatchRun(args)) return tavrin::RunTavrinBatch(args);
  return tavrin::RunTavrinWindow(argc, argv);
}
