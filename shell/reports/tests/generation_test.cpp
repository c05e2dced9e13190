// The report generator's arguments for a generation: the worked example with two markers (and
// the generator's own reading of those arguments), the cases without markers, with a time of
// day, with debug output, names that are no safe file names, a cancelled date and RunCmd texts
// that break the item form.
#include <gtest/gtest.h>

#include <clocale>

#include "platform/core/volmora.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "shell/reports/generation.h"
#include "shell/reports/tests/report_test_support.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace stavlin::reports {
namespace {

using testkit::Local;
using testkit::ScriptedAsker;

// Checks BuildGeneration and WorkbookFileName without windows or a started program. A
// ScriptedAsker plays the operator: it hands out prepared moments, reduced by the marker's kind,
// and records each question, so a test can compare both the arguments and what was asked. The
// cases run from a full example, read back by the generator's own parser, through a table of names
// and kinds, to cancelled and refused generations.
class GenerationArgs : public testing::Test {
 protected:
  testing_support::TempHome home_;
  // The moments are local calendar readings, so the zone is pinned for the life of each test.
  testing_support::ZoneGuard zone_{testing_support::kZoneMsk};
  // In field order: data folder, RID 17, re-poll choice 1, server SRV, debug off. The expected
  // lists below repeat these values.
  LaunchSettings settings_{QStringLiteral("/srv/volmora"), 17, 1, QStringLiteral("SRV"), false};
};

// Plain strings serve both the comparison with the expected lists and the generator's parser,
// which takes the same form.
std::vector<std::string> Std(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

TEST_F(GenerationArgs, TheWorkedExampleGivesTheGeneratorItsKeysOneByOne) {
  std::setlocale(LC_ALL, "C");  // the month names do not come from the machine's locale
  // Neither answer is passed on as given: kind 1 drops 16:20 and leaves 5 March, kind 2 takes 17
  // March back to 1 March.
  ScriptedAsker asker({Local(2014, 3, 5, 16, 20), Local(2014, 3, 17)});
  vgui::reports::TemplateRow row{QStringLiteral("DT1=\"@1:Дата отчёта\" DT2=\"@2:Месяц\" "), QStringLiteral("Отчёт")};
  Generation g = BuildGeneration(settings_, row, asker);
  ASSERT_EQ(g.status, Generation::Status::kReady) << g.error.toStdString();
  // No confirm_repoll is given, so the choice 1 arrives as AUTOREAD=1 instead of being settled to
  // 2 or 0.
  std::vector<std::string> expected = {"VIEW", "RID=17", "AUTOREAD=1", "SRV=SRV", "DT1=2014/3/5", "DT2=2014/3/1",
                                       "XLS=/srv/volmora/Reports/Отчёт [ 05 мар 2014 Март 2014].xls"};
  EXPECT_EQ(Std(g.args), expected);
  EXPECT_EQ(g.workbook, QStringLiteral("/srv/volmora/Reports/Отчёт [ 05 мар 2014 Март 2014].xls"));
  ASSERT_EQ(asker.asked.size(), 2u);
  // The asker receives the kind and the question already separated, without the "@" and the colon
  // of the item.
  EXPECT_EQ(asker.asked[0], std::make_pair(1, QStringLiteral("Дата отчёта")));
  EXPECT_EQ(asker.asked[1], std::make_pair(2, QStringLiteral("Месяц")));

  // The generator reads these arguments as meant.
  kalvor::RunArgs read;
  // The list goes in as built, without a program name in front.
  kalvor::ParseCommandLine(read, Std(g.args));
  EXPECT_TRUE(read.view);
  EXPECT_EQ(read.rid, 17);
  EXPECT_EQ(read.repoll_mode, 1);
  EXPECT_EQ(read.server, "SRV");
  EXPECT_EQ(read.xls, "/srv/volmora/Reports/Отчёт [ 05 мар 2014 Март 2014].xls");
  // Debug is off in the fixture, so no XML= key was added and the trace path stays empty.
  EXPECT_TRUE(read.trace.empty());
  ASSERT_EQ(read.markers.size(), 2u);
  // These are the reduced moments, not the scripted answers; they are named variables because
  // SystemTime2Second takes an address.
  auto day = Local(2014, 3, 5), month = Local(2014, 3, 1);
  EXPECT_EQ(read.markers[0].number, 1);
  EXPECT_EQ(read.markers[0].mark, SystemTime2Second(&day));
  EXPECT_EQ(read.markers[1].number, 2);
  EXPECT_EQ(read.markers[1].mark, SystemTime2Second(&month));
}

// Each row gives a RunCmd, a name and the answers, and expects only the arguments after SRV=,
// since the first four are the same for all rows. The half-hourly row shows the reduction by
// seconds: with kind 1800, 14:47:10 goes back to 14:30:0. In the quarter row 30 November becomes 1
// October, the start of the fourth quarter.
TEST_F(GenerationArgs, TheWorkbookAndTheDatesFollowTheTemplate) {
  struct Case {
    const char* what;
    const char* run_cmd;
    const char* name;
    bool debug;
    std::vector<std::optional<vcommon::SYSTEMTIME>> answers;
    std::vector<std::string> tail;  // the arguments after SRV=
  } cases[] = {
      {"no marker: nothing asked, no brackets", "", "Баланс", false, {}, {"XLS=/srv/volmora/Reports/Баланс.xls"}},
      {"blanks only", "   ", "Баланс", false, {}, {"XLS=/srv/volmora/Reports/Баланс.xls"}},
      {"half-hourly: a time part, an empty label",
       "DT3=\"@1800:Получас\" ",
       "Профиль",
       false,
       {Local(2014, 3, 5, 14, 47, 10)},
       {"DT3=2014/3/5T14:30:0", "XLS=/srv/volmora/Reports/Профиль [ ].xls"}},
      {"debug: the XML trace last",
       "DT1=\"@4:Год\" ",
       "Год",
       true,
       {Local(2014, 6, 2)},
       {"DT1=2014/1/1", "XLS=/srv/volmora/Reports/Год [ 2014].xls", "XML=/srv/volmora/Xml/Rep2xml.xml"}},
      {"double quotes in the name", "", "Отчёт \"А+\"", false, {}, {"XLS=/srv/volmora/Reports/Отчёт 'А+'.xls"}},
      {"a name that would leave the Reports folder", "", "../../etc/passwd", false, {},
       {"XLS=/srv/volmora/Reports/____etc_passwd.xls"}},
      {"separators and control characters", "", "a\\b/c\td", false, {}, {"XLS=/srv/volmora/Reports/a_b_c_d.xls"}},
      {"quarter", "DT12=\"@3:Квартал\"", "Q", false, {Local(2014, 11, 30)},
       {"DT12=2014/10/1", "XLS=/srv/volmora/Reports/Q [ 4 qw. 2014].xls"}},
  };
  for (const auto& c : cases) {
    ScriptedAsker asker({c.answers.begin(), c.answers.end()});
    // A copy, so that the debug switch of one row does not carry over to the next.
    LaunchSettings s = settings_;
    s.debug = c.debug;
    Generation g = BuildGeneration(s, {QString::fromUtf8(c.run_cmd), QString::fromUtf8(c.name)}, asker);
    // A fatal check: the first row that is not ready ends the whole test, while the EXPECT checks
    // below let the remaining rows run.
    ASSERT_EQ(g.status, Generation::Status::kReady) << c.what;
    std::vector<std::string> expected = {"VIEW", "RID=17", "AUTOREAD=1", "SRV=SRV"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Std(g.args), expected) << c.what;
    // Equal counts mean that each marker was asked once and no scripted answer was left over.
    EXPECT_EQ(asker.asked.size(), c.answers.size()) << c.what;
  }
}

// The empty second answer stands for the operator giving up at DT2, after DT1 has already been
// answered.
TEST_F(GenerationArgs, AGivenUpDateStartsNothing) {
  ScriptedAsker asker({Local(2014, 3, 5), std::nullopt});
  Generation g = BuildGeneration(settings_, {QStringLiteral("DT1=\"@1:a\" DT2=\"@2:b\" DT3=\"@1:c\" "), QStringLiteral("R")},
                                 asker);
  EXPECT_EQ(g.status, Generation::Status::kCancelled);
  // The answer to DT1 is dropped too, because dates reach the arguments only once all markers are
  // answered.
  EXPECT_TRUE(g.args.isEmpty());
  EXPECT_EQ(asker.asked.size(), 2u);  // the third marker is not asked
}

TEST_F(GenerationArgs, ARunCmdThatBreaksTheItemFormIsRefusedBeforeAnyQuestion) {
  const char* broken[] = {
      "RUN=\"@1:macro\" ",               // not a date key
      "DT1=\"@1:a\" XML=\"@1:b\" ",        // a second key that is no date
      "DT123=\"@1:a\" ",                 // three digits
      "DT1=\"@x:a\" ",                   // a kind that is no number
      "DT1=\"@-1:a\" ",                  // a negative kind
      "DT1=\"@1:no closing quote",       // no closing quote
      "DT1=\"1:no at\" ",                // no "@"
      "DT1=2014/3/5 XLS=/etc/passwd ",   // a value instead of an item
  };
  for (const char* run_cmd : broken) {
    // Two answers are ready although none should be used: a question asked by mistake would
    // succeed and show up in the asked list.
    ScriptedAsker asker({Local(2014, 3, 5), Local(2014, 3, 5)});
    Generation g = BuildGeneration(settings_, {QString::fromUtf8(run_cmd), QStringLiteral("R")}, asker);
    EXPECT_EQ(g.status, Generation::Status::kRefused) << run_cmd;
    EXPECT_TRUE(g.args.isEmpty()) << run_cmd;
    // kRefused is also the initial status of a Generation, so the error text is what shows that
    // the refusal was reported.
    EXPECT_FALSE(g.error.isEmpty()) << run_cmd;
    EXPECT_TRUE(asker.asked.empty()) << run_cmd;
  }
}

// The rows cover both kinds of replacement: single characters, and the pair ".." which shrinks to
// one "_". A colon is kept, as in "c:_x", and an empty name stays empty.
TEST(WorkbookFileName, IsOneSafeComponent) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"Отчёт", "Отчёт"},       {"a\"b\"", "a'b'"},   {"..", "_"},   {"a..b", "a_b"},
      {"/abs", "_abs"},         {"c:\\x", "c:_x"},    {"x\ny", "x_y"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkbookFileName(QString::fromUtf8(c.name)).toStdString(), c.file) << c.name;
}

}  // namespace
}  // namespace stavlin::reports
