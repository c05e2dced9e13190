// Tavrin, the report template editor: batch mode when started with RID=, else the main window.
#include <cstdio>
#include <string>
#include <vector>

#include "template_editor/batch/tavrin_batch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (tavrin::IsBatchRun(args)) return tavrin::RunTavrinBatch(args);
  std::fprintf(stderr, "Tavrin: the main window is not available yet; start it with RID=<report> for a batch run\n");
  return 1;
}
