// The text of a stored value: the awkward values meters and sums hand over, and doubles of every
// magnitude against printf's own rounding to 15 significant digits.
#include "common/base/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

using namespace vcommon;

namespace {

TEST(ValueText, AwkwardValues) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.000123456789, "0.000123456789"},
      {-1e-7, "-0.0000001"},
      {1e-7, "0.0000001"},
      {-2.5e-6, "-0.0000025"},
      {1e-5, "0.00001"},
      {12345678901.2345, "12345678901.2345"},
      {98765432.1234, "98765432.1234"},
      {999999999, "999999999"},
      {1235115.891, "1235115.891"},
      {123456.789012, "123456.789012"},
      {1.2e10, "12000000000"},
      {1.2e20, "120000000000000000000"},
      {0.1 + 0.2, "0.3"},  // the decimal the sum stands for, not its binary noise
      {100000.5, "100000.5"},
      {2.5, "2.5"},
      {3, "3"},
      {-3, "-3"},
      {0, "0"},
      {-0.0, "0"},
      {999999999999999.9, "1000000000000000"},  // rounds up into a 16th digit
      {0.1234567890123456, "0.123456789012346"},
      {-1234.5678, "-1234.5678"},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueText(c.value), c.text) << c.text;
  }
  EXPECT_EQ(ValueText(1235115.891, ","), "1235115,891");
  EXPECT_EQ(ValueText(-2.5e-6, ","), "-0,0000025");
  EXPECT_EQ(ValueText(12, ","), "12");
  EXPECT_EQ(ValueText(0.5, "\xd9\xab"), "0\xd9\xab" "5") << "a separator of several bytes";
  EXPECT_EQ(ValueText(1e-300), "0." + std::string(299, '0') + "1");
  EXPECT_EQ(ValueText(1e300), "1" + std::string(300, '0'));
}

// Doubles of every magnitude from 1e-30 to 1e30: the text is plain, has no zero it does not
// need, and is the very number printf's "%.15g" rounds to.
TEST(ValueText, FifteenDigitsOfEveryMagnitudeWithoutAnExponent) {
  std::mt19937_64 random(20240305);
  std::uniform_real_distribution<double> mantissa(1, 10);
  for (int exponent = -30; exponent <= 30; ++exponent) {
    for (int i = 0; i < 200; ++i) {
      double v = mantissa(random) * std::pow(10.0, exponent);
      if (i % 2 == 1) v = -v;
      if (i % 3 == 0) v = std::round(v * 1000) / 1000;  // three decimals, as meters give them
      if (v == 0) continue;
      const std::string text = ValueText(v);
      SCOPED_TRACE(text);
      char rounded[40];
      std::snprintf(rounded, sizeof rounded, "%.15g", v);
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(rounded, nullptr)) << rounded;
      EXPECT_EQ(text.find_first_not_of("-0123456789."), std::string::npos);
      if (text.find('.') != std::string::npos) {
        EXPECT_NE(text.back(), '0');
      }
      EXPECT_NE(text.back(), '.');
      // No more than 15 significant digits.
      const size_t first = text.find_first_of("123456789");
      std::string digits;
      for (char c : text.substr(first)) {
        if (c != '.') digits += c;
      }
      if (text.find('.') == std::string::npos) digits.erase(digits.find_last_not_of('0') + 1);
      EXPECT_LE(digits.size(), 15u);
    }
  }
}

}  // namespace
