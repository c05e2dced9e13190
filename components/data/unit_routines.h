// The free routines that the windowed programs share beside the data component: a core status
// value writer, quote-safe text for SQL literals, a key of a KEY=value text, time conversions
// between marks and calendar date-times, the file of a program of the system and its start
// without a shell, date expressions and object passports.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vgui {

// Writes a 32-bit integer under a '%'-joined status path ("VOLMORAHOST%SERVICES%DISP%ForcedJob").
// True when the core took it (so a caller can tell the operator when it did not).
bool WriteCoreRegValue(const QString& path, int32_t value);

// The text with every ' and every " replaced by U+201D (the right double quotation mark, the
// character 0x94 of the old single-byte texts): same length, safe inside an SQL literal.
QString QuoteSafe(const QString& text);

// The value of `key` in a blank-separated text of KEY=value items; empty when absent.
QString GetKeyValue(const QString& text, const QString& key);

// A local calendar date-time (days since 1899-12-30, the time of day as the fraction) to a time
// mark, and back. Marks outside the calendar give 0 and 1970-01-01 00:00 local.
uint32_t DateTimeToSecond(double dt);
double SecondToDateTime(uint32_t mark);

// Starts a program and does not wait for it: `argv[0]` (searched in PATH when it holds no '/')
// with the arguments, never through a shell. True and message "OK", or false and the system's
// text of why it could not be started.
bool RunProgram(const QStringList& argv, QString& message);
// The file of one of the system's programs: "<data folder>/<name>" when that file exists, else
// "<own folder>/<name>" (the folder of the running program, where the system's programs are
// installed together) when that exists, else the first. A trailing ".exe" is dropped.
QString ProgramFile(const QString& name, const QString& data_path, const QString& own_folder);
// The same with the folder of the running program.
QString ProgramFile(const QString& name, const QString& data_path);
// When neither file of ProgramFile exists, the operator's text that says so and where the
// program was looked for; nothing when it is installed.
std::optional<QString> ProgramMissing(const QString& name, const QString& data_path, const QString& own_folder);
std::optional<QString> ProgramMissing(const QString& name, const QString& data_path);
// The same with a command line, split into arguments at blanks outside double quotes (quotes
// removed), as a command line of the settings is written.
bool RunProgram(const QString& commandLine, QString& message);

// A core setting as text through RgGet (2048 bytes; a number setting as its decimal text, a
// list as its first item); nothing when it is absent or does not fit.
std::optional<QString> CoreSetting(const QString& name);

// The time mark of a date expression (CURRENT, DAY<n>, yyyy/mm/dd ...): the core's ScanDate.
uint32_t ScanDateStr(const QString& text);

// The passport (KEY=value items) of a parameter or a device; empty for other object kinds.
QString GetObjectAttributes(uint32_t objid);

}  // namespace vgui
