// VolmoraXML, the operator's console for XML job documents: the main window over the
// installation of $VOLMORA_HOME; the last argument, when given, is the job file it loads.
#include <QStringList>

#include "components/app/application.h"
#include "components/app/program_start.h"
#include "components/app/prompter.h"
#include "tools/VolmoraXML/main_window.h"

namespace {

const vapp::ProgramUse kUse{"VolmoraXML",
                            "the operator's console for XML job documents: edits a job, runs it, shows its result.",
                            "usage: VolmoraXML [JOB-FILE]\n"
                            "The job file (the last argument when several are given) is loaded at the start.\n",
                            vapp::NotAnOption};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  vgui::Application app(argc, argv, QStringLiteral("VolmoraXML"));
  QStringList args = QApplication::arguments();
  args.removeFirst();
  volmoraxml::TVolmoraXML window(args);
  window.show();
  return app.exec();
}
