// The report selection's rows on both database engines: the papers of a template with their
// users (also one whose user row is gone), the row a generation reads, and rename and delete of
// a paper, refused without the right and stored as typed with it.
#include <gtest/gtest.h>

#include "components/data/tvolmora.h"
#include "components/reports/report_rows.h"
#include "components/reports/tests/local_moment.h"
#include "components/tests/support/fixture_config.h"
#include "platform/core/volmora.h"

namespace vgui::reports {
namespace {

using testkit::Local;

class ReportRows : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto at = [](int day, int hour) {
      auto t = Local(2014, 3, day, hour);
      return std::to_string(SystemTime2Second(&t));
    };
    Exec(cnf_, "UPDATE TB_Reports SET RunCmd='DT1=\"@1:Дата\" ' WHERE RepId=2");
    Exec(cnf_, "UPDATE TB_Reports SET UserId=99, TmCreate=" + at(6, 9) + " WHERE RepId=5");
    Exec(cnf_, "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media, UserId, TmCreate) "
               "SELECT 6, 2, 2, 'Отчёт 01.03', 'EXCEL', UserId, " + at(1, 10) + " FROM TB_User WHERE Name='admin'");
    Exec(cnf_, "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media, UserId, TmCreate) "
               "SELECT 7, 2, 2, 'Отчёт 10.03', 'EXCEL', UserId, " + at(10, 8) + " FROM TB_User WHERE Name='viewer'");
  }

  std::vector<std::string> Names(int parent) {
    std::vector<std::string> out;
    for (const Paper& p : ReadPapers(QString(), parent)) out.push_back(p.name.toStdString());
    return out;
  }
};
VOLMORA_ON_BOTH_ENGINES(ReportRows);

TEST_P(ReportRows, ThePapersOfATemplateOldestFirstWithTheirUsers) {
  auto papers = ReadPapers(QString(), 2);
  ASSERT_EQ(papers.size(), 3u);
  EXPECT_EQ(papers[0].name, QStringLiteral("Отчёт 01.03"));
  EXPECT_EQ(papers[0].created, QStringLiteral("01.03.2014 10:00:00"));
  EXPECT_EQ(papers[0].who, QStringLiteral("admin"));
  EXPECT_EQ(papers[0].rep_id, 6);
  EXPECT_EQ(papers[1].name, QStringLiteral("Отчёт 05.03"));
  EXPECT_EQ(papers[1].who, QString());  // its user row is gone: listed all the same
  EXPECT_EQ(papers[2].who, QStringLiteral("viewer"));
  EXPECT_TRUE(ReadPapers(QString(), 3).empty());  // a template without papers
  EXPECT_TRUE(ReadPapers(QString(), 6).empty());  // a paper has none below it
  EXPECT_TRUE(ReadPapers(QStringLiteral("NOSUCHSERVER"), 2).empty());
}

TEST_P(ReportRows, TheRowOfAGenerationAndAMissingOne) {
  TemplateRow row = ReadTemplateRow(QString(), 2);
  EXPECT_EQ(row.name, QStringLiteral("Отчёт"));
  EXPECT_EQ(row.run_cmd, QStringLiteral("DT1=\"@1:Дата\" "));
  EXPECT_EQ(ReadTemplateRow(QString(), 3).run_cmd, QString());
  try {
    ReadTemplateRow(QString(), 999);
    ADD_FAILURE() << "a missing row was read";
  } catch (const vgui::DbError& e) {
    EXPECT_STREQ(e.what(), "Rezult not fetched");
  }
}

TEST_P(ReportRows, RenameAndDeleteNeedTheRightAtTheChange) {
  struct Asked {
    int right = 0;
    QString message;
  };
  auto check = [](Asked* asked, bool held) {
    return [asked, held](int right, const QString& message) {
      asked->right = right;
      asked->message = message;
      return held;
    };
  };

  // Without the right nothing changes.
  Asked asked;
  auto r = RenamePaper(QString(), 6, QStringLiteral("Новое"), check(&asked, false));
  EXPECT_EQ(r.status, ChangeResult::Status::kRefused);
  EXPECT_EQ(asked.right, rtTemplates);
  EXPECT_FALSE(asked.message.isEmpty());
  r = DeletePaper(QString(), 6, check(&asked, false));
  EXPECT_EQ(r.status, ChangeResult::Status::kRefused);
  EXPECT_EQ(Names(2), (std::vector<std::string>{"Отчёт 01.03", "Отчёт 05.03", "Отчёт 10.03"}));

  // With it: the name as typed (quotes and all), then the paper is gone.
  r = RenamePaper(QString(), 6, QStringLiteral("Март 'итог' \"2014\" %1"), check(&asked, true));
  EXPECT_EQ(r.status, ChangeResult::Status::kDone) << r.error.toStdString();
  EXPECT_EQ(Names(2), (std::vector<std::string>{"Март 'итог' \"2014\" %1", "Отчёт 05.03", "Отчёт 10.03"}));
  r = DeletePaper(QString(), 5, check(&asked, true));
  EXPECT_EQ(r.status, ChangeResult::Status::kDone) << r.error.toStdString();
  EXPECT_EQ(Names(2), (std::vector<std::string>{"Март 'итог' \"2014\" %1", "Отчёт 10.03"}));

  // A failing database is reported, not swallowed.
  r = RenamePaper(QStringLiteral("NOSUCHSERVER"), 7, QStringLiteral("x"), check(&asked, true));
  EXPECT_EQ(r.status, ChangeResult::Status::kFailed);
  EXPECT_FALSE(r.error.isEmpty());
  r = DeletePaper(QStringLiteral("NOSUCHSERVER"), 7, check(&asked, true));
  EXPECT_EQ(r.status, ChangeResult::Status::kFailed);
  EXPECT_EQ(Names(2).size(), 2u);
}

}  // namespace
}  // namespace vgui::reports
