// The windowed programs' application start (see application.h).
#include "components/app/application.h"

#include "components/app/logon_dialog.h"
#include "platform/core/settings.h"
#include "platform/core/volmora.h"

namespace vgui {

void InstallLogon() {
  SetLogonPrompt(PrompterLogon, nullptr);
  ShareLogon(1);
}

Application::Application(int& argc, char** argv, const QString& name) : QApplication(argc, argv) {
  setApplicationName(name);
  InstallLogon();
}

Application::~Application() { SetLogonPrompt(nullptr, nullptr); }

QString Application::Setting(const QString& name) {
  char buffer[2048] = {0};
  QByteArray key = name.toUtf8();
  if (RgGet(key.constData(), buffer, sizeof buffer) != 1) return {};
  auto stored = core::StoredSetting(key.constData());
  if (stored && stored->type == vos::RegValue::kDword) return QString::number(stored->dword);
  buffer[sizeof buffer - 1] = '\0';
  return QString::fromUtf8(buffer);
}

QString Application::DataPath() { return QString::fromStdString(core::DataPath()); }

}  // namespace vgui
