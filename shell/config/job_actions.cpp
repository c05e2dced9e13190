// The job page's actions and the server switch (see job_actions.h).
#include "shell/config/job_actions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstring>

#include "components/data/kinds.h"
#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "shell/config/encodings.h"

namespace stavlin::config {

// Carries out the job page's actions outside the record and the configurator's change of server. A
// forced run asks for the right first, then writes the job id to a status value, and either
// failure comes back as a message for the operator. The remaining functions choose the document
// folder and file name, look up a server's record and build the user caption.
ForceResult ForceJob(int disp_id, const RightCheck& check) {
  if (!check(vgui::rtConfig)) return {false, QStringLiteral("Нет прав на запуск задания")};
  if (!vgui::WriteCoreRegValue(QString::fromLatin1(kForcedJobPath), disp_id)) {
    return {false, QStringLiteral("Не удалось передать задание %1 планировщику").arg(disp_id)};
  }
  return {true, {}};
}

QString PatternFolder() {
  auto setting = vgui::CoreSetting(QStringLiteral("PattPath"));
  // A setting that is empty or names a folder that does not exist is passed over.
  if (setting && !setting->isEmpty() && QDir(*setting).exists()) return *setting;
  std::string temp = vos::HomePath("Temp");
  vos::MakeFolders(temp);  // an installation has it; made when it went missing
  return QString::fromStdString(temp);
}

QString NewJobDocumentFile(const QString& folder) {
  QDateTime now = QDateTime::currentDateTimeUtc();
  QTime t = now.time();
  QString name = JobDocumentFileName(folder, now.date().day(), t.hour(), t.minute(), t.second(), t.msec());
  // Document names leave out the month, so an older file may already bear this one.
  QFile::remove(name);
  return name;
}

namespace {

struct Match {
  QString name;
  bool found = false;
  bool link = false;
};

int ServerInfoProc(const char* record, void* context) {
  auto* m = static_cast<Match*>(context);
  QString text = QString::fromUtf8(record);
  if (vgui::GetKeyValue(text, QStringLiteral("NAME")) != m->name) return 1;
  m->found = true;
  m->link = !vgui::GetKeyValue(text, QStringLiteral("LINK")).isEmpty();
  return 0;
}

}  // namespace

bool ServerState::Select(const QString& server) {
  if (server == name) return false;
  source = QStringLiteral("$") + server + QStringLiteral("$VolmoraCNF");
  name = server;
  // The link flag stays false when no record has this name.
  Match m{server};
  VolmoraEnum(ServerInfoProc, 0, &m);
  link = m.link;
  return true;
}

QString UserCaption(int* rights) {
  char buffer[512] = {0};
  int mask = 0;
  GetUserInfo(buffer, &mask);
  if (rights != nullptr) *rights = mask;
  const char* name = buffer;
  // The buffer holds three zero-terminated texts in a row. It is zeroed beforehand, so texts that
  // are not filled in read as empty.
  const char* second = name + std::strlen(name) + 1;
  const char* third = second + std::strlen(second) + 1;
  return QString::fromUtf8(third) + QStringLiteral(" --- ") + QString::fromUtf8(name);
}

}  // namespace stavlin::config
