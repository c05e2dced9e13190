// The shared routines of the data component's unit (see unit_routines.h).
#include "components/data/unit_routines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/time/oledate.h"
#include "components/data/kinds.h"
#include "platform/core/volmora.h"
#include "platform/os/process.h"

using namespace vcommon;

namespace vgui {

// Holds free helpers around the core and the system: settings and status values, KEY=value texts,
// time marks, and finding and starting programs. They keep no state of their own. Core calls that
// fill a buffer get a zeroed local one, whose content is returned as QString. The short overloads
// supply the running program's folder or split a command line, then call the full ones.
bool WriteCoreRegValue(const QString& path, int32_t value) {
  return MyRegCrKey(0, path.toUtf8().constData(), 3, &value, 0) >= 0;
}

QString QuoteSafe(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) c = QChar(0x201D);
  }
  return out;
}

QString GetKeyValue(const QString& text, const QString& key) {
  std::vector<char> buffer(4096, '\0');
  if (StrGetKey(text.toUtf8().constData(), key.toUtf8().constData(), buffer.data(), buffer.size()) == 0) return {};
  return QString::fromUtf8(buffer.data());
}

uint32_t DateTimeToSecond(double dt) {
  using namespace std::chrono;
  // Rejects NaN, infinities and huge values before the casts below, where a value outside the
  // integer's range would be undefined. Three million days are about 8200 years.
  if (!std::isfinite(dt) || std::fabs(dt) > 3e6) return 0;
  // The whole days count from 1899-12-30; the fraction is the time of day, also before that day.
  double whole = std::trunc(dt);
  // The fraction is rounded to whole seconds: 25569.75 is 1970-01-01 with 64800 seconds, so 18:00.
  // Rounding can reach 86400, as for 25569.999999; the division then carries one day and the
  // remainder leaves 00:00 of 1970-01-02.
  auto seconds = static_cast<int64_t>(std::llround(std::fabs(dt - whole) * 86400.0));
  auto day = static_cast<int64_t>(whole) + seconds / 86400;
  seconds %= 86400;
  year_month_day date{sys_days{year{1899} / December / 30} + days{day}};
  // Seconds since 1970 in 32 bits run out in 2106, so years outside this range give 0.
  if (!date.ok() || int{date.year()} < 1970 || int{date.year()} > 2106) return 0;
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(int{date.year()});
  st.wMonth = static_cast<uint16_t>(unsigned{date.month()});
  st.wDay = static_cast<uint16_t>(unsigned{date.day()});
  st.wHour = static_cast<uint16_t>(seconds / 3600);
  st.wMinute = static_cast<uint16_t>(seconds / 60 % 60);
  st.wSecond = static_cast<uint16_t>(seconds % 60);
  return SystemTime2Second(&st);
}

double SecondToDateTime(uint32_t mark) {
  SYSTEMTIME st{};
  Second2SystemTime(mark, &st);
  double out = 0;
  OleDateFromTm(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, &out);
  return out;
}

bool RunProgram(const QStringList& argv, QString& message) {
  std::vector<std::string> args;
  for (const QString& a : argv) args.push_back(a.toStdString());
  // An empty command gets the system's text for a missing file, and args[0] is not touched when
  // the list is empty.
  if (args.empty() || args[0].empty()) {
    message = QString::fromUtf8(std::strerror(ENOENT));
    return false;
  }
  pid_t pid = vos::SpawnProgram(args, -1);
  if (pid < 0) {
    // SpawnProgram reports failure as a negated error number, so the sign is turned back for
    // strerror.
    message = QString::fromUtf8(std::strerror(static_cast<int>(-pid)));
    return false;
  }
  int status = 0;
  vos::PollProgram(pid, &status);  // a reaper thread collects it when it ends
  // "OK" says only that the program was started; its exit status is not looked at.
  message = QStringLiteral("OK");
  return true;
}

QString ProgramFile(const QString& name, const QString& data_path, const QString& own_folder) {
  QString file = name;
  if (file.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) file.chop(4);
  // QDir::filePath returns an absolute name unchanged, so such a name bypasses both folders.
  QString in_data = QDir(data_path).filePath(file);
  if (QFileInfo(in_data).isFile()) return in_data;
  QString beside = QDir(own_folder).filePath(file);
  if (QFileInfo(beside).isFile()) return beside;
  return in_data;
}

QString ProgramFile(const QString& name, const QString& data_path) {
  return ProgramFile(name, data_path, QCoreApplication::applicationDirPath());
}

std::optional<QString> ProgramMissing(const QString& name, const QString& data_path, const QString& own_folder) {
  QString file = name;
  if (file.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) file.chop(4);
  QString in_data = QDir(data_path).filePath(file);
  QString beside = QDir(own_folder).filePath(file);
  if (QFileInfo(in_data).isFile() || QFileInfo(beside).isFile()) return std::nullopt;
  // The second path is named only when it differs; with the data folder equal to the program's own
  // folder the text mentions one file.
  return QStringLiteral("Программа %1 не установлена: нет файла %2").arg(file, in_data) +
         (beside != in_data ? QStringLiteral(" и нет файла %1").arg(beside) : QString());
}

std::optional<QString> ProgramMissing(const QString& name, const QString& data_path) {
  return ProgramMissing(name, data_path, QCoreApplication::applicationDirPath());
}

bool RunProgram(const QString& commandLine, QString& message) {
  return RunProgram(QProcess::splitCommand(commandLine), message);
}

std::optional<QString> CoreSetting(const QString& name) {
  QByteArray key = name.toUtf8();
  std::vector<char> buffer(2048, '\0');
  if (RgGet(key.constData(), buffer.data(), static_cast<int>(buffer.size())) != 1) return std::nullopt;
  // For a number the buffer is not used: the typed value is looked up again and printed in
  // decimal.
  auto stored = vcore::StoredSetting(key.constData());
  if (stored && stored->type == vos::RegValue::kDword) return QString::number(stored->dword);
  // Guarantees a terminator even if the text filled the buffer, since fromUtf8 reads up to the
  // first zero byte.
  buffer.back() = '\0';
  return QString::fromUtf8(buffer.data());
}

uint32_t ScanDateStr(const QString& text) { return ScanDate(text.toUtf8().constData()); }

QString GetObjectAttributes(uint32_t objid) {
  // The core wants -1 for a parameter and -2 for a device: 0x10000005 has the kind bits 0x10000000
  // and gives -2. Other kinds return before the core is asked.
  int kind = KindOf(objid) == okParameter ? -1 : KindOf(objid) == okDevice ? -2 : 0;
  if (kind == 0) return {};
  std::vector<char> buffer(4096, '\0');
  GetSPS(objid, kind, buffer.data(), static_cast<int>(buffer.size()));
  return QString::fromUtf8(buffer.data());
}

}  // namespace vgui
