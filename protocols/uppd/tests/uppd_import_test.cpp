// From standard data to the data document: periods, attributes, parameter indexes, the
// document of each partition kind, and partitions that are not supported or do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/memory/mem.h"
#include "protocols/uppd/tests/uppd_wire.h"
#include "protocols/uppd/uppd_server.h"
#include "protocols/uppd/uppd_stddata.h"
#include "tests/support/time_zone.h"

namespace {

using namespace uppdtest;
using namespace vcommon;
using namespace vuppd;

// Codes 1 to 7 give a length in seconds, while 8 to 11 give the small numbers 1 to 4 for day,
// month, quarter and year, which have no fixed length or are handled by calendar. Other codes give
// 0.
TEST(UppdImport, PeriodsOfFractCodes) {
  struct Case {
    uint32_t fract;
    int period;
    const char* name;
  } cases[] = {{1, 60, "1мин"},   {2, 180, "3мин"},   {3, 300, "5мин"},     {4, 600, "10мин"},
               {5, 900, "15мин"}, {6, 1800, "30мин"}, {7, 3600, "60мин"},   {8, 1, "сутки"},
               {9, 2, "месяц"},  {10, 3, "квартал"}, {11, 4, "год"},       {0, 0, ""},
               {12, 0, ""},       {0xFFFFFFFF, 0, ""}};
  for (const Case& c : cases) {
    // Filled beforehand to show that an unknown code also clears the name. The longest name,
    // квартал, takes 14 bytes in UTF-8 and the closing zero.
    char name[16] = "junk";
    EXPECT_EQ(Fract2Period(c.fract, name), c.period) << c.fract;
    EXPECT_STREQ(name, c.name) << c.fract;
  }
}

TEST(UppdImport, AttributesOfQualities) {
  struct Case {
    // An int, because a uint8_t would be printed as a character when a case fails.
    int quality;
    int32_t attr;
  } cases[] = {{100, 0}, {101, 8}, {50, 16}, {99, 16}, {200, 16}, {255, 16}, {0, 16},
               {102, 0}, {104, 2 + 1}, {106, 2}, {120, 1 + 4 + 2}, {129, 8 + 1}, {199, 8}};
  // In the table, qualities below 100 and from 200 on give 16 alone; between them attributes add
  // up, as 104 gives 2 + 1 = 3.
  for (const Case& c : cases) EXPECT_EQ(Qualit2Attr(static_cast<uint8_t>(c.quality)), c.attr) << c.quality;
}

TEST(UppdImport, ParameterIndexes) {
  // The fields are kind << 29, channel << 9, fract << 5 and zone: 12 * 512 + 6 * 32 = 6144 + 192 =
  // 6336, with kind 0 for a load profile.
  EXPECT_EQ(MakeMemInd(DTYPE_LP, 12, 6, 0), 6336u);
  EXPECT_EQ(MakeMemInd(DTYPE_METTVAL, 11, 0, 1), 0x40000000u | 11u << 9 | 1u);
  EXPECT_EQ(MakeMemInd(DTYPE_ENERGY, 5, 8, 2), 0x20000000u | 5u << 9 | 8u << 5 | 2u);
  // Each field keeps to its bits.
  EXPECT_EQ(MakeMemInd(DTYPE_LP, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0x1FFFFFFFu);
  // Two bits of the kind are kept: 6 is binary 110, which leaves 10, and 2 << 29 is 0x40000000.
  // Bit 31 stays clear.
  EXPECT_EQ(MakeMemInd(6, 0, 0, 0), 0x40000000u);
}

// Builds a partition with a body of zeros. Meter readings have no fract field. The result is
// padded to a multiple of 4, and the outer % 4 adds nothing when it already is one: one channel
// with two load profile values takes 20 + 4 + 18 = 42 bytes, padded to 44.
std::string Part(uint32_t kind, uint32_t chans, uint32_t count, uint32_t fract, size_t body, uint32_t first_channel = 1) {
  std::string p = BE32(kind) + BE32(chans) + BE32(count) + BE32(1704067200);
  if (kind != DTYPE_METTVAL) p += BE32(fract);
  for (uint32_t c = 0; c < chans; ++c) p += BE32(first_channel + c);
  p += std::string(body, '\0');
  return p + std::string((4 - p.size() % 4) % 4, '\0');
}

// The head before the partitions takes 24 bytes, so the first partition starts at 24 and a second
// one after 44 bytes at 68.
std::string Data(const std::string& parts, uint32_t count) {
  return std::string(8, '\0') + BE32(1) + BE32(2) + BE32(77) + BE32(count) + parts;
}

struct Doc {
  int64_t values;
  std::string text;
};

// The text is copied before MemFree releases it; m.data may still be null when no document was
// written.
Doc Document(const std::string& data) {
  mem m;
  MemInit(&m);
  int64_t n = StdDataDocument(reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size()), &m);
  Doc d{n, m.data != nullptr ? std::string(m.data, m.length) : std::string()};
  MemFree(&m);
  return d;
}

TEST(UppdImport, PartitionsThatAreNotSupportedOrDoNotFitEndTheReading) {
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  // A value takes 9 bytes, a double of 8 and a quality of 1.
  std::string good = Part(DTYPE_LP, 1, 2, 6, 2 * 9);  // two values of channel 1
  // Reading stops at the first bad partition but keeps the values before it: good, unsupported,
  // good gives 2 and not 4. The bodies for 101 channels and 165 zones have their full size, so the
  // limit stops them and not a lack of bytes. In the overflow case 100 * 0x7FFFFFFF * 9 is about
  // 1.9e12, far beyond 32 bits; a size that wrapped could seem to fit.
  struct Case {
    const char* what;
    std::string data;
    int64_t values;
    const char* problem;
  } cases[] = {
      {"all good", Data(good + good, 2), 4, nullptr},
      {"unsupported kind", Data(good + Part(6, 1, 1, 0, 9) + good, 3), 2, "STRUCTURE TYPE 6 NOT SUPPORTED"},
      {"cut short", Data(good + good.substr(0, good.size() - 4), 2), 2, "PARTITION OF 44 BYTES, 40 LEFT"},
      {"more partitions than sent", Data(good, 3), 2, "PARTITION AT 68 BEYOND THE MESSAGE"},
      {"101 channels", Data(good + Part(DTYPE_METTVAL, 101, 1, 0, 4 + 101 * 9), 2), 2,
       "101 CHANNELS IN A PARTITION, AT MOST 100"},
      {"165 zones", Data(good + Part(DTYPE_ENERGY, 1, 165, 8, 168 + 165 * 9), 2), 2,
       "165 ZONES IN A PARTITION, AT MOST 164"},
      {"counts that overflow", Data(good + Part(DTYPE_LP, 100, 0x7FFFFFFF, 6, 0), 2), 2, "BYTES, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d = Document(c.data);
    EXPECT_EQ(d.values, c.values);
    // The device is named even when a partition fails, since it comes from the head.
    EXPECT_NE(d.text.find("serialnumb=\"UPPD_77\""), std::string::npos) << d.text;
    if (c.problem != nullptr) {
      EXPECT_NE(d.text.find(c.problem), std::string::npos) << d.text;
    } else {
      EXPECT_EQ(d.text.find("<err"), std::string::npos) << d.text;
    }
  }
  EXPECT_EQ(Document(std::string(23, '\0')).values, -1);  // not even a head
}

TEST(UppdImport, TheDocumentOfALoadProfile) {
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  // Built by hand because Part fills its body with zeros. The time is 1000 s past midnight UTC:
  // the partition text shows it as 03:16:40 Moscow time, while the values are marked on the half
  // hour.
  std::string p = BE32(DTYPE_LP) + BE32(1) + BE32(2) + BE32(1704067200 + 1000) + BE32(6) + BE32(12);
  for (double v : {1.5, 2.5}) {
    unsigned char b[8];
    // Reverses the eight bytes, since doubles travel with the high byte first.
    swap(&v, b, 8);
    p.append(reinterpret_cast<char*>(b), 8);
  }
  // The qualities follow after all the values: 0x64 = 100 gives no attribute, 0x65 = 101 gives 8,
  // seen as ?+8 below. Two zeros pad 42 bytes to 44.
  p += std::string("\x64\x65\0\0", 4);
  Doc d = Document(Data(p, 1));
  EXPECT_EQ(d.values, 2);
  for (const char* part : {"<par memind=\"6336\" period=\"1800\" unit=\"kW*h\" name=\"Точка учета 12 ГН 30мин\">",
                           "<p t=\"20240101\" v=\"1.5\" a=\"?\"/>", "<p t=\"20240101T0030\" v=\"2.5\" a=\"?+8\"/>",
                           "data_id=1 group_id=2 obj_id=77 part_cnt=1",
                           "chan_cnt=1 int_cnt=2 ts='2024/01/01 03:16:40' fract=6"}) {
    EXPECT_NE(d.text.find(part), std::string::npos) << part << "\n" << d.text;
  }
}

}  // namespace
