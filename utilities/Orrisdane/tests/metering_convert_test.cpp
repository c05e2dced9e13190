// Converting meter exports: the type table, the export's example (a half-hour channel stored at
// the start of its interval, a billing value at its block's time, a decimal comma, one device per
// meter, the later of two values of one time), the summer flag, and refused exports.
#include <gtest/gtest.h>

#include <string>

#include "common/base/textcode.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"
#include "utilities/Orrisdane/metering_convert.h"
#include "utilities/Orrisdane/type_names.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// Checks the type table by direct lookups and the converter by its files. The fixture writes an
// export into a temporary home, converts it there and reads the resulting document back as UTF-8.
// The tests then search that text for whole fragments, so attribute order and the short form of
// the time stamps count as well as the values. Local times become exact UTC stamps because the
// fixture fixes the zone. Refused exports take the same path, since they leave a document too.
TEST(TypeIdName, TableRows) {
  EXPECT_EQ(orrisdane::TypeIdCount(), 221);
  struct Case {
    int id, period;
    const char* name;
  } cases[] = {{1, 0, "Энергия А+ тариф 1"}, {26, 0, "Энергия сумма вх2 A-"},   {27, 30, "Энергия дельта A+"},
               {40, 30, "Ток фазы L1"},      {55, 30, "Мощность VA-"},           {56, 0, "Код ошибки"},
               {231, 0, "Физический HDLC-адрес устройства"}, {303, 0, "Текущая мощность VRu+"}};
  for (const Case& c : cases) {
    std::string name;
    const orrisdane::TypeIdRow* row = orrisdane::TypeIdName(c.id, &name);
    // A null row ends the test here, because the next check reads through it.
    ASSERT_NE(row, nullptr) << c.id;
    EXPECT_EQ(row->period_minutes, c.period) << c.id;
    EXPECT_EQ(name, c.name);
  }
  // Ids without a row, some of them next to ids that have one: 231 and 303 are in the table, 232
  // and 304 are not. The name is filled even when the row is null, and the conversion relies on
  // that to name the measuring point of an unknown type such as 999.
  for (int missing : {0, 94, 109, 232, 237, 301, 304, -1}) {
    std::string name;
    EXPECT_EQ(orrisdane::TypeIdName(missing, &name), nullptr) << missing;
    EXPECT_EQ(name, "Параметр TypeId=" + std::to_string(missing));
  }
}

// Each call of Convert uses the same two file names, so a test may convert several texts in turn
// and sees the document of its latest call.
class Metering : public testing::Test {
 protected:
  // Converts the export text; the output document as UTF-8.
  int Convert(const std::string& text, std::string* doc, std::string* error) {
    WriteFile(home_.File("m1.xml"), text);
    // The document is read whatever the result, since a refusal writes one as well. It is stored
    // as CP1251, while the expected Russian names in these tests are UTF-8, hence the recoding
    // before any search.
    int r = orrisdane::ConvertMetering(home_.File("m1.xml"), home_.File("rzm1.xml"), error);
    *doc = vcommon::Cp1251ToUtf8(ReadFile(home_.File("rzm1.xml")));
    return r;
  }

  // Fixes the local zone for the test. Without it the expected UTC stamps would depend on the
  // machine: 10:00 in March is 09:00 UTC only in CET.
  testing_support::ZoneGuard zone_{testing_support::kZoneCet};
  testing_support::TempHome home_;
};

TEST_F(Metering, ConvertsTheExample) {
  // Type 40 has a period of 30 minutes, so its values move back to the start of their interval:
  // 10:30 becomes 10:00 (09:00 UTC) and 11:00 becomes 10:30 (09:30 UTC). Type 999 has no row,
  // hence period 0, and its 10:30 stays where it is, which is also 09:30 UTC. Billing times are
  // not moved either: midnight of 1 March in CET is 23:00 UTC on 28 February. Meter 123 appears in
  // both kinds of block and must still give a single device.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Export>"
      "<CumulativeData MeterId=\"123\"><DataBlock><Channel TypeId=\"40\" Dim=\"A\">"
      "<Value DateTime=\"26.03.2015 10:30\">12,5</Value><Value DateTime=\"26.03.2015 11:00:00\">13</Value>"
      "</Channel><Channel TypeId=\"999\"><Value DateTime=\"26.03.2015 10:30\">1</Value></Channel>"
      "<Other/></DataBlock></CumulativeData>"
      "<BillingData MeterId=\"123\"><Values DateTime=\"1.3.2015\"><Value TypeId=\"1\" Dim=\"kWh\">100,25</Value>"
      "<Value TypeId=\"1\">101</Value></Values></BillingData>"
      "<BillingData MeterId=\"77\"><SavedValues DateTime=\"1.2.2015 0:0:0\"><Value TypeId=\"2\">5</Value>"
      "</SavedValues></BillingData><Unknown/></Export>";
  std::string doc, error;
  ASSERT_EQ(Convert(text, &doc, &error), 1) << error << doc;
  EXPECT_NE(doc.find("encoding=\"windows-1251\""), std::string::npos) << doc;
  // 10:30 local ends the half-hour that started at 10:00 CET, 09:00 UTC.
  for (const char* part : {
           "<device serialnumb=\"OrrisXML123\">",
           "<par memind=\"40\" name=\"Ток фазы L1\" unit=\"A\" period=\"1800\">",
           "<p t=\"20150326T09\" v=\"12.5\" a=\"O\"/>", "<p t=\"20150326T0930\" v=\"13\" a=\"O\"/>",
           "<par memind=\"999\" name=\"Параметр TypeId=999\" period=\"0\">",
           "<p t=\"20150326T0930\" v=\"1\" a=\"O\"/>",
           // Billing: no period; two values of one time leave the later one.
           "<par memind=\"1\" name=\"Энергия А+ тариф 1\" unit=\"kWh\">", "<p t=\"20150228T23\" v=\"101\" a=\"O\"/>",
           "<device serialnumb=\"OrrisXML77\">", "<p t=\"20150131T23\" v=\"5\" a=\"O\"/>"}) {
    EXPECT_NE(doc.find(part), std::string::npos) << part << "\n" << doc;
  }
  // The replaced billing value is looked for with a decimal point, the form it would have in the
  // document had it been kept.
  EXPECT_EQ(doc.find("100.25"), std::string::npos) << doc;
  // One device per meter.
  EXPECT_EQ(doc.find("OrrisXML123", doc.find("OrrisXML123") + 1), std::string::npos) << doc;
}

// Hexadecimal 08 has only bit 3 set and f7 has every bit of the byte except bit 3, so a test of
// any other bit would swap the two results. The channels have different types, which keeps the two
// values in separate measuring points.
TEST_F(Metering, SummerFlagOfTheBlock) {
  // 25 October 2015, 02:30 happens twice: the block's Status bit 3 says which.
  const std::string text =
      "<m><CumulativeData MeterId=\"1\">"
      "<DataBlock Status=\"08\"><Channel TypeId=\"27\"><Value DateTime=\"25.10.2015 02:30\">1</Value></Channel></DataBlock>"
      "<DataBlock Status=\"f7\"><Channel TypeId=\"28\"><Value DateTime=\"25.10.2015 02:30\">2</Value></Channel></DataBlock>"
      "</CumulativeData></m>";
  std::string doc, error;
  ASSERT_EQ(Convert(text, &doc, &error), 1) << error;
  // A stamp at midnight UTC has no time part at all.
  EXPECT_NE(doc.find("<p t=\"20151025\" v=\"1\""), std::string::npos) << doc;    // 02:00 CEST = 00:00 UTC
  EXPECT_NE(doc.find("<p t=\"20151025T01\" v=\"2\""), std::string::npos) << doc;  // 02:00 CET = 01:00 UTC
}

// Each export has one defect. Several of the faulty elements are empty, such as the Values block
// with day 32 or the DataBlock with Status zz, so an attribute must be checked even when nothing
// inside the element would use it. The MeterId of 64 digits is one character over the limit of 63.
TEST_F(Metering, RefusedExportsSayWhy) {
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {"meter;123;12,5", "не XML-документ"},
      {"<Export><CumulativeData MeterId=\"1\">", "не XML-документ"},
      {"<Export><Readings/></Export>", "в документе нет блоков 'CumulativeData' и 'BillingData'"},
      {"<e><CumulativeData/></e>", "в тэге 'CumulativeData' отсутствует ключевое свойство 'MeterId'"},
      {"<e><BillingData/></e>", "в тэге 'BillingData' отсутствует ключевое свойство 'MeterId'"},
      {"<e><CumulativeData MeterId=\"1\"><DataBlock><Channel/></DataBlock></CumulativeData></e>",
       "в тэге 'Channel' отсутствует ключевое свойство 'TypeId'"},
      {"<e><CumulativeData MeterId=\"1\"><DataBlock><Channel TypeId=\"1\"><Value>1</Value></Channel></DataBlock>"
       "</CumulativeData></e>", "в тэге 'Value' отсутствует ключевое свойство 'DateTime'"},
      {"<e><CumulativeData MeterId=\"1\"><DataBlock><Channel TypeId=\"1\"><Value DateTime=\"1.1.2015\"/></Channel>"
       "</DataBlock></CumulativeData></e>", "в тэге 'Value' отсутствует контент (данные)"},
      {"<e><BillingData MeterId=\"1\"><SavedValues/></BillingData></e>",
       "в тэге 'SavedValues' отсутствует ключевое свойство 'DateTime'"},
      {"<e><BillingData MeterId=\"1\"><Values DateTime=\"1.1.2015\"><Value>1</Value></Values></BillingData></e>",
       "в тэге 'Value' отсутствует ключевое свойство 'TypeId'"},
      {"<e><BillingData MeterId=\"1\"><Values DateTime=\"32.1.2015\"/></BillingData></e>",
       "в тэге 'Values' неверное время '32.1.2015'"},
      {"<e><BillingData MeterId=\"1\"><Values DateTime=\"1.1.2015\"><Value TypeId=\"x1\">1</Value></Values>"
       "</BillingData></e>", "в тэге 'Value' свойство 'TypeId' не число: 'x1'"},
      {"<e><BillingData MeterId=\"1\"><Values DateTime=\"1.1.2015\"><Value TypeId=\"1\">1.5kWh</Value></Values>"
       "</BillingData></e>", "в тэге 'Value' значение '1.5kWh' не число"},
      {"<e><BillingData MeterId=\"" + std::string(64, '9') + "\"/></e>",
       "в тэге 'BillingData' свойство 'MeterId' длиннее 63 символов"},
      {"<e><CumulativeData MeterId=\"1\"><DataBlock Status=\"zz\"/></CumulativeData></e>",
       "в тэге 'DataBlock' свойство 'Status' не шестнадцатеричное число: 'zz'"},
      {"<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><e><BillingData MeterId=\"&x;\"/></e>",
       "не XML-документ"},
  };
  for (const Case& c : cases) {
    std::string doc, error;
    EXPECT_EQ(Convert(c.text, &doc, &error), 0) << c.text;
    // The reason has to stand at the very start of the error; further detail may follow it.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.text << "\n" << error;
    EXPECT_NE(doc.find("<err>"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("root:"), std::string::npos) << doc;  // no outside entity was read
  }
}

}  // namespace
