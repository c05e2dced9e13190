// The poll job on both engines: the document for every device, and for one device from a device
// row (all its parameters) and from a parameter row (that parameter), named by the passports'
// serial numbers and memory indexes; the parameters without a device left out, so that the core
// takes the whole job.
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <QDir>
#include <QFile>
#include <ctime>
#include <string>
#include <vector>

#include "platform/core/volmora.h"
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
  rows.Assign(s.rows);  // D1 P10 P11 D2 P40 D0 P20 P21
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
      {3, false, 1,
       "  <query from=\"DAY1\" to=\"DAY0\" fsmart=\"1\">\n    <select>\n"
       "      <device serialnumb=\"0812346\" name=\"Счётчик 2\">\n        <par memind=\"40\" name=\"Напряжение\"/>\n"
       "      </device>\n    </select>\n  </query>\n"},
  };
  // The group without a device (a computed parameter, one whose device is gone) names no device.
  const std::string nothing = "  <query from=\"DAY2\" to=\"DAY0\" fsmart=\"1\">\n    <select/>\n  </query>\n";
  for (int selected : {5, 6, 7}) {
    EXPECT_FALSE(Pollable(rows, selected)) << selected;
    XmlDoc doc = BuildPollJob(rows, PollJobRows(rows, selected, false), 2);
    EXPECT_EQ(Text(doc.get()), kHead + nothing + "</volmoraxml>\n") << selected;
  }
  for (int selected : {0, 1, 4}) EXPECT_TRUE(Pollable(rows, selected)) << selected;
  for (const Case& c : cases) {
    XmlDoc doc = BuildPollJob(rows, PollJobRows(rows, c.selected, c.all), c.days_back);
    EXPECT_EQ(Text(doc.get()), kHead + c.body + "</volmoraxml>\n") << "row " << c.selected << (c.all ? " all" : "");
  }
}

// The job for all devices of a configuration with a computed parameter, as the core's job entry
// reads it: every device it names is one the core finds, and nothing of it is refused.
TEST_P(PollJob, TheCoreTakesTheJobForAllDevices) {
  WriteValues(10, {static_cast<uint32_t>(time(nullptr)) - 3600});
  Settings s = LoadSettings(DataPath() + QStringLiteral("/Settings/Quendal.xml"));
  RowList rows;
  rows.Assign(s.rows);
  ASSERT_EQ(rows.At(5).id, kNoDevice);
  EXPECT_EQ(rows.At(5).name, NoDeviceName());
  const QString job = DataPath() + QStringLiteral("/Patterns/Quendal_job.xml");
  ASSERT_TRUE(SaveXmlFile(BuildPollJob(rows, PollJobRows(rows, 0, true), 2).get(), job).isEmpty());
  // The core reads the job's selection as a poll does, and exports what it names.
  std::vector<std::string> texts;
  const std::string out = (DataPath() + QStringLiteral("/xml/job-check.xml")).toStdString();
  QDir().mkpath(DataPath() + QStringLiteral("/xml"));
  const int result = VolmoraXML2(
      0, job.toUtf8().constData(), out.c_str(),
      [](const char* text, void* self) {
        static_cast<std::vector<std::string>*>(self)->push_back(text);
        return 0;
      },
      nullptr, &texts);
  EXPECT_EQ(result, 1);
  for (const std::string& t : texts) EXPECT_EQ(t.find("ВНИМАНИЕ"), std::string::npos) << t;
  QFile exported(QString::fromStdString(out));
  ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
  const QByteArray data = exported.readAll();
  EXPECT_TRUE(data.contains("serialnumb=\"0812345\"")) << data.toStdString();
  EXPECT_FALSE(data.contains("serialnumb=\"\"")) << data.toStdString();
}

}  // namespace
}  // namespace quendal::testkit
