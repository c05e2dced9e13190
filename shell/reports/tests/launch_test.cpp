// The start of the report generator as a real child process: a stand-in program named as the
// generator records the arguments it receives, through a FIFO that the test reads with a
// generous deadline. The arguments arrive one by one, exactly as built, with no shell between
// (blanks, quotes, "$(...)" and ";" of a template's name stay text); a missing program is reported.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <clocale>

#include "shell/reports/generation.h"
#include "shell/reports/generator_start.h"
#include "shell/reports/tests/report_test_support.h"
#include "tests/support/argv_fifo.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace stavlin::reports {
namespace {

using testkit::Local;
using testkit::ScriptedAsker;

class GeneratorLaunch : public testing::Test {
 protected:
  void SetUp() override {
    data_ = QString::fromStdString(home_.Path());
    program_ = QDir(data_).filePath(QString::fromUtf8(kGeneratorProgram));
    ASSERT_TRUE(QFile::link(QStringLiteral(ARGV_RECORDER), program_));
    std::string fifo = home_.File("argv.fifo");
    ASSERT_TRUE(fifo_.Open(fifo));
    setenv(testing_support::kArgvRecorderLog, fifo.c_str(), 1);
  }
  void TearDown() override { unsetenv(testing_support::kArgvRecorderLog); }
  std::vector<std::string> NextRun() { return fifo_.NextRun(); }

  testing_support::TempHome home_;
  testing_support::ZoneGuard zone_{testing_support::kZoneMsk};
  QString data_, program_;
  testing_support::ArgvFifo fifo_;
};

TEST_F(GeneratorLaunch, TheGeneratorReceivesEachKeyAsOneArgument) {
  std::setlocale(LC_ALL, "C");
  ScriptedAsker asker({Local(2014, 3, 5), Local(2014, 3, 1)});
  LaunchSettings settings{data_, 17, 1, QStringLiteral("SRV"), false};
  Generation g = BuildGeneration(settings, {QStringLiteral("DT1=\"@1:День\" DT2=\"@2:Месяц\" "), QStringLiteral("Отчёт")},
                                 asker);
  ASSERT_EQ(g.status, Generation::Status::kReady);
  QString error;
  ASSERT_TRUE(StartGenerator(program_, g.args, &error)) << error.toStdString();
  std::vector<std::string> expected = {"Kalvor", "VIEW",         "RID=17",       "AUTOREAD=1", "SRV=SRV",
                                       "DT1=2014/3/5", "DT2=2014/3/1",
                                       "XLS=" + data_.toStdString() + "/Reports/Отчёт [ 05 мар 2014 Март 2014].xls"};
  EXPECT_EQ(NextRun(), expected);

  // A name full of what a shell would act on stays one argument of plain text.
  ScriptedAsker none({});
  settings.server.clear();
  settings.debug = true;
  g = BuildGeneration(settings, {QString(), QStringLiteral("a \"b\"; $(touch pwned) `id` *")}, none);
  ASSERT_EQ(g.status, Generation::Status::kReady);
  ASSERT_TRUE(StartGenerator(program_, g.args, &error)) << error.toStdString();
  expected = {"Kalvor", "VIEW", "RID=17", "AUTOREAD=1", "SRV=",
              "XLS=" + data_.toStdString() + "/Reports/a 'b'; $(touch pwned) `id` *.xls",
              "XML=" + data_.toStdString() + "/Xml/Rep2xml.xml"};
  EXPECT_EQ(NextRun(), expected);
  EXPECT_FALSE(QFile::exists(QDir(data_).filePath(QStringLiteral("pwned"))));
}

TEST_F(GeneratorLaunch, AMissingProgramIsReported) {
  QString error;
  EXPECT_FALSE(StartGenerator(QDir(data_).filePath(QStringLiteral("nothing/Kalvor")), {QStringLiteral("VIEW")}, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("nothing/Kalvor"))) << error.toStdString();
}

}  // namespace
}  // namespace stavlin::reports
