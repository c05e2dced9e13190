// The printed list of a data document (see xml_report.h).
#include "tools/VolmoraXML/xml_report.h"

#include <cstring>

#include <QDate>
#include <QDateTime>

#include "common/time/timemod.h"
#include "components/jobdoc/job_document.h"
#include "components/jobdoc/xml_helpers.h"
#include "platform/core/volmora.h"

namespace volmoraxml {
namespace {

// The memos' places on the page (the report's screen units) and in the text export (columns of
// ten units).
constexpr int kDeviceLeft = 36, kParameterLeft = 140, kTimeLeft = 140, kValueLeft = 380;
// Rounds to the nearest ten units: 36 gives column 4, 140 gives 14 and 380 gives 38.
constexpr int Column(int left) { return (left + 5) / 10; }

// Text and comment nodes are refused by type before their name is compared; the comparison is
// exact, including case.
bool Named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The attribute's text; empty when it is missing.
QString AttrText(xmlNodePtr element, const char* name) {
  // xmlGetProp returns a copy that the caller must free, so the text is converted before xmlFree.
  xmlChar* v = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
  QString text = v != nullptr ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
  xmlFree(v);
  return text;
}

// The children of `parent` named `name`, in document order (a dataset's First and Next).
template <class Body>
void EachChild(xmlNodePtr parent, const char* name, Body body) {
  // Looks at direct children only. The body returns false to end the walk, which is how an error
  // found deep in the document stops the outer walks.
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (Named(child, name) && !body(child)) return;
  }
}

// A field is quoted only if it holds a semicolon, a quote or a line break: a;"b" becomes
// "a;""b""", and plain text passes unchanged.
QString CsvField(const QString& text) {
  if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))) return text;
  QString quoted = text;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A negative count gives no blanks, so callers may pass a column minus a length that is already
// past it.
QString Spaces(int n) { return QString(n > 0 ? n : 0, QLatin1Char(' ')); }

}  // namespace

QString DeviceText(const QString& serial, const QString& name) {
  // Both texts go in with one arg call, so a "%2" inside the serial number is not taken for a
  // placeholder.
  return QStringLiteral("Устройство  [%1] %2").arg(serial, name);
}

// The unit and the period bring their own two leading blanks, so leaving one out leaves no gap.
QString ParameterText(const QString& name, const QString& unit, const QString& period) {
  QString text = name;
  if (!unit.isEmpty()) text += QStringLiteral("  [%1]").arg(unit);
  if (!period.isEmpty()) text += QStringLiteral("  (%1)").arg(period);
  return text;
}

// Reads the fields in order up to the first that fails, then counts seconds since 1970 to convert
// to local time. The ninth character, the "T", is never looked at.
QString TimeText(const QString& t, QString* error) {
  // A field at characters [first, first + length) (counted from 1) when the text is long enough.
  auto field = [&](int first, int length, int fallback, bool* ok) -> int {
    // A field the text does not fully hold takes its fallback: "20150326T103" has 12 characters
    // and the minute needs 13, so the minute is 0. The year has no fallback; an empty text
    // therefore fails as no number.
    if (t.size() < first + length - 1 && first > 1) return fallback;
    QString part = t.mid(first - 1, length);
    int value = part.toInt(ok);
    if (!*ok) *error = QStringLiteral("Время t=\"%1\": '%2' не число").arg(t, part);
    return value;
  };
  bool ok = true;
  const int year = field(1, 4, 0, &ok);
  // Once a field has failed the others are not read, so the error keeps naming the first bad one.
  const int month = ok ? field(5, 2, 1, &ok) : 0;
  const int day = ok ? field(7, 2, 1, &ok) : 0;
  const int hour = ok ? field(10, 2, 0, &ok) : 0;
  const int minute = ok ? field(12, 2, 0, &ok) : 0;
  const int second = ok ? field(14, 2, 0, &ok) : 0;
  if (!ok) return {};
  const QDate date(year, month, day);
  // 26.03.2015 is day 16520 after 01.01.1970, so its midnight is 16520 * 86400 = 1427328000. A
  // date that does not exist gives -1, which the next check refuses together with dates before
  // 1970.
  const qint64 mark = date.isValid() ? QDate(1970, 1, 1).daysTo(date) * 86400 + hour * 3600 + minute * 60 + second : -1;
  // The upper limit keeps the cast to 32 bits below from wrapping; it refuses times after early
  // February 2106.
  if (mark < 0 || mark > 0xFFFFFFFFLL) {
    *error = QStringLiteral("Время t=\"%1\": такой даты нет").arg(t);
    return {};
  }
  vcommon::SYSTEMTIME st{};
  Second2SystemTime(static_cast<uint32_t>(mark), &st);
  // The fields are local time by now; QDateTime only formats them.
  return QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond))
      .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// Three nested walks add the rows in document order, so a value belongs to the nearest parameter
// row above it and that to the nearest device row. The later functions rely on this order, since
// rows carry no link to each other. The nodes belong to doc, which has to live until the walks
// end.
XmlReport ReadXmlReport(const QString& file) {
  XmlReport report;
  vjobdoc::JobDocument doc;
  if (!doc.Read(file, &report.error)) return report;
  xmlNodePtr select = vjobdoc::FindNodeByName(doc.root(), "select");
  if (select == nullptr) {
    report.error = QStringLiteral("В файле %1 нет элемента select").arg(file);
    return report;
  }
  EachChild(select, "device", [&](xmlNodePtr device) {
    report.rows.push_back({ReportRow::Band::kDevice, DeviceText(AttrText(device, "serialnumb"), AttrText(device, "name")), {}, {}});
    EachChild(device, "par", [&](xmlNodePtr par) {
      report.rows.push_back({ReportRow::Band::kParameter,
                             ParameterText(AttrText(par, "name"), AttrText(par, "unit"), AttrText(par, "period")), {}, {}});
      EachChild(par, "p", [&](xmlNodePtr p) {
        QString time = TimeText(AttrText(p, "t"), &report.error);
        // A non-empty error is the stop signal: it ends this walk here, and the two outer walks
        // test the same text after each inner one.
        if (!report.error.isEmpty()) return false;
        report.rows.push_back({ReportRow::Band::kValue, {}, time, AttrText(p, "v")});
        return true;
      });
      return report.error.isEmpty();
    });
    return report.error.isEmpty();
  });
  // All or nothing: rows collected before a bad time are dropped, so no partial list can be
  // printed.
  if (!report.error.isEmpty()) report.rows.clear();
  return report;
}

QStringList ReportTextLines(const XmlReport& report) {
  QStringList lines;
  for (const ReportRow& r : report.rows) {
    switch (r.band) {
      case ReportRow::Band::kDevice:
        lines << Spaces(Column(kDeviceLeft)) + r.text;
        break;
      case ReportRow::Band::kParameter:
        lines << Spaces(Column(kParameterLeft)) + r.text;
        break;
      case ReportRow::Band::kValue: {
        QString line = Spaces(Column(kTimeLeft)) + r.time;
        // 14 blanks and the 19 characters of the time make 33, so 5 more reach column 38. Should a
        // longer time pass that column, the next line still keeps one blank before the value.
        line += Spaces(Column(kValueLeft) - line.size());
        if (!line.endsWith(QLatin1Char(' '))) line += QLatin1Char(' ');
        lines << line + r.value;
        break;
      }
    }
  }
  return lines;
}

QString ReportCsv(const XmlReport& report) {
  QString csv;
  for (const ReportRow& r : report.rows) {
    // Each row has all four fields, device, parameter, time and value, and fills only its own, so
    // every row has the same three separators.
    QStringList fields(4);
    if (r.band == ReportRow::Band::kDevice) fields[0] = r.text;
    if (r.band == ReportRow::Band::kParameter) fields[1] = r.text;
    if (r.band == ReportRow::Band::kValue) {
      fields[2] = r.time;
      fields[3] = r.value;
    }
    // Quoting comes before joining; afterwards the separators could not be told from semicolons
    // inside a field.
    for (QString& f : fields) f = CsvField(f);
    csv += fields.join(QLatin1Char(';')) + QStringLiteral("\r\n");
  }
  return csv;
}

// Devices and parameters become paragraphs, and each unbroken run of values one table. The flag
// in_values says whether a table is open, so it is closed before the next heading and opened only
// before the first value of a run.
QString ReportPageBody(const XmlReport& report) {
  const QString para =
      QStringLiteral("<p style=\"margin-left:%1px; margin-top:0px; margin-bottom:22px; font-family:'Arial'; font-size:10pt\">%2</p>\n");
  QString html;
  bool in_values = false;
  for (const ReportRow& r : report.rows) {
    const bool value = r.band == ReportRow::Band::kValue;
    if (in_values && !value) html += QStringLiteral("</table>\n");
    if (!in_values && value) {
      html += QStringLiteral("<table style=\"margin-left:%1px; margin-bottom:20px\" cellspacing=\"0\" cellpadding=\"1\">\n")
                  .arg(kTimeLeft);
    }
    in_values = value;
    switch (r.band) {
      case ReportRow::Band::kDevice:
        html += para.arg(kDeviceLeft).arg(r.text.toHtmlEscaped());
        break;
      case ReportRow::Band::kParameter:
        html += para.arg(kParameterLeft).arg(r.text.toHtmlEscaped());
        break;
      case ReportRow::Band::kValue:
        // The number is filled in first, then both texts in one call, so a "%3" inside a text
        // stays as it is. The time cell is 380 - 140 = 240 wide, which puts the values at their
        // left edge of 380.
        html += QStringLiteral("<tr><td width=\"%1\" style=\"font-family:'Courier New'; font-size:10pt\">%2</td>"
                               "<td width=\"96\" style=\"font-family:'Courier New'; font-size:10pt\">%3</td></tr>\n")
                    .arg(kValueLeft - kTimeLeft)
                    .arg(r.time.toHtmlEscaped(), r.value.toHtmlEscaped());
        break;
    }
  }
  // A list that ends with a value has no heading after it to close its table.
  if (in_values) html += QStringLiteral("</table>\n");
  return html;
}

QString ReportHtml(const XmlReport& report, const QString& title) {
  // Only the title is escaped here: the body is finished markup whose texts are escaped already,
  // and escaping it again would show the tags.
  return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head><body>\n%2</body></html>\n")
      .arg(title.toHtmlEscaped(), ReportPageBody(report));
}

}  // namespace volmoraxml
