// The settings file read on its own: defaults, the low 8 bits of small numbers, texts cut to
// their fields, a channel named twice, and an ekv without koef.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/ain/ain.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

std::string Read(const std::string& body, vain::Meters* meters, std::string* link) {
  TempHome home;
  std::string path = home.File("abbsim.xml");
  WriteFile(path, "<volmoraxml><profile><abbsim" + body + "</abbsim></profile></volmoraxml>");
  try {
    vain::ReadSettings(path, link, meters);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(AinSettingsFile, MetersAreReadWithTheirDefaultsAndLimits) {
  vain::Meters meters;
  std::string link;
  std::string error = Read(
      ">"
      "<meter serial=\"42\"/>"
      "<other/>"
      "<meter serial=\"7\" devnum=\"261\" period=\"15\" uke=\"0.25\" query=\"6\" oid=\"9\""
      " user=\"0123456789012345678901234567890123456789\" place=\"ПодстанцияНомерОдин\">"
      "<lp n=\"2\" oid=\"11\" flg=\"1\" koef=\"3\"/>"
      "<lp n=\"2\" flg=\"2\"/>"
      "<blk n=\"4\" oid1=\"21\" oid4=\"24\" cf=\"257\"/>"
      "<ekv oid1=\"31\" oid3=\"33\"/>"
      "</meter>",
      &meters, &link);
  ASSERT_EQ(error, "");
  EXPECT_EQ(link, "MOXSIM:967/TCP:951/SOCKET:*");
  ASSERT_EQ(meters.size(), 2u);
  const vain::ddef& a = *meters[0];
  EXPECT_EQ(a.serial, 42);
  EXPECT_EQ(a.devnum, 1);
  EXPECT_EQ(a.period, 30);
  EXPECT_DOUBLE_EQ(a.uke, 0.1);
  EXPECT_EQ(a.query, 1);
  EXPECT_STREQ(a.user, "VolmoraHost");
  EXPECT_STREQ(a.place, "");
  const vain::ddef& b = *meters[1];
  EXPECT_EQ(b.devnum, 5);  // the low 8 bits
  EXPECT_EQ(b.period, 15);
  EXPECT_DOUBLE_EQ(b.uke, 0.25);
  EXPECT_EQ(b.query, 6);
  EXPECT_EQ(b.own.oid, 9u);
  EXPECT_STREQ(b.user, "0123456789012345678901234567890");  // 31 characters
  // Cyrillic letters take two bytes: a cut never splits one.
  EXPECT_EQ(std::strlen(b.place), 30u);
  EXPECT_EQ(std::string(b.place), std::string("ПодстанцияНомерОдин").substr(0, 30));
  // Named twice: flg and koef start again, the oid stays.
  EXPECT_EQ(b.lp[1].ref.oid, 11u);
  EXPECT_EQ(b.lp[1].flg, 2);
  EXPECT_DOUBLE_EQ(b.lp[1].koef, 1.0);
  EXPECT_EQ(b.blk[3].ref[0].oid, 21u);
  EXPECT_EQ(b.blk[3].ref[1].oid, 0u);
  EXPECT_EQ(b.blk[3].ref[3].oid, 24u);
  EXPECT_EQ(b.blk[3].cf, 1);
  EXPECT_DOUBLE_EQ(b.blk[3].koef, 1.0);
  EXPECT_EQ(b.ekv.ref[0].oid, 31u);
  EXPECT_EQ(b.ekv.ref[2].oid, 33u);
  EXPECT_DOUBLE_EQ(b.ekv.koef, 0.0);
}

TEST(AinSettingsFile, AnErrorKeepsNoMeterAndTheLinkIsTaken) {
  vain::Meters meters;
  std::string link;
  // A document that does not parse gives its parser's error, and nothing is taken.
  EXPECT_NE(Read(" link=\"TCP:951/SOCKET:*\"><meter serial=\"1\"/></abbsim><x", &meters, &link), "");
  EXPECT_EQ(link, "");
  EXPECT_EQ(Read(" link=\"TCP:951/SOCKET:*\"><meter serial=\"1\"/><meter/>", &meters, &link),
            "roriru.meter: property 'serial' absent");
  EXPECT_TRUE(meters.empty());
  EXPECT_EQ(Read(" link=\"TCP:951/SOCKET:*\"><meter serial=\"1\"/>", &meters, &link), "");
  EXPECT_EQ(link, "TCP:951/SOCKET:*");
  EXPECT_EQ(meters.size(), 1u);
}

}  // namespace
