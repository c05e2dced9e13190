// The streaming writer's short ways: the number text of a value and an element written in one
// step give the same bytes as the general ways.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/core/xmljob/xml_stream.h"

namespace {

std::string General(double v) {
  char text[XmlStream::kDoubleTextSize];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  return std::string(text, end);
}

std::string Ours(double v) {
  char text[XmlStream::kDoubleTextSize];
  return std::string(text, XmlStream::DoubleText(v, text));
}

TEST(XmlStreamNumbers, TheShortWayWritesWhatTheGeneralConversionWrites) {
  std::vector<double> values = {0.0, -0.0, 1, -1, 0.25, -2.25, 0.1, 0.2, 0.1 + 0.2, 0.3, 1.5, 1e10, 123.456,
                                1e-5, 1.2345678e-9, 5e-324, 1e-300, 0.000123, 9.95, 99.5, 999999.9999,
                                1e14 + 0.5, 999999999999999.9, 1e15, 1e15 + 1, 9007199254740991.0,
                                9007199254740993.0, 1e22, 1.7976931348623157e308, 3.14159265358979,
                                2.5e-7, 0.5e-9, 4503599627370495.5, 1234567.0625};
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    // Decimals of a few places, as meters give them, and arbitrary bit patterns.
    auto whole = static_cast<int64_t>(random() % 2000000000) - 1000000000;
    values.push_back(static_cast<double>(whole) / std::pow(10.0, static_cast<int>(random() % 10)));
    values.push_back(static_cast<double>(random() % 100000) * 0.25);
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  for (double v : values) ASSERT_EQ(Ours(v), General(v)) << "bits of " << General(v);
}

// What the writer gives for a document of one element with one child written either way.
std::string Written(bool leaf, size_t indent, bool top, const std::vector<XmlStream::Attribute>& attributes) {
  std::string out;
  {
    XmlStream xml([&](const char* b, size_t n) { out.append(b, n); return true; }, indent);
    if (!top) xml.Open("par");
    if (leaf) {
      xml.Leaf("p", attributes);
    } else {
      xml.Open("p");
      for (const auto& a : attributes) xml.Attr(a.first, a.second);
      xml.Close();
    }
    if (!top) xml.Close();
    xml.Flush();
  }
  return out;
}

TEST(XmlStreamLeaf, WritesTheBytesOfOpenAttrAndClose) {
  const std::vector<std::vector<XmlStream::Attribute>> cases = {
      {},
      {{"t", "20240101T0030"}, {"v", "0.25"}, {"a", "O"}},
      {{"t", "20240101"}, {"v", "-1"}},
      {{"name", "a \"quoted\" <name> & more"}},   // escaped the general way
      {{"name", "tab\there"}, {"v", "1"}},
      {{"name", "\xD0\x9F\xD1\x80\xD0\xB8"}},     // UTF-8
      {{"name", "\xCF\xF0\xE8"}},                 // CP1251
  };
  for (size_t indent : {0, 2}) {
    for (bool top : {false, true}) {
      for (const auto& attributes : cases) {
        EXPECT_EQ(Written(true, indent, top, attributes), Written(false, indent, top, attributes))
            << "indent " << indent << (top ? " at the top" : "");
      }
    }
  }
}

}  // namespace
