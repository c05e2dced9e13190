// The selection pass on both engines: preselection from the document (by serial number and
// memory index, bound as values), the document and dependency rows of a confirmed choice of
// parameters of two devices, a parameter chosen twice, an object that is no device parameter, a
// cancelled pass that writes nothing, an unknown server, and the right asked at the confirmation.
#include <gtest/gtest.h>

#include <QFile>

#include "components/jobdoc/selection_pass.h"
#include "components/tests/support/fixture_config.h"
#include "platform/core/volmora.h"

namespace vjobdoc {
namespace {

constexpr int kJob = 0x60000001;

class SelectionPassTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    file = QString::fromStdString(Home()) + QStringLiteral("/Jb010203040005.xml");
    Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(" + std::to_string(kJob) + ", 1, 99, 0)");
  }
  std::vector<dbtest::Row> Depend() {
    return Query(cnf_, "SELECT VarNumb, BaseId FROM TB_Depend WHERE ObjId=" + std::to_string(kJob) + " ORDER BY VarNumb");
  }
  QString file;
  RightCheck yes = [](int) { return true; };
};
VOLMORA_ON_BOTH_ENGINES(SelectionPassTest);

TEST_P(SelectionPassTest, ThreeParametersOfTwoDevices) {
  JobDocument doc;
  doc.Load(file);
  SelectionPass pass(doc, 1, QStringLiteral("VolmoraCNF"));
  SelectionPass::Start start = pass.Begin();
  ASSERT_TRUE(start.error.isEmpty()) << start.error.toStdString();
  EXPECT_TRUE(start.preselected.empty());
  EXPECT_FALSE(start.warning.has_value());
  pass.Chosen(32, QString());
  pass.Chosen(10, QString());
  pass.Chosen(11, QString());
  pass.Chosen(10, QString());  // twice: one element, two rows
  pass.Chosen(20, QString());  // no device parameter: no element, a row all the same
  EXPECT_EQ(Depend(), (std::vector<dbtest::Row>{{"1", "99"}}));  // nothing before the confirmation
  ASSERT_EQ(pass.Confirm(file, yes), QString());
  EXPECT_EQ(Depend(), (std::vector<dbtest::Row>{{"1", "32"}, {"2", "10"}, {"3", "11"}, {"4", "10"}, {"5", "20"}}));
  JobDocument stored;
  ASSERT_TRUE(stored.Load(file));
  QString text = stored.Text();
  EXPECT_EQ(text.count(QStringLiteral("<device ")), 2);
  EXPECT_EQ(text.count(QStringLiteral("<par ")), 3);
  EXPECT_LT(text.indexOf(QStringLiteral("0812346")), text.indexOf(QStringLiteral("0812345")));  // first reported first
  EXPECT_TRUE(text.contains(QStringLiteral("<par memind=\"10\" objid=\"10\" period=\"1800\" name=\"А+ 30 мин\"/>")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("<volmoraxml serverto=\"\">"))) << text.toStdString();

  // The next pass marks what the document holds.
  SelectionPass again(stored, 1, QStringLiteral("VolmoraCNF"));
  SelectionPass::Start next = again.Begin();
  EXPECT_EQ(next.preselected, (std::vector<int>{32, 10, 11}));
  EXPECT_EQ(stored.SelectNode()->children, nullptr);
}

TEST_P(SelectionPassTest, PreselectionDropsWhatTheConfigurationLacks) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<volmoraxml><query><select>"
          "<device serialnumb=\"0812345\"><par memind=\"11\"/><par memind=\"404\"/></device>"
          "<device serialnumb=\"0'); DELETE FROM TB_Objects; --\"><par memind=\"10\"/></device>"
          "</select></query></volmoraxml>");
  f.close();
  JobDocument doc;
  ASSERT_TRUE(doc.Load(file));
  SelectionPass pass(doc, 1, QStringLiteral("VolmoraCNF"));
  SelectionPass::Start start = pass.Begin();
  ASSERT_TRUE(start.error.isEmpty()) << start.error.toStdString();
  EXPECT_EQ(start.preselected, (std::vector<int>{11}));
  EXPECT_EQ(Query(cnf_, "SELECT ObjId FROM TB_Objects").size(), 8u);  // the serial was a value
}

TEST_P(SelectionPassTest, ACancelledPassWritesNothing) {
  JobDocument doc;
  doc.Load(file);
  QByteArray before;
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    before = f.readAll();
  }
  SelectionPass pass(doc, 1, QStringLiteral("VolmoraCNF"));
  pass.Begin();
  pass.Chosen(10, QString());
  pass.Cancel(file);
  EXPECT_EQ(doc.SelectNode()->children, nullptr);
  EXPECT_EQ(Depend(), (std::vector<dbtest::Row>{{"1", "99"}}));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

TEST_P(SelectionPassTest, UnknownServerAndMissingRight) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<volmoraxml serverto=\"nowhere\"><query><select/></query></volmoraxml>");
  f.close();
  JobDocument doc;
  ASSERT_TRUE(doc.Load(file));
  SelectionPass pass(doc, 1, QStringLiteral("VolmoraCNF"));
  SelectionPass::Start start = pass.Begin();
  ASSERT_TRUE(start.warning.has_value());
  EXPECT_EQ(*start.warning, QStringLiteral("  Сервер БД Volmora \"nowhere\" отсутствует в текущей конфигурации.\r\n"
                                           "XML-шаблон будет спроецирован на текущий сервер БД Volmora."));
  EXPECT_TRUE(start.server.isEmpty());
  pass.Chosen(10, QString());
  EXPECT_EQ(doc.ServerTo(), QString());  // the chosen object's server
  int asked = 0;
  QString refused = pass.Confirm(file, [&](int right) {
    asked = right;
    return false;
  });
  EXPECT_FALSE(refused.isEmpty());
  EXPECT_EQ(asked, rtConfig);
  EXPECT_EQ(Depend(), (std::vector<dbtest::Row>{{"1", "99"}}));

  JobDocument profile;
  QFile p(file);
  ASSERT_TRUE(p.open(QIODevice::WriteOnly));
  p.write("<volmoraxml><profile/></volmoraxml>");
  p.close();
  profile.Load(file);
  SelectionPass none(profile, 1, QStringLiteral("VolmoraCNF"));
  EXPECT_FALSE(none.Begin().error.isEmpty());
}

}  // namespace
}  // namespace vjobdoc
