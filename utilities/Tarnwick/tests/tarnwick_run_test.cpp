// Tarnwick as a script runs it, on both engines: a real child process in a throw-away
// installation under a zone with summer time. A maket written by the maket generator (XML job
// action 9) from stored values comes back as the same values; refused files are kept and logged
// while the others go through; unusable line codes become templates in the settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/base/textcode.h"
#include "common/xml/xmljob_texts.h"
#include "platform/core/xmljob/tests/xmljob_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr uint32_t kJan15 = 1705273200;  // 2024-01-15 00:00 CET

std::string Unescaped(std::string text) {
  const std::pair<const char*, const char*> entities[] = {{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"},
                                                          {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  }
  return text;
}

class TarnwickRun : public dbtest::XmlJobTest {
 protected:
  void SetUp() override {
    XmlJobTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* sql : {
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(7, 'Подстанция', 'MK-7')",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period, DimId) "
             "VALUES(300, 'Фидер 5 (макет 30817) : потребление за сутки', 1, 7, 300, 1, 1)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) "
             "VALUES(301, 'Фидер 5 (макет 30817) : Почасовой ГН', 1, 7, 301, 3600)",
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(8, 'Объект', '1234_5')",
         }) {
      Exec(cnf_, sql);
    }
    in_ = Home() + "/in";
    std::filesystem::create_directories(in_);
    std::filesystem::create_directories(Home() + "/Logs");
  }

  testing_support::RunResult Tarnwick(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing_support::ProgramPath("Tarnwick")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, {{"VOLMORA_HOME", Home()}, {"TZ", testing_support::kZoneCet}});
  }

  // "DT=Val;" of a parameter.
  std::string Values(int oid) {
    std::string s;
    for (const auto& r : Query(data_, "SELECT DT, Val FROM Trend WHERE ObjId=" + std::to_string(oid) + " ORDER BY DT")) {
      s += r[0] + "=" + r[1] + ";";
    }
    return s;
  }

  // The values of the device "1234_5" as "MemInd DT=Val;".
  std::string DeviceValues() {
    std::string s;
    for (const auto& p : Query(cnf_, "SELECT ObjId, MemInd FROM TB_Objects WHERE DevId=8 ORDER BY MemInd")) {
      s += p[1] + " " + Values(std::stoi(p[0]));
    }
    return s;
  }

  std::string Log() { return ReadFile(Home() + "/Logs/Tarnwick.log"); }
  // The text of the log's last line, after its process id and time.
  std::string LastLine() {
    std::string log = Log();
    if (log.empty()) return "";
    size_t start = log.rfind('\n', log.size() - 2);
    std::string line = log.substr(start == std::string::npos ? 0 : start + 1);
    size_t text = line.find(' ', line.find('.'));
    return text == std::string::npos ? line : line.substr(text + 1);
  }
  std::string Settings() { return ReadFile(Home() + "/Settings/tarnwick.xml"); }
  static void WriteMaket(const std::string& path, const std::string& utf8) { WriteFile(path, vcommon::Utf8ToCp1251(utf8)); }

  testing_support::ZoneGuard zone_{testing_support::kZoneCet};
  std::string in_;
};
VOLMORA_ON_BOTH_ENGINES(TarnwickRun);

// A 30817 line of the object "1234_5" for 15 January 2024: daily value and 24 hours.
std::string Line30817(const std::string& code, int values = 24) {
  std::string line = "(" + code + "):100*kWh:";
  for (int j = 1; j <= values; ++j) line += std::to_string(j) + ",5:";
  return line;
}

TEST_P(TarnwickRun, AMaketOfTheGeneratorComesBackAsTheSameValues) {
  std::vector<std::tuple<uint32_t, double, int32_t>> hours;
  for (int j = 0; j < 24; ++j) {
    if (j != 7) hours.emplace_back(kJan15 + j * 3600, j * 1.25, 1);
  }
  Write(301, hours);
  Write(300, {{kJan15, 123.5, 1}});
  const std::string before = Values(300) + "|" + Values(301);
  dbtest::JobRun run = Run(vcommon::kXmlLayout, nullptr, "CODE=30817&DATE=2024/01/15");
  ASSERT_EQ(run.code, 1) << run.output;
  std::string fragment = vcommon::Cp1251ToUtf8(run.output);
  size_t from = fragment.find("<pre>"), to = fragment.find("</pre>");
  ASSERT_NE(to, std::string::npos) << fragment;
  WriteMaket(in_ + "/mk7.txt", Unescaped(fragment.substr(from + 5, to - from - 5)));
  Exec(data_, "DELETE FROM Trend");
  ASSERT_EQ(Values(301), "");
  auto r = Tarnwick({in_ + "/*.txt", "IMPORT", "DELETE"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Values(300) + "|" + Values(301), before) << Log();
  EXPECT_FALSE(std::filesystem::exists(in_ + "/mk7.txt"));
  EXPECT_FALSE(std::filesystem::exists(in_ + "/mk7.xml"));
  EXPECT_NE(r.out.find("=== Tarnwick : makets processor ==="), std::string::npos);
  EXPECT_EQ(LastLine(), "Код завершения 0\n") << Log();
  EXPECT_EQ(r.err, "");
}

TEST_P(TarnwickRun, RefusedFilesAreKeptAndTheOthersGoThrough) {
  const std::string header = "((//30817:20240115:1234:5:++\r\n";
  WriteMaket(in_ + "/a_header.txt", "; comment\r\n((//30817:20240115:1234:5:\r\n" + Line30817("3") + "==))\r\n");
  WriteMaket(in_ + "/b_count.txt", header + Line30817("3", 23) + "==))\r\n");
  WriteMaket(in_ + "/c_model.txt", "((//40000:20240115:1234:5:++\r\n" + Line30817("3") + "\r\n");
  WriteMaket(in_ + "/d_good.txt", "; день\r\n" + header + Line30817("4") + "\r\n\x1a\r\n");
  WriteMaket(in_ + "/e_empty.txt", header);
  auto r = Tarnwick({in_ + "/*.txt", "IMPORT", "DELETE"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(LastLine(), "Код завершения 1\n") << Log();
  // The reasons are on standard error, the files that went through are not.
  for (const char* refused : {"a_header.xml .. ОШИБКА", "b_count.xml .. ОШИБКА", "c_model.xml .. ОШИБКА",
                              "e_empty.xml .. ОШИБКА"}) {
    EXPECT_NE(r.err.find(refused), std::string::npos) << refused << "\n" << r.err;
    EXPECT_EQ(r.out.find(refused), std::string::npos) << refused << "\n" << r.out;
  }
  EXPECT_EQ(r.err.find("d_good"), std::string::npos) << r.err;
  std::string log = Log();
  for (const char* refused : {"a_header.txt", "b_count.txt", "c_model.txt", "e_empty.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(in_ + "/" + refused)) << refused;
  }
  for (std::string text : {"a_header.xml .. ОШИБКА Отсутствует '++' в первой строке",
                           "b_count.xml .. ОШИБКА Неправильное кол-во интервалов (23), ожидалось 24",
                           "c_model.xml .. ОШИБКА Макет 40000 не поддерживается в данной версии программы",
                           "d_good.xml ..OK", "e_empty.xml .. ОШИБКА в файле нет строк данных"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  // The refused file's document holds its lines and the reason.
  std::string doc = vcommon::Cp1251ToUtf8(ReadFile(in_ + "/b_count.xml"));
  EXPECT_NE(doc.find("windows-1251"), std::string::npos);
  EXPECT_NE(doc.find("<err>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("Неправильное кол-во интервалов"), std::string::npos) << doc;
  // Only the good file's line was stored: the day's value at midnight, the hours after it.
  std::string stored = DeviceValues();
  EXPECT_NE(stored.find("400 " + std::to_string(kJan15) + "=100;"), std::string::npos) << stored;
  EXPECT_NE(stored.find("401 " + std::to_string(kJan15) + "=1.5;" + std::to_string(kJan15 + 3600) + "=2.5;"),
            std::string::npos) << stored;
  EXPECT_EQ(stored.find("300 "), std::string::npos) << stored;
  EXPECT_FALSE(std::filesystem::exists(in_ + "/d_good.txt"));
}

// Two makets a.txt and a.xml: a.txt's document would be written over a.xml, and a.xml's over
// itself. Both are refused and kept, nothing is stored, and the run fails.
TEST_P(TarnwickRun, MaketsWhoseDocumentsCollideAreKept) {
  const std::string header = "((//30817:20240115:1234:5:++\r\n";
  WriteMaket(in_ + "/a.txt", header + Line30817("4") + "\r\n");
  WriteMaket(in_ + "/a.xml", header + Line30817("5") + "\r\n");
  const std::string a_txt = ReadFile(in_ + "/a.txt"), a_xml = ReadFile(in_ + "/a.xml");
  auto r = Tarnwick({in_ + "/*", "IMPORT", "DELETE"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(ReadFile(in_ + "/a.txt"), a_txt);
  EXPECT_EQ(ReadFile(in_ + "/a.xml"), a_xml);
  EXPECT_EQ(DeviceValues(), "");
  const std::string log = Log();
  for (std::string text : {"a.txt --> " + in_ + "/a.xml .. ОШИБКА выходной файл - другой входной файл",
                           "a.xml --> " + in_ + "/a.xml .. ОШИБКА входной файл совпадает с выходным"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

TEST_P(TarnwickRun, UnusableLineCodesBecomeTemplates) {
  const std::string header = "((//30817:20240115:1234:5:++\r\n";
  WriteMaket(in_ + "/a.txt", header + Line30817("A12") + "\r\n");
  WriteMaket(in_ + "/b.txt", header + Line30817("123456789") + "\r\n" + Line30817("6") + "\r\n");
  auto r = Tarnwick({in_ + "/*.txt", "IMPORT"});
  EXPECT_EQ(r.status, 1) << r.out;
  std::string settings = Settings();
  EXPECT_NE(settings.find("<changeline from=\"A12\" to=\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("<changeline from=\"123456789\" to=\""), std::string::npos) << settings;
  std::string log = Log();
  EXPECT_NE(log.find("a.xml .. ОШИБКА В обозначении кода линии присутствует символ нецифра"), std::string::npos) << log;
  EXPECT_NE(log.find("Неправильный код линии (123456789)! В файл tarnwick.xml занесён шаблон подстановки. "
                     "Отредактируйте  его!"), std::string::npos) << log;
  EXPECT_NE(log.find("b.xml ..OK"), std::string::npos) << log;
  EXPECT_NE(DeviceValues().find("600 "), std::string::npos);
  // Run again unedited: the template is no mapping, the file is still refused.
  r = Tarnwick({in_ + "/a.txt", "IMPORT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(DeviceValues().find("1200 "), std::string::npos);
  // The operator sets the number: A12 becomes line 12.
  size_t at = settings.find("from=\"A12\" to=\"") + 15;
  settings.replace(at, settings.find('"', at) - at, "12");
  WriteFile(Home() + "/Settings/tarnwick.xml", settings);
  r = Tarnwick({in_ + "/a.txt", "IMPORT", "DELETE"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(DeviceValues().find("1200 " + std::to_string(kJan15) + "=100;"), std::string::npos) << DeviceValues();
  EXPECT_FALSE(std::filesystem::exists(in_ + "/a.txt"));
}

TEST_P(TarnwickRun, DirectionsAndSettingsErrors) {
  WriteMaket(in_ + "/d.txt", "((//30818:20240115:1234:5:++\r\n(9\"Н9\"):1*kWh:2:3:4:5:6:7:8:9:10:11:12:==))\r\n");
  auto r = Tarnwick({in_ + "/d.txt", "IMPORT", "MODES=1"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string stored = DeviceValues();
  EXPECT_NE(stored.find("920 " + std::to_string(kJan15) + "=1;"), std::string::npos) << stored;
  EXPECT_NE(stored.find("929 " + std::to_string(kJan15) + "=10;"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("930 "), std::string::npos) << stored;
  EXPECT_NE(Log().find("Внимание! Строка данных макета 30818 содержит более 10 значений"), std::string::npos);
  // A settings pair without its number ends the run before any file.
  WriteFile(Home() + "/Settings/tarnwick.xml",
            "<volmoraxml><profile><tarnwick><changeline from=\"A1\"/></tarnwick></profile></volmoraxml>");
  r = Tarnwick({in_ + "/d.txt", "IMPORT"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(Log().find("В секции 'changeline' отсутствует поле 'to'"), std::string::npos);
  EXPECT_NE(r.err.find("В секции 'changeline' отсутствует поле 'to'"), std::string::npos) << r.err;
  EXPECT_EQ(LastLine(), "Код завершения 2\n") << Log();
  // A MODES= that is no number ends the run at once.
  r = Tarnwick({in_ + "/d.txt", "MODES=x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(Log().find("MODES=x: не число"), std::string::npos) << Log();
  EXPECT_NE(r.err.find("MODES=x: не число"), std::string::npos) << r.err;
  EXPECT_EQ(LastLine(), "Код завершения 2\n") << Log();
  // Without a mask: the banner and the argument line, nothing else.
  r = Tarnwick({"IMPORT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Log().find("EXECUTE IMPORT \n"), std::string::npos) << Log();
  EXPECT_EQ(LastLine(), "Код завершения 0\n") << Log();
}

// A named file that is not there fails the run, a mask that matches nothing does not: the log's
// last line names the status the process ends with, and a failure says why on standard error.
TEST_P(TarnwickRun, TheLastLogLineIsTheExitStatus) {
  struct Case {
    std::string mask;
    int status;
    const char* err;
  } cases[] = {
      {in_ + "/missing.txt", 1, "не найден"},
      {in_ + "/*.none", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto r = Tarnwick({c.mask, "IMPORT"});
    EXPECT_EQ(r.status, c.status) << c.mask << "\n" << r.out << r.err;
    EXPECT_EQ(LastLine(), "Код завершения " + std::to_string(c.status) + "\n") << Log();
    if (c.err == nullptr) {
      EXPECT_EQ(r.err, "") << c.mask;
    } else {
      EXPECT_NE(r.err.find(c.mask), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

}  // namespace
