// The text of a stored value as every list, export, report and chart file of the operator tools
// writes it: each meter reading from a thousandth to a billion, negative ones too, with either
// decimal separator, reads back to the very double that was stored, in plain notation.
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

TEST(ValueText, EveryMeteringMagnitudeReadsBackToTheStoredDouble) {
  struct Case {
    double stored;
    const char* text;  // with '.'
  } cases[] = {
      {0.001, "0.001"},
      {0.0015, "0.0015"},
      {0.125, "0.125"},
      {1, "1"},
      {4.9, "4.9"},
      {4918.78, "4918.78"},
      {100000.50, "100000.5"},
      {999999.999, "999999.999"},
      {1235115.891, "1235115.891"},
      {12345678.125, "12345678.125"},
      {99999999.99, "99999999.99"},
      {123456789.012, "123456789.012"},
      {999999999.999, "999999999.999"},
      {1e9, "1000000000"},
      {0.1 + 0.2, "0.3"},  // 15 digits: the decimal the sum stands for, not its binary noise
      {0, "0"},
      {-0.0, "0"},
      {-0.001, "-0.001"},
      {-1235115.891, "-1235115.891"},
      {-999999999.999, "-999999999.999"},
      {0.0001, "0.0001"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1e+15"},   // beyond metering magnitudes an exponent keeps the text short
      {1e-5, "1e-05"},
  };
  for (QChar separator : {QChar('.'), QChar(',')}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.text << " separator " << separator.toLatin1());
      QString expected = QString::fromLatin1(c.text);
      expected.replace(QLatin1Char('.'), separator);
      const QString text = ValueText(c.stored, separator);
      EXPECT_EQ(text.toStdString(), expected.toStdString());
      if (c.stored != 0.1 + 0.2) {
        EXPECT_EQ(ReadBack(text, separator), c.stored);
      }
      EXPECT_LE(text.size(), 22);
    }
  }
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
  const QChar before = DecimalSeparator();
  SetDecimalSeparator(QChar(','));
  EXPECT_EQ(ValueText(1235115.891), QStringLiteral("1235115,891"));
  SetDecimalSeparator(QChar('.'));
  EXPECT_EQ(ValueText(1235115.891), QStringLiteral("1235115.891"));
  SetDecimalSeparator(before);
}

}  // namespace
}  // namespace vgui
