// The windowed programs' start step (see program_start.h).
#include "components/app/program_start.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/stop_signals.h"

namespace vgui {

namespace {

// Qt's own options, with one dash or two: those followed by a value, and the plain ones. An
// option of the first kind may also carry its value after '='.
constexpr std::string_view kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                                "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                                "style", "stylesheet", "display", "geometry", "name", "title",
                                                "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// 0: not an option of Qt; 1: Qt's, alone; 2: Qt's, with the next argument as its value.
int QtOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return 0;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const size_t eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  for (std::string_view o : kQtValueOptions) {
    if (name == o) return eq == std::string_view::npos ? 2 : 1;
  }
  for (std::string_view o : kQtFlags) {
    if (arg == o) return 1;
  }
  return 0;
}

}  // namespace

int StartProgram(const vapp::ProgramUse& use, int argc, char** argv) {
  std::vector<std::string> own;
  for (int i = 1; i < argc; ++i) {
    const int qt = QtOption(argv[i]);
    if (qt == 2) ++i;
    if (qt == 0) own.emplace_back(argv[i]);
  }
  const int status = vapp::StartProgram(use, own);
  if (status == vapp::kGoOn) vos::HoldStopSignals();
  return status;
}

}  // namespace vgui
