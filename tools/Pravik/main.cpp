// Pravik, the meter reader: reads one device of a connection over a direct driver link, on the
// operator's command or, with AUTORUN=1, by itself (its exit status then 0 when the request was
// done, 1 when it failed; the failure is told on standard error and in the operator log). A DEV=
// that names no device of the configuration ends it with status 1 and says so.
#include <QCoreApplication>
#include <cstdlib>

#include "components/app/application.h"
#include "components/app/program_start.h"
#include "components/instance/instance_channel.h"
#include "tools/Pravik/keys.h"
#include "tools/Pravik/meter_reader.h"
#include "tools/Pravik/pravik_window.h"

namespace {

const vapp::ProgramUse kUse{
    "Pravik", "the meter reader: reads one device of a connection over a direct driver link.",
    "usage: Pravik [DEV=device] [LP=days] [AUTORUN=1] [HANDLE=window]\n"
    "With AUTORUN=1 it opens, reads and ends by itself: exit status 0 when the request was done, 1 when\n"
    "it failed (the reason on standard error and in the operator log).\n",
    [](std::string_view a) { return vapp::KeyValueArgument(a) || QString::fromUtf8(a).compare("AUTORUN", Qt::CaseInsensitive) == 0; }};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  const pravik::Keys keys = pravik::ParseKeys(args);
  // An unattended run needs no display: without one its window stays off the screen.
  if (keys.autorun && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  vgui::Application app(argc, argv, QStringLiteral("Pravik"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Meter Reader"));
  pravik::MeterReader reader(keys);
  QObject::connect(&reader, &pravik::MeterReader::Finished, &app, [](int code) { QCoreApplication::exit(code); },
                   Qt::QueuedConnection);
  pravik::PravikWindow window(reader);
  if (!reader.Start()) return reader.ExitCode();
  window.show();
  vgui::InstanceChannel::ForWindow(QStringLiteral("Pravik"), &window);
  return app.exec();
}
