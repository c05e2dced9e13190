// Quarvis, the trend viewer: browses, charts, exports and reports the archived values of the
// parameters the operator picks. Started by other programs with OID=<parameter> (and FROM=, TO=,
// HANDLE=); a program that finds it running hands it the OID= of another parameter through its
// single-instance channel instead of starting a second viewer.
#include "components/app/application.h"
#include "components/app/program_start.h"
#include "components/instance/instance_channel.h"
#include "tools/Quarvis/main_window.h"
#include "tools/Quarvis/viewer_settings.h"

namespace {

const vapp::ProgramUse kUse{"Quarvis",
                            "the trend viewer: browses, charts, exports and reports the archived values of parameters.",
                            "usage: Quarvis [OID=parameter] [FROM=date] [TO=date] [HANDLE=window]\n"
                            "A date is a date expression (CURRENT, DAY3, 2024/03/01, ...).\n",
                            vapp::KeyValueArgument};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vgui::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  vgui::Application app(argc, argv, QStringLiteral("Quarvis"));
  quarvis::MainWindow window(quarvis::ReadStartKeys(QCoreApplication::arguments().mid(1)));
  if (!window.Start()) return 1;
  vgui::InstanceChannel* channel = vgui::InstanceChannel::ForWindow(QStringLiteral("Quarvis"), &window);
  channel->SetOpen([&window](const QStringList& arguments) { window.Reopen(quarvis::ReadStartKeys(arguments)); });
  window.show();
  return app.exec();
}
