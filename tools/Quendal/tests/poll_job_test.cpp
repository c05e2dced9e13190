// The poll job on both engines: the document for every device, and for one device from a device
// row (all its parameters) and from a parameter row (that parameter), named by the passports'
// serial numbers and memory indexes.
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <string>

#include "tools/Quendal/poll_job.h"
#include "tools/Quendal/settings_document.h"
#include "tools/Quendal/tests/quendal_fixture.h"

namespace quendal::testkit {
namespace {

std::string Text(xmlDocPtr doc) {
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, "UTF-8", 1);
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  xmlFree(bytes);
  return out;
}

const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml>\n";

class PollJob : public QuendalDbTest {};
VOLMORA_ON_BOTH_ENGINES(PollJob);

TEST_P(PollJob, TheDocumentNamesTheChosenDevicesAndParameters) {
  Settings s = LoadSettings(DataPath() + QStringLiteral("/Settings/Quendal.xml"));
  RowList rows;
  rows.Assign(s.rows);  // D1 P10 P11 D99 P20 P21 D2 P40
  ASSERT_EQ(rows.Size(), 8);
  struct Case {
    int selected;
    bool all;
    int days_back;
    std::string body;
  } cases[] = {
      {2, true, 3,
       "  <query from=\"DAY3\" to=\"DAY0\" fsmart=\"1\">\n    <select>\n"
       "      <device serialnumb=\"0812345\" name=\"Счётчик 1\">\n"
       "        <par memind=\"10\" name=\"А+ 30 мин\"/>\n        <par memind=\"11\" name=\"А+ сутки\"/>\n"
       "      </device>\n"
       "      <device serialnumb=\"\" name=\"\">\n"
       "        <par memind=\"0\" name=\"Сумма\"/>\n        <par memind=\"5\" name=\"Потерянный\"/>\n"
       "      </device>\n"
       "      <device serialnumb=\"0812346\" name=\"Счётчик 2\">\n        <par memind=\"40\" name=\"Напряжение\"/>\n"
       "      </device>\n    </select>\n  </query>\n"},
      {0, false, 0,
       "  <query from=\"DAY0\" to=\"DAY0\" fsmart=\"1\">\n    <select>\n"
       "      <device serialnumb=\"0812345\" name=\"Счётчик 1\">\n"
       "        <par memind=\"10\" name=\"А+ 30 мин\"/>\n        <par memind=\"11\" name=\"А+ сутки\"/>\n"
       "      </device>\n    </select>\n  </query>\n"},
      {2, false, 12,
       "  <query from=\"DAY12\" to=\"DAY0\" fsmart=\"1\">\n    <select>\n"
       "      <device serialnumb=\"0812345\" name=\"Счётчик 1\">\n        <par memind=\"11\" name=\"А+ сутки\"/>\n"
       "      </device>\n    </select>\n  </query>\n"},
      {6, false, 1,
       "  <query from=\"DAY1\" to=\"DAY0\" fsmart=\"1\">\n    <select>\n"
       "      <device serialnumb=\"0812346\" name=\"Счётчик 2\">\n        <par memind=\"40\" name=\"Напряжение\"/>\n"
       "      </device>\n    </select>\n  </query>\n"},
  };
  for (const Case& c : cases) {
    XmlDoc doc = BuildPollJob(rows, PollJobRows(rows, c.selected, c.all), c.days_back);
    EXPECT_EQ(Text(doc.get()), kHead + c.body + "</volmoraxml>\n") << "row " << c.selected << (c.all ? " all" : "");
  }
}

}  // namespace
}  // namespace quendal::testkit
