// The converters' run on both engines: the command line, the output names, and the file loop
// with a small converter of its own (each input line "<time text> <value>" becomes a value of
// one parameter): what is imported, what is deleted and what stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "appbase/importer_frame/converter_run.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmltime.h"
#include "platform/core/archive/tests/archive_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

TEST(ConverterArgs, KeysMaskAndModes) {
  struct Case {
    std::vector<std::string> args;
    bool with_modes, ok;
    std::string mask;
    bool import, remove;
    int modes;
  } cases[] = {
      {{"/in/*.txt", "import", "Delete"}, true, true, "/in/*.txt", true, true, 0},
      {{"DELETE", "/a/x.txt", "/b/Y.TXT"}, false, true, "/b/Y.TXT", false, true, 0},  // the last mask, as given
      {{"MODES=65", "/in/*"}, true, true, "/in/*", false, false, 65},
      {{"MODES=65"}, false, true, "MODES=65", false, false, 0},  // Orrisdane has no modes: a mask
      {{"MODES=x"}, true, false, "", false, false, 0},
      {{"MODES="}, true, false, "", false, false, 0},
      {{}, true, true, "", false, false, 0},
  };
  for (const Case& c : cases) {
    importer::ConverterOptions o;
    std::string error;
    EXPECT_EQ(importer::ParseConverterArgs(c.args, c.with_modes, &o, &error), c.ok) << c.mask;
    if (!c.ok) continue;
    EXPECT_EQ(o.mask, c.mask);
    EXPECT_EQ(o.import, c.import) << c.mask;
    EXPECT_EQ(o.remove, c.remove) << c.mask;
    EXPECT_EQ(o.modes, c.modes) << c.mask;
  }
}

TEST(ConverterArgs, OutputNames) {
  EXPECT_EQ(importer::ConverterOutput("/In/day1.txt", ""), "/In/day1.xml");
  EXPECT_EQ(importer::ConverterOutput("/In/m1.xml", "rz"), "/In/rzm1.xml");
  EXPECT_EQ(importer::ConverterOutput("/In/day.2.txt", ""), "/In/day.2.xml");
  EXPECT_EQ(importer::ConverterOutput("/In/noext", "rz"), "/In/rznoext.xml");
}

// Each line "<time text> <value>"; a line "bad" fails the file, a first line "throw" fails it
// without a document.
int ConvertLines(const std::string& input, const std::string& output, std::string* error) {
  vcommon::zulxml doc;
  auto nodes = vcommon::BuildData(doc, true);
  importer::MarkSource(doc, nodes.data, input);
  xmlNodePtr par = vcommon::JobPar(doc, vcommon::JobDevice(doc, nodes.select, "SN-1"), 1);
  std::ifstream in(input);
  std::string t;
  double v = 0;
  int result = 1;
  while (in >> t) {
    if (t == "throw") throw std::runtime_error("сбой преобразования");
    uint32_t mark = 0;
    if (t == "bad" || !(in >> v) || vcommon::ScanXmlTime(t.c_str(), &mark) == 0) {
      *error = "строка не читается";
      result = -1;
      break;
    }
    vcommon::AddJobValue(doc, par, mark, v, nullptr, true);
  }
  doc.Save2File(output.c_str());
  return result;
}

class ConverterRun : public dbtest::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int cnf = Open("VolmoraCNF");
    Exec(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'M1', 'SN-1')");
    Exec(cnf, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(11, 'A+', 1, 0, 1, 1, 1800)");
    in_ = Home() + "/in";
    std::filesystem::create_directories(in_);
    std::filesystem::create_directories(Home() + "/Logs");
  }

  importer::ConverterOutcome Run(const std::vector<std::string>& args) {
    importer::ConverterOptions o;
    std::string error;
    EXPECT_TRUE(importer::ParseConverterArgs(args, false, &o, &error)) << error;
    importer::ImporterLog log("Tarnwick");
    log.SetConsole(nullptr);
    return importer::RunConverter(o, {"", true, "?"}, ConvertLines, log);
  }

  std::string Values() {
    std::string s;
    for (const auto& row : Query(Open("Volmora"), "SELECT DT, Val FROM Trend WHERE ObjId=11 ORDER BY DT")) {
      s += row[0] + "=" + row[1] + ";";
    }
    return s;
  }

  bool Exists(const std::string& name) { return std::filesystem::exists(in_ + "/" + name); }
  std::string Log() { return ReadFile(Home() + "/Logs/Tarnwick.log"); }

  std::string in_;
};
VOLMORA_ON_BOTH_ENGINES(ConverterRun);

TEST_P(ConverterRun, DeleteWithoutImportDeletesNothing) {
  WriteFile(in_ + "/a.txt", "20240101T0030 1.5\n");
  auto outcome = Run({in_ + "/*.txt", "DELETE"});
  EXPECT_EQ(outcome.files, 1);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(importer::ConverterExitStatus(outcome), 0);
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_TRUE(Exists("a.xml"));
  EXPECT_EQ(Values(), "");
  EXPECT_NE(Log().find("Генерация " + in_ + "/a.txt --> " + in_ + "/a.xml ..OK"), std::string::npos) << Log();
}

TEST_P(ConverterRun, DeletesOnlyWhatWasImportedWhole) {
  WriteFile(in_ + "/a.txt", "20240101T0030 1.5\n20240101T01 2.5\n");
  WriteFile(in_ + "/b.txt", "20240101T0130 7\nbad\n");    // refused: kept, nothing imported
  WriteFile(in_ + "/c.txt", "");                         // empty: deleted at once
  auto outcome = Run({in_ + "/*.txt", "IMPORT", "DELETE"});
  EXPECT_EQ(outcome.files, 3);
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_EQ(importer::ConverterExitStatus(outcome), 1);
  EXPECT_EQ(Values(), "1704069000=1.5;1704070800=2.5;");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_FALSE(Exists("a.xml"));
  EXPECT_TRUE(Exists("b.txt"));
  EXPECT_TRUE(Exists("b.xml"));
  EXPECT_FALSE(Exists("c.txt"));
  std::string log = Log();
  for (std::string line : {"Импорт " + in_ + "/a.xml .. OK", "Удаляем " + in_ + "/a.txt", "Удаляем " + in_ + "/a.xml",
                           "Генерация " + in_ + "/b.txt --> " + in_ + "/b.xml .. ОШИБКА строка не читается",
                           "Файл " + in_ + "/c.txt нулевой длины, удаляем.."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_P(ConverterRun, AnIncompleteImportKeepsBothFiles) {
  int cnf = Open("VolmoraCNF");
  Exec(cnf, "UPDATE TB_Devices SET SerialNumb='OTHER' WHERE DevId=1");  // the document's device is unknown
  WriteFile(in_ + "/a.txt", "20240101T0030 1.5\n");
  auto outcome = Run({in_ + "/a.txt", "IMPORT", "DELETE"});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(importer::ConverterExitStatus(outcome), 1);
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_TRUE(Exists("a.xml"));
  // The line says why: the import's own warning.
  EXPECT_NE(Log().find("Импорт " + in_ + "/a.xml .. ERROR: ВНИМАНИЕ: устройство SN-1 отсутствует в конфигурации"),
            std::string::npos)
      << Log();
}

// A run writes only where it may: an output that is another input of the mask, or a file it did
// not write, is refused with the input kept; a document an earlier run made from the same input
// is replaced.
TEST_P(ConverterRun, NeverWritesOverAFileItDidNotWrite) {
  const std::string maket = "20240101T0030 1.5\n";
  const std::string other = "20240101T01 2.5\n";  // a.xml: an input of its own
  WriteFile(in_ + "/a.txt", maket);
  WriteFile(in_ + "/a.xml", other);
  WriteFile(in_ + "/b.txt", "20240101T0130 3\n");
  WriteFile(in_ + "/b.xml", "<note>the operator's own file</note>");  // exists, not in the mask below
  WriteFile(in_ + "/c.txt", "throw\n");  // fails without writing its document
  auto all = Run({in_ + "/*", "IMPORT", "DELETE"});
  EXPECT_EQ(all.files, 5);
  EXPECT_EQ(importer::ConverterExitStatus(all), 1);
  EXPECT_EQ(ReadFile(in_ + "/a.txt"), maket);
  EXPECT_EQ(ReadFile(in_ + "/a.xml"), other);
  EXPECT_EQ(ReadFile(in_ + "/b.xml"), "<note>the operator's own file</note>");
  EXPECT_TRUE(Exists("c.txt"));
  EXPECT_FALSE(Exists("c.xml"));  // the output it took is given back
  EXPECT_EQ(Values(), "");        // nothing imported, nothing half-imported
  const std::string log = Log();
  const std::string another = "ОШИБКА выходной файл - другой входной файл";
  const std::string itself = "ОШИБКА входной файл совпадает с выходным";
  for (std::string line : {"Генерация " + in_ + "/a.txt --> " + in_ + "/a.xml .. " + another,
                           "Генерация " + in_ + "/a.xml --> " + in_ + "/a.xml .. " + itself,
                           "Генерация " + in_ + "/b.txt --> " + in_ + "/b.xml .. " + another,
                           "Генерация " + in_ + "/b.xml --> " + in_ + "/b.xml .. " + itself,
                           "Генерация " + in_ + "/c.txt --> " + in_ + "/c.xml .. ОШИБКА сбой преобразования"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  // Without the colliding input, a.txt goes through; b.txt stays refused while b.xml is not its
  // document.
  std::filesystem::rename(in_ + "/a.xml", Home() + "/a.xml");
  auto txt = Run({in_ + "/*.txt", "IMPORT"});
  EXPECT_EQ(txt.failed, 2);
  EXPECT_EQ(Values(), "1704069000=1.5;");
  EXPECT_EQ(ReadFile(in_ + "/b.xml"), "<note>the operator's own file</note>");
  EXPECT_NE(Log().find("Генерация " + in_ + "/b.txt --> " + in_ + "/b.xml .. ОШИБКА выходной файл уже существует"),
            std::string::npos)
      << Log();
  // The rerun replaces the document a.txt's run made (the mark names a.txt), and a document of
  // another input is not taken for it.
  WriteFile(in_ + "/a.txt", other);
  EXPECT_EQ(importer::SourceMark(in_ + "/a.xml"), "a.txt");
  auto again = Run({in_ + "/a.txt", "IMPORT", "DELETE"});
  EXPECT_EQ(importer::ConverterExitStatus(again), 0) << Log();
  EXPECT_EQ(Values(), "1704069000=1.5;1704070800=2.5;");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_FALSE(Exists("a.xml"));
  WriteFile(in_ + "/e.txt", maket);
  ASSERT_EQ(Run({in_ + "/e.txt"}).failed, 0);
  std::filesystem::rename(in_ + "/e.xml", in_ + "/d.xml");  // a document, but of e.txt
  const std::string document = ReadFile(in_ + "/d.xml");
  WriteFile(in_ + "/d.txt", maket);
  EXPECT_EQ(Run({in_ + "/d.txt"}).failed, 1);
  EXPECT_EQ(ReadFile(in_ + "/d.xml"), document);
}

TEST(SourceMark, OnlyTheMarkOfAConvertersDocument) {
  testing_support::TempHome home;
  struct Case {
    const char* text;
    const char* mark;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
       "<volmoraxml><data source=\"a.txt\"><log/></data></volmoraxml>",
       "a.txt"},
      {"<volmoraxml><data><select/></data></volmoraxml>", ""},
      {"<volmoraxml><query source=\"a.txt\"/></volmoraxml>", ""},  // not the data element
      {"<volmoraxml><other/><data source=\"a.txt\"/></volmoraxml>", ""},  // not the first element
      {"((//30817:20240115:1234:5:++", ""},
      {"", ""},
      {"<volmoraxml><data source=\"a.txt\">", "a.txt"},  // unfinished below the mark
  };
  for (const Case& c : cases) {
    WriteFile(home.File("f.xml"), c.text);
    EXPECT_EQ(importer::SourceMark(home.File("f.xml")), c.mark) << c.text;
  }
  // The mark lies within the first 64 KiB.
  WriteFile(home.File("f.xml"), "<volmoraxml" + std::string(70000, ' ') + "><data source=\"a.txt\"/></volmoraxml>");
  EXPECT_EQ(importer::SourceMark(home.File("f.xml")), "");
  EXPECT_EQ(importer::SourceMark(home.File("none.xml")), "");
}

TEST_P(ConverterRun, AnInputNamedLikeItsOutputIsNotTouched) {
  WriteFile(in_ + "/a.xml", "20240101T0030 1.5\n");
  auto outcome = Run({in_ + "/a.xml", "IMPORT", "DELETE"});
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_EQ(ReadFile(in_ + "/a.xml"), "20240101T0030 1.5\n");
  EXPECT_NE(Log().find("ОШИБКА входной файл совпадает с выходным"), std::string::npos) << Log();
  // A mask that matches nothing: nothing to do; a named file that is not there: a failed input.
  auto none = Run({in_ + "/*.none", "IMPORT"});
  EXPECT_EQ(none.files, 0);
  EXPECT_EQ(importer::ConverterExitStatus(none), 0);
  auto missing = Run({in_ + "/day1.txt", "IMPORT"});
  EXPECT_EQ(missing.files, 0);
  EXPECT_EQ(importer::ConverterExitStatus(missing), 1);
  EXPECT_NE(Log().find("! Файл " + in_ + "/day1.txt не найден"), std::string::npos) << Log();
}

}  // namespace
