// The exchange's parts on their own: the MIME split and join, the fixed tables, numbers and time
// texts, and the built-in documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/time_zone.h"
#include "web/soap/documents.h"
#include "web/soap/exchange_tables.h"
#include "web/soap/mime.h"

namespace {

using vsoap::soapblk;

// Builds one part as it stands in a body: delimiter line, head, blank line, data, CR LF. The head
// must bring its own closing CR LF, because the CR LF added here only forms the blank line that
// ends the head.
std::string Part(const std::string& head, const std::string& data) {
  return "--B\r\n" + head + "\r\n" + data + "\r\n";
}

// A missing header, a missing parameter and a quote that is never closed all give the default
// boundary. A quoted value runs to its closing quote, so it may hold a space and leaves out the ";
// type=text/xml" behind it.
TEST(SoapMime, BoundaryComesFromTheContentTypeOrIsTheDefault) {
  struct Case {
    const char* content_type;
    const char* boundary;
  } cases[] = {
      {nullptr, "MIME_Qorbx_boundary1234567890"},
      {"multipart/related", "MIME_Qorbx_boundary1234567890"},
      {"multipart/related; boundary=\"abc def\"; type=text/xml", "abc def"},
      {"multipart/related; boundary=plain", "plain"},
      {"multipart/related; boundary=\"unclosed", "MIME_Qorbx_boundary1234567890"},
  };
  for (const Case& c : cases) EXPECT_EQ(vsoap::BoundaryOf(c.content_type), c.boundary) << c.content_type;
}

// The delimiters stand at offsets 2 and 8 of 11 characters. Starting at 3 cuts into the first one,
// so the second is found. With the end at 10, its "B" at offset 10 lies outside the range and
// nothing matches.
TEST(SoapMime, FindBoundaryFindsTheFirstDelimiterInsideTheRange) {
  std::string text = "xx--B yy--B";
  const char* b = text.data();
  EXPECT_EQ(vsoap::FindBoundary(b, b + text.size(), "B"), b + 2);
  EXPECT_EQ(vsoap::FindBoundary(b + 3, b + text.size(), "B"), b + 8);
  EXPECT_EQ(vsoap::FindBoundary(b + 3, b + 10, "B"), nullptr);  // the match would pass the end
}

TEST(SoapMime, PartsAreSplitByBoundaryOrByTheirLength) {
  // The second part's data is 3 + 2 + 2 = 7 characters and itself looks like a delimiter line.
  // Splitting by the boundary alone would cut it there, so its Content-Length has to win.
  std::string body = "preamble\r\n" + Part("Content-Type: text/xml\r\n", "<a/>") +
                     Part("Content-Length: 7\r\nContent-ID: <x>\r\n", "--B\r\nzz") +
                     Part("Content-ID: <ans>\r\n", "") + "--B--";
  soapblk parts[vsoap::kMaxParts];
  // An ASSERT rather than an EXPECT, since the checks below read the filled parts by index.
  ASSERT_EQ(vsoap::SplitParts(body.data(), body.size(), "B", parts), 3);
  EXPECT_EQ(parts[0].data, "<a/>\r\n");  // up to the next delimiter
  // Header names are matched without regard to case, here and for the Content-ID below.
  EXPECT_STREQ(parts[0].head.Get("CONTENT-TYPE"), "text/xml");
  EXPECT_EQ(parts[1].data, "--B\r\nzz");  // by its length, even across a delimiter
  EXPECT_STREQ(parts[2].head.Get("content-id"), "<ans>");
}

// A length that is negative, not wholly digits, too large or past the body gives the same error as
// a head with no blank line. A part without a length needs a delimiter after it: in the "tail"
// case the first part is ended by the second one's delimiter, while the second has none and is
// dropped without an error, which leaves 1.
TEST(SoapMime, BrokenOrOversizedRequestsAreRefused) {
  struct Case {
    const char* what;
    std::string body;
    const char* error;  // nullptr: accepted
    int parts;
  } cases[] = {
      {"head without its end", "--B\r\nContent-Type: text/xml\r\n", "Не найден конец заголовка блока", 0},
      {"length past the body", Part("Content-Length: 100\r\n", "abc"), "Не найден конец заголовка блока", 0},
      {"negative length", Part("Content-Length: -1\r\n", "abc"), "Не найден конец заголовка блока", 0},
      {"length that is no number", Part("Content-Length: 1x\r\n", "abc"), "Не найден конец заголовка блока", 0},
      {"huge length", Part("Content-Length: 99999999999999999999999\r\n", "a"), "Не найден конец заголовка блока", 0},
      {"last part without a delimiter after it", Part("A: b\r\n", "x") + Part("A: c\r\n", "tail"), nullptr, 1},
      {"five parts", Part("A: b\r\n", "1") + Part("A: b\r\n", "2") + Part("A: b\r\n", "3") +
                         Part("A: b\r\n", "4") + Part("A: b\r\n", "5") + "--B--", nullptr, 5},
      {"six parts", Part("A: b\r\n", "1") + Part("A: b\r\n", "2") + Part("A: b\r\n", "3") +
                        Part("A: b\r\n", "4") + Part("A: b\r\n", "5") + Part("A: b\r\n", "6") + "--B--",
       "Запрос содержит больше 5 блоков", 0},
      {"no delimiter at all", "just text", nullptr, 0},
      {"delimiter without CR LF", "--Bxx", nullptr, 0},
  };
  for (const Case& c : cases) {
    // A fresh array for each case, so heads and data of an earlier body can't reach the next one.
    soapblk parts[vsoap::kMaxParts];
    if (c.error == nullptr) {
      EXPECT_EQ(vsoap::SplitParts(c.body.data(), c.body.size(), "B", parts), c.parts) << c.what;
      continue;
    }
    // The exception is caught by hand because its text is compared too. A call that returns
    // normally reaches ADD_FAILURE.
    try {
      vsoap::SplitParts(c.body.data(), c.body.size(), "B", parts);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const vsoap::Failure& e) {
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
  }
}

TEST(SoapMime, AnswerPartsAreFramedWithTheirLengths) {
  soapblk parts[2];
  parts[0].head.Add("Content-Type", "text/xml");
  parts[0].data = "<e/>";
  parts[1].head.Add("Content-ID", "<id>");
  // Content-Length is worked out from the data and written after the caller's own headers, 4 for
  // "<e/>" and 0 for the empty part. Two CR LF pairs follow the data, and with no parts only the
  // closing delimiter is left.
  std::string out = vsoap::JoinParts(parts, 2, "Q");
  EXPECT_EQ(out,
            "--Q\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<e/>\r\n\r\n"
            "--Q\r\nContent-ID: <id>\r\nContent-Length: 0\r\n\r\n\r\n\r\n--Q--");
  EXPECT_EQ(vsoap::JoinParts(parts, 0, "Q"), "--Q--");
}

// Zeros are dropped only after the decimal point, so 100.0 stays "100", and the point goes too
// when no fraction is left. Fractions too small for the written decimals vanish: 0.0000004 becomes
// "0".
TEST(SoapTables, NumbersAreWrittenWithoutTrailingZeros) {
  // 1e300 has 301 digits before the point, so the buffer must be far larger than ordinary values
  // need.
  char buffer[400];
  struct Case {
    double value;
    const char* text;
  } cases[] = {{12.5, "12.5"}, {3.0, "3"}, {0.0, "0"}, {-0.25, "-0.25"}, {1234567.0000001, "1234567"},
               {0.0000004, "0"}, {100.0, "100"}, {1e300, nullptr}};
  for (const Case& c : cases) {
    vsoap::PrintF(buffer, c.value);
    // A double holds 1e300 only approximately, so its later digits are not all zeros; just the
    // first three are compared.
    if (c.text != nullptr) EXPECT_STREQ(buffer, c.text) << c.value;
    else EXPECT_EQ(std::string(buffer).substr(0, 3), "100");
  }
}

TEST(SoapTables, TimeTextIsLocalTimeWithMilliseconds) {
  // Must be set before TimeText runs, as the expected text depends on the process's time zone. The
  // chosen moment also moves the date into the next day and month.
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  // 2026-11-01 00:30:15 in Moscow (UTC+3) is 2026-10-31 21:30:15 UTC.
  EXPECT_EQ(vsoap::TimeText(1793482215u), "20261101T00:30:15000");
}

TEST(SoapTables, MeasurementTableHoldsBothDeviceTypesInOrder) {
  const auto& rows = vsoap::ParTbl();
  // Stops the test on a wrong size, because the loop below indexes up to row 87.
  ASSERT_EQ(rows.size(), 88u);
  // Row i of type 7 and row i + 44 of type 47 describe the same measurement, so a row added to or
  // moved in one half needs the same change in the other.
  for (size_t i = 0; i < 44; ++i) {
    EXPECT_EQ(rows[i].type, 7);
    EXPECT_EQ(rows[i + 44].type, 47);
    EXPECT_EQ(rows[i].ml_id, rows[i + 44].ml_id);
    EXPECT_EQ(rows[i].kind, rows[i + 44].kind);
  }
  // The first row of a memory index is the plain register, never its day or month start.
  for (const auto& r : rows) {
    // Rows 1498 and 2097 share this index, so their order decides which one a first-match search
    // returns. The break keeps the check to that first row.
    if (r.type == 7 && r.mem_ind == 0x408087E8) {
      EXPECT_EQ(r.ml_id, 1498);
      break;
    }
  }
  struct Case {
    int ml_id, kind;
    int32_t type7, type47;
  } cases[] = {{49, 1, 0x40809268, 645000}, {2097, 3, 0x408087E8, 235000}, {2187, 4, 0x408507E8, 235250},
               {2133, 4, 0x408287E8, 235040}, {5348, 0, 0x40A41168, 645560}};
  for (const Case& c : cases) {
    int seen = 0;
    for (const auto& r : rows) {
      if (r.ml_id != c.ml_id) continue;
      EXPECT_EQ(r.kind, c.kind) << c.ml_id;
      EXPECT_EQ(r.mem_ind, r.type == 7 ? c.type7 : c.type47) << c.ml_id;
      ++seen;
    }
    // One row for each device type; a duplicate or a missing row changes the count.
    EXPECT_EQ(seen, 2) << c.ml_id;
  }
}

TEST(SoapTables, UnitsAreFoundByTheirDimensionCode) {
  EXPECT_EQ(vsoap::UnitOf(245).eu_id, 2);
  EXPECT_STREQ(vsoap::UnitOf(245).eu_code, "kWh");
  EXPECT_STREQ(vsoap::UnitOf(280).eu_code, "°C");
  EXPECT_EQ(vsoap::UnitOf(0).eu_id, 0);  // rows of code 0 are never found by it
  EXPECT_STREQ(vsoap::UnitOf(0).eu_code, "N/A");
  EXPECT_STREQ(vsoap::UnitOf(999).eu_code, "N/A");
}

// Document names are matched without regard to case, and a leading slash is accepted. The Host
// value, port included, goes into the addresses; without one the WSDL keeps its built-in path.
TEST(SoapDocuments, TheServiceAddressFollowsTheHostHeader) {
  std::string bytes;
  vsoap::DocumentKind kind;
  ASSERT_TRUE(vsoap::MakeDocument("wsdl", "example.test:8080", &bytes, &kind));
  EXPECT_EQ(kind, vsoap::DocumentKind::kWsdl);
  EXPECT_NE(bytes.find("location=\"http://example.test:8080/soap/IST_ExchWebService\""), std::string::npos) << bytes;
  ASSERT_TRUE(vsoap::MakeDocument("/ist_exchwebservice", nullptr, &bytes, &kind));
  EXPECT_NE(bytes.find("/STWS/ST_ExchangeWS.dll/soap/IST_ExchWebService"), std::string::npos);
  ASSERT_TRUE(vsoap::MakeDocument("Disco", "h:1", &bytes, &kind));
  EXPECT_EQ(kind, vsoap::DocumentKind::kDisco);
  EXPECT_NE(bytes.find("ref=\"http://h:1/wsdl/IST_ExchWebService\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("docRef=\"http://h:1/IST_ExchWebService\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("address=\"http://h:1/IST_ExchWebService\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("xmlns:q1=\"http://h:1/IST_ExchWebService/\""), std::string::npos) << bytes;
  // Shows that every placeholder was replaced, not just the four looked for above.
  EXPECT_EQ(bytes.find("localhost:5081"), std::string::npos) << bytes;
  // Without a Host header the placeholders stay; a Host value with markup is no URL for them.
  ASSERT_TRUE(vsoap::MakeDocument("DISCO", nullptr, &bytes, &kind));
  EXPECT_NE(bytes.find("docRef=\"http://localhost:5081/IST_ExchWebService\""), std::string::npos) << bytes;
  ASSERT_TRUE(vsoap::MakeDocument("DISCO", "a\"><x", &bytes, &kind));
  EXPECT_NE(bytes.find("docRef=\"http://localhost:5081/IST_ExchWebService\""), std::string::npos) << bytes;
  // A Host value with markup stays an attribute value.
  ASSERT_TRUE(vsoap::MakeDocument("WSDL", "a\"><x y=\"", &bytes, &kind));
  // Unescaped, the first quote in the Host value would end the location attribute and the rest
  // would be read as markup.
  EXPECT_NE(bytes.find("http://a&quot;&gt;&lt;x y=&quot;/soap"), std::string::npos) << bytes;
  ASSERT_TRUE(vsoap::MakeDocument("favicon.ico", nullptr, &bytes, &kind));
  EXPECT_EQ(kind, vsoap::DocumentKind::kBinary);
  // The length is given explicitly because a string built from the bare literal would end at its
  // first zero byte and be empty.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\1\0", 4));
  // An unknown name and a null name are both reported by the return value, without an exception.
  EXPECT_FALSE(vsoap::MakeDocument("other", nullptr, &bytes, &kind));
  EXPECT_FALSE(vsoap::MakeDocument(nullptr, nullptr, &bytes, &kind));
}

}  // namespace
