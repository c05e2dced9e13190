// Fuzz target: arbitrary bytes as the completeness checker's settings document, read on a small
// configuration. A file that cannot be read is kept and replaced by one built from the
// configuration, which must read; the list never holds more than its bound, and a parameter row
// is always one the configuration holds. A server the file names that cannot be reached is a
// database failure, which the caller shows.
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "components/data/tvolmora.h"
#include "tests/support/fuzz_home.h"
#include "tools/Quendal/settings_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString file = QString::fromStdString(testing_support::FuzzInstallation() + "/Quendal.xml");
  testing_support::WriteFuzzFile(file.toStdString(), data, size);
  try {
    const quendal::Settings s = quendal::LoadSettings(file);
    if (s.rows.size() > static_cast<size_t>(quendal::kMaxRows)) __builtin_trap();
    for (const QString& m : s.messages) {
      if (m.startsWith(QStringLiteral("Новый файл настроек")) || m.contains(QStringLiteral("не записан"))) {
        __builtin_trap();
      }
    }
    for (const quendal::Obj& o : s.rows) {
      using namespace testing_support;
      if (!o.device && o.id != kFuzzEnergy && o.id != kFuzzCurrent && o.id != kFuzzPower && o.id != kFuzzSelector &&
          o.id != kFuzzFolder && o.id != kFuzzInput) {
        __builtin_trap();
      }
    }
  } catch (const vgui::DbError&) {
  }
  QFile::remove(file + QStringLiteral(".bak"));
  return 0;
}
