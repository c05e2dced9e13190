// Quendal, the completeness checker: checks the core and the databases, then shows how many
// values each chosen device and parameter holds per day. FROM=<date expression> sets the depth
// to the days since that date.
#include <cstdio>
#include <ctime>

#include "components/app/application.h"
#include "components/app/program_start.h"
#include "components/instance/instance_channel.h"
#include "platform/core/volmora.h"
#include "tools/Quendal/command_line.h"
#include "tools/Quendal/quendal_window.h"

namespace {

const vapp::ProgramUse kUse{"Quendal",
                            "the completeness checker: how many values each chosen device and parameter holds per day.",
                            "usage: Quendal [FROM=date]\n"
                            "FROM= a date expression (DAY30, 2024/03/01, ...): the days since then are shown.\n",
                            vapp::KeyValueArgument};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  vgui::Application app(argc, argv, QStringLiteral("Quendal"));
  if (VerifyDB() == 0) {
    std::fprintf(stderr, "Quendal: the databases are not usable; see %s\n", vcore::OperatorLogPath().c_str());
    return 1;
  }
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  std::optional<int> depth = quendal::DepthFromArguments(args, static_cast<uint32_t>(std::time(nullptr)));
  quendal::QuendalWindow window(vgui::Application::DataPath(), depth);
  window.show();
  vgui::InstanceChannel::ForWindow(QStringLiteral("Quendal"), &window);
  return app.exec();
}
