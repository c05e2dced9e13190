// The settings-file reader (see ini_file.h).
#include "shell/ini_file.h"

#include <QRegularExpression>
#include <string>

#include "common/base/textcode.h"
#include "platform/os/file_io.h"

namespace stavlin {
namespace {

// Reads a settings file once into a flat table and answers lookups from memory. Load parses line
// by line, carrying the current section along, and stores each value under the string made by Key;
// Text, Has and Int build the same string, so both sides must keep using it. Load has to come
// before the lookups, and each call replaces what an earlier one read.
constexpr size_t kMaxIniBytes = 1 << 20;

// The line feed cannot occur in a stored name, since the text is split on it, so section "ab" with
// key "c" never meets "a" with "bc".
QString Key(const QString& section, const QString& key) {
  return section.trimmed().toLower() + QLatin1Char('\n') + key.trimmed().toLower();
}

}  // namespace

bool IniFile::Load(const QString& file) {
  values_.clear();
  std::string bytes;
  if (vos::ReadWholeFile(file.toStdString(), kMaxIniBytes, &bytes) != 0) return false;
  // Left in place, the byte order mark would precede a '[' on the first line and hide that
  // section.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  QString text = QString::fromStdString(vcommon::ToUtf8(bytes));
  QString section;
  for (QString line : text.split(QLatin1Char('\n'))) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      int end = line.indexOf(QLatin1Char(']'));
      // Without a ']' the previous section stays in force; "[]" selects the empty name, as for
      // keys above the first section.
      if (end > 0) section = line.mid(1, end - 1);
      continue;
    }
    // The first '=' divides the line, so a value may contain more; a line with none or with
    // nothing before it is skipped.
    int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    QString value = line.mid(eq + 1).trimmed();
    // The size check keeps a lone quote as a value. Blanks inside the quotes survive, because
    // trimming came before.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    QString key = Key(section, line.left(eq));
    if (!values_.contains(key)) values_.insert(key, value);  // the first of a repeated key counts
  }
  return true;
}

QString IniFile::Text(const QString& section, const QString& key, const QString& fallback) const {
  return values_.value(Key(section, key), fallback);
}

bool IniFile::Has(const QString& section, const QString& key) const { return values_.contains(Key(section, key)); }

int IniFile::Int(const QString& section, const QString& key, int fallback) const {
  auto it = values_.constFind(Key(section, key));
  if (it == values_.constEnd()) return fallback;
  static const QRegularExpression number(QStringLiteral("^[+-]?\\d+"));
  auto match = number.match(*it);
  bool ok = false;
  // "12 s" gives 12; digits too large for an int, such as 3000000000, give the fallback.
  int n = match.hasMatch() ? match.captured().toInt(&ok) : 0;
  return ok ? n : fallback;
}

}  // namespace stavlin
