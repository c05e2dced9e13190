// A settings file of sections and keys ("[section]", "key=value"), read by the usual rules:
// names without regard to case, blanks around names and values dropped, a value in matching
// quotes taken without them, lines beginning with ';' or '#' ignored. UTF-8, or CP1251 when the
// file is not valid UTF-8. Files over 1 MiB are not read.
#pragma once

#include <QHash>
#include <QString>

namespace stavlin {

class IniFile {
 public:
  // False when the file is missing, unreadable or too large (then it holds nothing).
  bool Load(const QString& file);
  // The value, or `fallback` when the key is absent.
  QString Text(const QString& section, const QString& key, const QString& fallback = {}) const;
  // The leading integer of the value, or `fallback` when the key is absent or holds no number.
  int Int(const QString& section, const QString& key, int fallback) const;
  bool Has(const QString& section, const QString& key) const;

 private:
  QHash<QString, QString> values_;  // "section\nkey" in lower case
};

}  // namespace stavlin
