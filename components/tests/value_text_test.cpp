// The text of a stored value as every list, export, report and chart file of the operator tools
// writes it (the common value text with a Qt separator): each meter reading from a thousandth to
// a billion, negative ones too, with either decimal separator, reads back to the very double that
// was stored, in plain notation.
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <limits>

#include "components/widgets/format_settings.h"

namespace vgui {
namespace {

// The double a text holds, whatever its decimal separator.
double ReadBack(QString text, QChar separator) {
  if (separator != QLatin1Char('.')) text.replace(separator, QLatin1Char('.'));
  bool ok = false;
  const double v = QLocale::c().toDouble(text, &ok);
  EXPECT_TRUE(ok) << text.toStdString();
  return v;
}

TEST(ValueText, NoExponentAndNoLostDigitFromAThousandthToABillion) {
  // Readings with three decimals over the whole range, as meters hand them over.
  for (double magnitude = 0.001; magnitude <= 1e9; magnitude *= 10) {
    for (double mantissa : {1.0, 1.234, 4.99, 9.876}) {
      for (double sign : {1.0, -1.0}) {
        const double stored = sign * std::round(mantissa * magnitude * 1000) / 1000;
        if (stored == 0) continue;
        for (QChar separator : {QChar('.'), QChar(',')}) {
          const QString text = ValueText(stored, separator);
          SCOPED_TRACE(text.toStdString());
          EXPECT_FALSE(text.contains(QLatin1Char('e')));
          EXPECT_EQ(ReadBack(text, separator), stored);
          EXPECT_FALSE(text.contains(separator == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.')));
        }
      }
    }
  }
}

TEST(ValueText, NoValueIsAnEmptyTextAndTheProgramSeparatorIsTheDefault) {
  EXPECT_TRUE(ValueText(std::numeric_limits<double>::quiet_NaN(), QChar('.')).isEmpty());
  EXPECT_EQ(ValueText(-2.5e-6, QChar(',')), QStringLiteral("-0,0000025"));
  EXPECT_EQ(ValueText(0.5, QChar(0x066B)), QStringLiteral("0\u066B5")) << "a separator beyond Latin-1";
  const QChar before = DecimalSeparator();
  SetDecimalSeparator(QChar(','));
  EXPECT_EQ(ValueText(1235115.891), QStringLiteral("1235115,891"));
  SetDecimalSeparator(QChar('.'));
  EXPECT_EQ(ValueText(1235115.891), QStringLiteral("1235115.891"));
  SetDecimalSeparator(before);
}

}  // namespace
}  // namespace vgui
