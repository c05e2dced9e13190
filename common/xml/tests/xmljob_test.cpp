// XML job documents: the job editor's new document, kinds, query and data builders, readers,
// progress texts and option keys.
#include "common/xml/xmljob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/xml/tests/xml_check.h"
#include "common/xml/xmljob_texts.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using testing_support::MakeTempFolder;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::WriteFile;

namespace {

// Ends with a newline, so the root element of each expected text starts on the second line.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(XmlJob, TheNewJobDocument) {
  zulxml doc;
  // The returned node is the innermost one, select, where devices are added, and not the query
  // that holds it.
  xmlNodePtr select = NewJobDocument(doc);
  EXPECT_STREQ(zulxml::Name(select), "select");
  // A save into a mem has no indentation: everything after the declaration is on one line. The
  // file written below has the same content indented by two spaces per level.
  EXPECT_EQ(SavedText(doc),
            std::string(kDecl) +
                "<volmoraxml><query from=\"DAY2\" to=\"CURRENT\" finfo=\"1\" fsmart=\"1\" "
                "fdebug=\"0\"><select/></query></volmoraxml>\n");

  std::string dir = MakeTempFolder("xmljob");
  std::string path = dir + "/job.xml";
  {
    // The inner scope destroys the document before the file is read; no save is called here.
    zulxml file(path.c_str());
    NewJobDocument(file);
  }
  EXPECT_EQ(ReadFile(path),
            std::string(kDecl) +
                "<volmoraxml>\n  <query from=\"DAY2\" to=\"CURRENT\" finfo=\"1\" "
                "fsmart=\"1\" fdebug=\"0\">\n    <select/>\n  </query>\n</volmoraxml>\n");
  EXPECT_TRUE(LintsClean(path));
  EXPECT_EQ(JobKindOf(path.c_str()), kJobKindQuery);
  RemoveTree(dir);
}

// The first child element of a volmoraxml root decides the kind. Comments and white space before
// it are skipped, names are case-sensitive ("Query" is kJobKindOther), and a later child does not
// count: <log/><data/> is kJobKindOther too. Another root gives kJobKindForeign, and text that
// does not parse gives kJobKindNone.
TEST(XmlJob, KindsByTheFirstChild) {
  struct Case {
    const char* text;
    int kind;
  } cases[] = {
      {"<?xml version=\"1.0\"?><volmoraxml><query/></volmoraxml>", kJobKindQuery},
      {"<?xml version=\"1.0\"?><volmoraxml><profile/></volmoraxml>", kJobKindProfile},
      {"<?xml version=\"1.0\"?><volmoraxml><data><log/></data></volmoraxml>", kJobKindData},
      {"<?xml version=\"1.0\"?><volmoraxml>\n  <!-- job -->\n  <query/></volmoraxml>",
       kJobKindQuery},
      {"<?xml version=\"1.0\"?><volmoraxml><log/><data/></volmoraxml>", kJobKindOther},
      {"<?xml version=\"1.0\"?><volmoraxml><Query/></volmoraxml>", kJobKindOther},
      {"<?xml version=\"1.0\"?><volmoraxml/>", kJobKindOther},
      {"<?xml version=\"1.0\"?><settings><query/></settings>", kJobKindForeign},
      {"<?xml version=\"1.0\"?><volmoraxml><query>", kJobKindNone},
      {"<?xml", kJobKindNone},
  };
  std::string dir = MakeTempFolder("kinds");
  for (const auto& c : cases) {
    // The same text is judged three ways, as a string, as a mem and as a file, and all must agree.
    // The const char* form takes either a document's text or a path.
    EXPECT_EQ(JobKindOf(c.text), c.kind) << c.text;
    mem m;
    MemInit(&m);
    MemAdd(&m, c.text, std::strlen(c.text));
    EXPECT_EQ(JobKindOf(&m), c.kind) << c.text;
    MemFree(&m);
    WriteFile(dir + "/k.xml", c.text);
    EXPECT_EQ(JobKindOf((dir + "/k.xml").c_str()), c.kind) << c.text;
  }
  // A path that cannot be read gives the same answer as a broken document, so callers cannot tell
  // the two apart by the kind.
  EXPECT_EQ(JobKindOf((dir + "/missing.xml").c_str()), kJobKindNone);
  EXPECT_EQ(JobKindOf(nullptr), kJobKindNone);
  EXPECT_EQ(JobKind(nullptr), kJobKindNone);
  RemoveTree(dir);
}

TEST(XmlJob, ASelectionHoldsEachDeviceAndParameterOnce) {
  zulxml doc;
  // A null field writes no attribute: of the five given here, only from, to and fsmart appear in
  // the saved query.
  xmlNodePtr select = BuildQuery(doc, {"DAY5", "DAY1", nullptr, "1", nullptr}, "Север");
  EXPECT_STREQ(doc.GetPropA(doc.Root(), "serverto"), "Север");
  xmlNodePtr d1 = JobDevice(doc, select, "0812345", "Ввод 1");
  JobPar(doc, d1, 3);
  // A repeated parameter number adds nothing; the saved device holds memind 3 once, followed by 4.
  JobPar(doc, d1, 3);
  // The serial number alone identifies a device. Asking again without a name returns the same node
  // and keeps the name it was given.
  EXPECT_EQ(JobDevice(doc, select, "0812345"), d1);
  JobPar(doc, JobDevice(doc, select, "0812345"), 3);
  JobPar(doc, d1, 4);
  xmlNodePtr d2 = JobDevice(doc, select, "Счётчик-2", nullptr);
  // The serial is compared after conversion to UTF-8, so the windows-1251 bytes find the node made
  // from the UTF-8 text instead of adding a second device.
  EXPECT_EQ(JobDevice(doc, select, "\xd1\xf7\xb8\xf2\xf7\xe8\xea-2"), d2);  // the same in CP1251
  JobPar(doc, d2, 3);

  std::string text = SavedText(doc);
  EXPECT_EQ(text,
            std::string(kDecl) +
                "<volmoraxml serverto=\"Север\"><query from=\"DAY5\" to=\"DAY1\" fsmart=\"1\">"
                "<select><device serialnumb=\"0812345\" name=\"Ввод 1\"><par memind=\"3\"/>"
                "<par memind=\"4\"/></device><device serialnumb=\"Счётчик-2\"><par memind=\"3\"/>"
                "</device></select></query></volmoraxml>\n");
  EXPECT_TRUE(TextLintsClean(text));
  zulxml none;
  // An empty server name counts as none: the root gets no serverto attribute, rather than an empty
  // one.
  BuildQuery(none, {}, "");
  EXPECT_EQ(none.GetPropA(none.Root(), "serverto"), nullptr);
}

TEST(XmlJob, DataDocumentsCarryValuesAndMessages) {
  zulxml doc;
  JobDataNodes nodes = BuildData(doc, true);
  EXPECT_EQ(zulxml::Children(nodes.data), nodes.log);  // log comes first
  xmlNodePtr par = JobPar(doc, JobDevice(doc, nodes.select, "PQE0000001"), 7);
  doc.SetPropA(par, "unit", "kW*h");
  // The last argument chooses between replacing a value that has the same time (true) and adding a
  // new one regardless (false).
  AddJobValue(doc, par, 1331769600, 2.5, nullptr, true);    // 00:00:00 UTC
  AddJobValue(doc, par, 1331771400, 3.0, "O", true);        // 00:30 UTC
  AddJobValue(doc, par, 1331769600, 4.25, nullptr, true);   // same time: the value is replaced
  AddJobValue(doc, par, 1331771400, 1e-7, nullptr, false);  // always new
  AddJobError(doc, nodes.log, "");
  AddJobError(doc, nodes.log, "cannot convert");

  std::string text = SavedText(doc);
  EXPECT_TRUE(TextLintsClean(text));
  // The replaced value keeps its place, so 4.25 stands first where 2.5 was. Midnight is written as
  // the date alone, 00:30 as T0030, and 1e-7 in plain decimals, without an exponent.
  EXPECT_NE(text.find("<p t=\"20120315\" v=\"4.25\"/><p t=\"20120315T0030\" v=\"3\" a=\"O\"/>"
                      "<p t=\"20120315T0030\" v=\"0.0000001\"/>"),
            std::string::npos)
      << text;

  zulxml back(text.c_str());
  EXPECT_EQ(JobKind(back.Root()), kJobKindData);
  xmlNodePtr select = JobSelect(back);
  ASSERT_NE(select, nullptr);
  xmlNodePtr device = FirstJobNode(select, kJobDevice);
  EXPECT_STREQ(back.GetPropA(device, kJobSerial), "PQE0000001");
  EXPECT_EQ(NextJobNode(device), nullptr);
  std::vector<std::pair<uint32_t, double>> values;
  for (xmlNodePtr p = FirstJobNode(FirstJobNode(device, kJobPar), kJobValue); p != nullptr;
       p = NextJobNode(p)) {
    JobValue v;
    ASSERT_EQ(ReadJobValue(back, p, &v), 1);
    values.emplace_back(v.t, v.v);
  }
  // Both values of 00:30 come back in document order, as reading merges nothing. The doubles are
  // compared exactly, so the written decimals must lose no precision.
  std::vector<std::pair<uint32_t, double>> want = {
      {1331769600, 4.25}, {1331771400, 3.0}, {1331771400, 1e-7}};
  EXPECT_EQ(values, want);

  std::vector<std::string> messages;
  // `children` can be taken as the data element directly because the text saved into a mem has no
  // white space between tags.
  for (xmlNodePtr m = FirstJobNode(FirstJobNode(back.Root()->children, kJobLog), kJobErr);
       m != nullptr; m = NextJobNode(m)) {
    // The content belongs to the caller, so it is copied into a string and then released with
    // xmlFree.
    char* content = zulxml::GetContent(m);
    std::string line = content;
    xmlFree(content);
    // Drops whatever the log line carries up to its first double space, leaving the message itself
    // to compare.
    messages.push_back(line.substr(line.find("  ") + 2));
  }
  // The empty message was replaced by a Russian default text meaning "unknown error".
  EXPECT_EQ(messages, (std::vector<std::string>{"неизвестная ошибка", "cannot convert"}));
}

// The result has three values: 1 for a value read, 0 when the time is missing or not in the
// expected form, and -1 when the time is good but the number is not. The whole v text must be a
// number with a decimal point, so "1,5" and "1.5x" both give -1, while "1e3" and "+4" are
// accepted.
TEST(XmlJob, ReadJobValueRefusesWhatIsNoValue) {
  struct Case {
    const char* p;
    int result;
  } cases[] = {
      {"<p t=\"20120315T12\" v=\"1.5\"/>", 1},
      {"<p t=\"20120315\" v=\"-2\" a=\"H\"/>", 1},
      {"<p t=\"20120315\" v=\"1e3\"/>", 1},
      {"<p t=\"20120315\" v=\"+4\"/>", 1},
      {"<p v=\"1\"/>", 0},
      {"<p t=\"(none)\" v=\"1\"/>", 0},
      {"<p t=\"2012-03-15\" v=\"1\"/>", 0},
      {"<p t=\"20120315\"/>", -1},
      {"<p t=\"20120315\" v=\"\"/>", -1},
      {"<p t=\"20120315\" v=\"1,5\"/>", -1},
      {"<p t=\"20120315\" v=\"abc\"/>", -1},
      {"<p t=\"20120315\" v=\"1.5x\"/>", -1},
  };
  for (const auto& c : cases) {
    zulxml doc(
        ("<?xml version=\"1.0\"?><volmoraxml>" + std::string(c.p) + "</volmoraxml>").c_str());
    JobValue v;
    // A marker to show that a refused element leaves the caller's structure alone.
    v.t = 99;
    EXPECT_EQ(ReadJobValue(doc, zulxml::Children(doc.Root()), &v), c.result) << c.p;
    if (c.result != 1) {
      EXPECT_EQ(v.t, 99u) << c.p;  // untouched
    }
  }
  zulxml doc(
      "<?xml version=\"1.0\"?><volmoraxml><p t=\"20120315\" v=\"-2\" a=\"H\"/></volmoraxml>");
  JobValue v;
  ASSERT_EQ(ReadJobValue(doc, zulxml::Children(doc.Root()), &v), 1);
  // Times are read as UTC: 20120315 is midnight of 15 March 2012, or 1331769600 seconds since
  // 1970.
  EXPECT_EQ(v.t, 1331769600u);
  EXPECT_EQ(v.v, -2);
  EXPECT_STREQ(v.a, "H");
}

// A line counts as STATE, DEV or SESLIM only if its value can be used. Otherwise the whole line
// comes back as log text, as with "DEV=" and "SESLIM=soon", so nothing a job prints is lost. A
// missing CODE reads as 0, and quotes around a device are removed.
TEST(XmlJob, ProgressTexts) {
  struct Case {
    const char* text;
    JobProgressKind kind;
    const char* value;
    long number;
  } cases[] = {
      {"STATE=Опрос 3 из 10", JobProgressKind::kState, "Опрос 3 из 10", 0},
      {"DEV=0812345 CODE=1", JobProgressKind::kDevice, "0812345", 1},
      {"DEV=0812345 CODE=0", JobProgressKind::kDevice, "0812345", 0},
      {"DEV=\"ab cd\" CODE=1", JobProgressKind::kDevice, "ab cd", 1},
      {"DEV=77", JobProgressKind::kDevice, "77", 0},
      {"DEV=", JobProgressKind::kLog, "DEV=", 0},
      {"SESLIM=3600", JobProgressKind::kSessionLimit, "", 3600},
      {"SESLIM=soon", JobProgressKind::kLog, "SESLIM=soon", 0},
      {"Device 5: no answer", JobProgressKind::kLog, "Device 5: no answer", 0},
      {"\n", JobProgressKind::kNothing, "", 0},
      {"", JobProgressKind::kNothing, "", 0},
      {nullptr, JobProgressKind::kNothing, "", 0},
  };
  for (const auto& c : cases) {
    JobProgress p = ParseJobProgress(c.text);
    // Streaming a null char pointer is not allowed, so the null case gets a printable name for the
    // failure message.
    const char* shown = c.text != nullptr ? c.text : "(null)";
    EXPECT_EQ(p.kind, c.kind) << shown;
    EXPECT_EQ(p.text, c.value) << shown;
    EXPECT_EQ(p.number, c.number) << shown;
  }
  // What the job entry writes reads back the same.
  JobProgress dev = ParseJobProgress(JobDeviceText("Ввод 1, яч.5", 1).c_str());
  // This name contains spaces and a comma and must come back whole, while a plain serial number is
  // written without quotes, as the check of "0812345" shows.
  EXPECT_EQ(dev.kind, JobProgressKind::kDevice);
  EXPECT_EQ(dev.text, "Ввод 1, яч.5");
  EXPECT_EQ(dev.number, 1);
  EXPECT_EQ(JobDeviceText("0812345", 0), "DEV=0812345 CODE=0");
  EXPECT_EQ(ParseJobProgress(JobSessionLimitText(900).c_str()).number, 900);
  EXPECT_EQ(ParseJobProgress(JobStateText("done").c_str()).text, "done");
  // Pins the constant's number, so that changing it fails here.
  EXPECT_EQ(kXmlJobAbort, 555);
}

TEST(XmlJob, OptionKeys) {
  JobOptions o;
  std::string error;
  // The quoted OPT value contains spaces and further "=" signs, yet the text still parses and the
  // keys around it are found.
  ASSERT_EQ(ParseJobOptions("FROM=DAY5 TO=DAY1 OPT=\"RESP=5000 REVERS=10\" FSMART=1", &o, &error),
            1)
      << error;
  EXPECT_EQ(o.from, "DAY5");
  EXPECT_EQ(o.to, "DAY1");
  EXPECT_EQ(o.fsmart, 1);
  // A key that is not given leaves its option without a value, which differs from a given zero
  // such as FINFO=0 below.
  EXPECT_FALSE(o.finfo.has_value());
  EXPECT_FALSE(o.limit.has_value());

  // Keys match in any case here, as "fallpar" shows. 71 is the three flags combined, and the
  // trailing comma in EXCLUDE adds no empty serial number.
  ASSERT_EQ(ParseJobOptions("fallpar=71 LIMIT=5000 ACTION=10 FINFO=0 SERVER=\"main srv\" "
                            "EXCLUDE=\"123,456,\"",
                            &o, &error),
            1)
      << error;
  EXPECT_EQ(o.fallpar, kFallParListed | kFallParPeriodic | kFallParSimplified);
  EXPECT_EQ(o.limit, 5000);
  EXPECT_EQ(o.action, kXmlExportDataNew);
  EXPECT_EQ(o.finfo, 0);
  EXPECT_EQ(o.server, "main srv");
  EXPECT_EQ(o.exclude, (std::vector<std::string>{"123", "456"}));
  EXPECT_FALSE(o.from.has_value());  // a new parse starts empty

  // In turn: a word where a number belongs, an empty number, a word without "=", and a fraction
  // where a whole number is needed.
  const char* bad[] = {"LIMIT=many", "FSMART=", "FROM=DAY1 stray", "FALLPAR=1.5"};
  for (const char* text : bad) {
    // Cleared for each text, so a message left by the one before cannot satisfy the check below.
    error.clear();
    EXPECT_EQ(ParseJobOptions(text, &o, &error), 0) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // No options at all is a valid input, not an error, whether the text is null or empty.
  EXPECT_EQ(ParseJobOptions(nullptr, &o, &error), 1);
  EXPECT_EQ(ParseJobOptions("", &o, &error), 1);

  struct Exclude {
    std::string options;
    std::vector<std::string> serials;
    std::string want;
  } cases[] = {
      {"", {"123", "456"}, "EXCLUDE=\"123,456\""},
      {"FROM=DAY1", {"123"}, "FROM=DAY1 EXCLUDE=\"123\""},
      {"FROM=DAY1", {}, "FROM=DAY1"},
  };
  // Not const, because AddJobExclude appends to the options text in place. It puts a space before
  // the key only when there is text already, and an empty list leaves the text unchanged.
  for (auto& c : cases) {
    AddJobExclude(&c.options, c.serials);
    EXPECT_EQ(c.options, c.want);
    ASSERT_EQ(ParseJobOptions(c.options.c_str(), &o, &error), 1) << error;
    // In the last case the text has no EXCLUDE, so the list must be empty even though `o` still
    // held "123" from the case before.
    EXPECT_EQ(o.exclude, c.serials);
  }
}

TEST(XmlJob, ActionNames) {
  struct Case {
    int action;
    const char* name;
  } cases[] = {
      {kXmlExportData, "Экспорт данных"},
      {kXmlExportConfig, "Экспорт конфигурации"},
      {kXmlReplaceConfig, "Замена конфигурации"},
      {kXmlImportData, "Импорт данных"},
      {kXmlPoll, "Опрос устройств"},
      {kXmlRecalculate, "Обновление данных"},
      {kXmlDelete, "Удаление данных"},
      {kXmlRunProgram, "Запуск программы"},
      {kXmlExportDataNew, "Экспорт данных (new)"},
      {kXmlArchive, "Архивирование БД"},
  };
  for (const auto& c : cases) EXPECT_STREQ(XmlActionName(c.action), c.name) << c.action;
  // Numbers without a name give null, not an empty text, so a caller must test the result before
  // printing it. That covers numbers outside the range as well as the two named constants listed
  // here.
  for (int none : {4, kXmlLayout, kXmlStatusTree, -1, 12}) EXPECT_EQ(XmlActionName(none), nullptr);
}

}  // namespace
