// The printed list of a VolmoraXML data document (data > select > device > par > p), grouped by
// device and parameter: one line per device ("dev"), per parameter ("var") and per value ("tm"
// and "val"), as the report's three nested datasets walk the document. The same rows give the
// printed pages and the text, CSV and HTML exports.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace volmoraxml {

struct ReportRow {
  enum class Band { kDevice, kParameter, kValue };
  Band band;
  QString text;   // kDevice: dev; kParameter: var
  QString time;   // kValue: tm
  QString value;  // kValue: val
};

struct XmlReport {
  QString error;  // why nothing can be printed (the file, a missing "select", a time text)
  std::vector<ReportRow> rows;
};

// Reads the data file's rows (the document is bounded as every job document is).
XmlReport ReadXmlReport(const QString& file);

// The variables of the report.
QString DeviceText(const QString& serial, const QString& name);
QString ParameterText(const QString& name, const QString& unit, const QString& period);
// A time text "YYYYMMDD[Thh[mm[ss]]]" read by character positions (missing parts: the first
// month and day, hour 0), taken as UTC and shown in local time as "dd.MM.yyyy hh:mm:ss"; empty
// with `error` set when a field is no number or the date does not exist.
QString TimeText(const QString& t, QString* error);

// The exports: text lines with the bands' columns, CSV (one column per memo), an HTML page.
QStringList ReportTextLines(const XmlReport& report);
QString ReportCsv(const XmlReport& report);
QString ReportHtml(const XmlReport& report, const QString& title);
// The body of the printed pages (HTML laid out by the print module).
QString ReportPageBody(const XmlReport& report);

// The footer of each printed page.
inline constexpr const char* kPageFooter = "Стр %1 из %2";

}  // namespace volmoraxml
