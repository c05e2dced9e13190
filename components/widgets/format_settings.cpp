// The program-wide number format (see format_settings.h).
#include "components/widgets/format_settings.h"

#include <QLocale>
#include <cmath>

#include "common/base/value_text.h"

namespace vgui {

namespace {

// Turns numbers into text and back around one decimal separator shared by the whole program, a
// static set from the system locale on first use and replaced by SetDecimalSeparator. FormatFloat
// puts it in and ParseFloat expects it, so text written before a change of separator may not parse
// after it. ValueText can also be given a separator of its own.
QChar& Separator() {
  static QChar separator = QLocale::system().decimalPoint().isEmpty() ? QChar('.') : QLocale::system().decimalPoint().at(0);
  return separator;
}

QString GeneralText(double value, int digits, QChar separator) {
  QString text = QString::number(value, 'g', digits);
  if (separator != QChar('.')) text.replace(QChar('.'), separator);
  return text;
}

}  // namespace

QChar DecimalSeparator() { return Separator(); }

void SetDecimalSeparator(QChar separator) { Separator() = separator; }

QString FormatFloat(double value, int digits) { return GeneralText(value, digits, Separator()); }

QString ValueText(double value, QChar separator) {
  return QString::fromStdString(vcommon::ValueText(value, QString(separator).toStdString()));
}

QString ValueText(double value) { return ValueText(value, Separator()); }

std::optional<double> ParseFloat(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  // With a comma set, "1,5" becomes "1.5" for the C locale below, while "1.5" is refused.
  if (Separator() != QChar('.')) {
    if (t.contains(QChar('.'))) return std::nullopt;  // only the program's separator is a decimal point
    t.replace(Separator(), QChar('.'));
  }
  // Digits, sign, point and exponent only: no "inf", "nan" or group separators.
  for (QChar c : t) {
    if (!c.isDigit() && c != QChar('.') && c != QChar('+') && c != QChar('-') && c != QChar('e') && c != QChar('E')) {
      return std::nullopt;
    }
  }
  bool ok = false;
  double v = QLocale::c().toDouble(t, &ok);
  // An overflow such as "1e999" ends here as no number.
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace vgui
