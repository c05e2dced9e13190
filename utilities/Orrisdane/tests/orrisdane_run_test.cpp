// Orrisdane as a script runs it, on both engines: a real child process in a throw-away
// installation imports the exports it can read, and keeps and logs the others.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/core/archive/tests/archive_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

class OrrisdaneRun : public dbtest::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(Open("VolmoraCNF"), "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(3, 'Meter', 'OrrisXML123')");
    in_ = Home() + "/in";
    std::filesystem::create_directories(in_);
    std::filesystem::create_directories(Home() + "/Logs");
  }

  testing_support::RunResult Orrisdane(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing_support::ProgramPath("Orrisdane")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, {{"VOLMORA_HOME", Home()}, {"TZ", testing_support::kZoneCet}});
  }

  // "MemInd period: DT=Val;..." of the meter's parameters.
  std::string Stored() {
    std::string s;
    int cnf = Open("VolmoraCNF"), data = Open("Volmora");
    for (const auto& p : Query(cnf, "SELECT ObjId, MemInd, Period FROM TB_Objects WHERE DevId=3 ORDER BY MemInd")) {
      s += p[1] + " " + p[2] + ":";
      for (const auto& r : Query(data, "SELECT DT, Val FROM Trend WHERE ObjId=" + p[0] + " ORDER BY DT")) {
        s += " " + r[0] + "=" + r[1];
      }
      s += ";";
    }
    return s;
  }

  std::string in_;
};
VOLMORA_ON_BOTH_ENGINES(OrrisdaneRun);

TEST_P(OrrisdaneRun, ImportsWhatItReadsAndKeepsWhatItRefuses) {
  WriteFile(in_ + "/a.xml",
            "<Export><CumulativeData MeterId=\"123\"><DataBlock><Channel TypeId=\"40\">"
            "<Value DateTime=\"26.03.2015 10:30\">12,5</Value></Channel></DataBlock></CumulativeData>"
            "<BillingData MeterId=\"123\"><Values DateTime=\"1.3.2015\"><Value TypeId=\"1\">100,25</Value></Values>"
            "</BillingData></Export>");
  WriteFile(in_ + "/b.xml", "not xml at all");
  WriteFile(in_ + "/c.xml", "<Export><Readings/></Export>");
  auto r = Orrisdane({"import", in_ + "/*.xml", "delete"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // 10:30 CET closes the interval of 10:00 CET (1427360400); 1 March 00:00 CET is 1425164400.
  EXPECT_EQ(Stored(), "1 0: 1425164400=100.25;40 1800: 1427360400=12.5;");
  EXPECT_FALSE(std::filesystem::exists(in_ + "/a.xml"));
  EXPECT_FALSE(std::filesystem::exists(in_ + "/rza.xml"));
  EXPECT_EQ(ReadFile(in_ + "/b.xml"), "not xml at all");
  EXPECT_TRUE(std::filesystem::exists(in_ + "/c.xml"));
  std::string log = ReadFile(Home() + "/Logs/Orrisdane.log");
  const std::string texts[] = {"Orrisdane import " + in_ + "/*.xml delete \n", "rza.xml ..OK", "Импорт " + in_ + "/rza.xml .. OK",
                           "rzb.xml .. ОШИБКА не XML-документ",
                           "rzc.xml .. ОШИБКА в документе нет блоков 'CumulativeData' и 'BillingData'"};
  for (const std::string& text : texts) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  EXPECT_NE(r.out.find("=== Orrisdane : convertor ==="), std::string::npos);
  // The refusals are told on standard error; the log ends with the status.
  EXPECT_NE(r.err.find("rzb.xml .. ОШИБКА не XML-документ"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rzc.xml .. ОШИБКА"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("rza.xml"), std::string::npos) << r.err;
  EXPECT_TRUE(log.ends_with(" Код завершения 1\n")) << log;
  // Without a mask: nothing but the banner, the argument line and the status.
  r = Orrisdane({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadFile(Home() + "/Logs/Orrisdane.log").ends_with(" Код завершения 0\n"));
}

// An export whose output name is another export of the mask is refused and kept; the other one
// goes through.
TEST_P(OrrisdaneRun, AnOutputNamedLikeAnotherInputKeepsBoth) {
  const std::string m1 = "<Export><BillingData MeterId=\"123\"><Values DateTime=\"1.3.2015\">"
                         "<Value TypeId=\"1\">1</Value></Values></BillingData></Export>";
  const std::string rzm1 = "<Export><BillingData MeterId=\"123\"><Values DateTime=\"2.3.2015\">"
                           "<Value TypeId=\"1\">2</Value></Values></BillingData></Export>";
  WriteFile(in_ + "/m1.xml", m1);
  WriteFile(in_ + "/rzm1.xml", rzm1);
  auto r = Orrisdane({in_ + "/*", "IMPORT", "DELETE"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(ReadFile(in_ + "/m1.xml"), m1);
  EXPECT_FALSE(std::filesystem::exists(in_ + "/rzm1.xml"));  // imported from rzrzm1.xml and deleted
  EXPECT_FALSE(std::filesystem::exists(in_ + "/rzrzm1.xml"));
  EXPECT_EQ(Stored(), "1 0: 1425250800=2;");  // 2 March 00:00 CET only
  const std::string log = ReadFile(Home() + "/Logs/Orrisdane.log");
  const std::string refused = "/m1.xml --> " + in_ + "/rzm1.xml .. ОШИБКА выходной файл - другой входной файл";
  EXPECT_NE(log.find("Генерация " + in_ + refused), std::string::npos) << log;
}

}  // namespace
