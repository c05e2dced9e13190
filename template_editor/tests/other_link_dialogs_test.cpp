// The other link dialogs offscreen: a new time marker in a template with DT1 and DT3, with a
// period in seconds, read back; and on both engines the query dialog's test run over a generated
// table of 150000 rows (the row limit and its overflow line), the write-back dialog, the property
// dialog on a device with and without properties and the RTD formula dialog. The links written
// are the shared format. Screenshots are saved.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>

#include "components/app/screenshot.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tree/tvolmora_view.h"
#include "appbase/template_links/other_links.h"
#include "appbase/template_links/query_link.h"
#include "template_editor/marker_dialog.h"
#include "template_editor/prop_dialog.h"
#include "template_editor/query_dialog.h"
#include "template_editor/query_test_run.h"
#include "template_editor/rtd_dialog.h"
#include "template_editor/write_dialog.h"

namespace tavrin {
namespace {

// Drives the link dialogs as a user would, by clicking their buttons, and then reads the link text
// they leave behind. The marker dialog needs no database; the others run once on each engine
// against the fixture's configuration and an archive table filled here. Each dialog is shown
// before its fields are checked, and several are opened again with their own result to see that it
// reads back. The engine's name goes into the screenshot names, so one run does not overwrite the
// other's pictures.
QString Shot(const char* name, bool pg) { return QString::fromLatin1(name) + (pg ? "_pg" : "_sqlite"); }

TEST(MarkerDialogTest, ANewMarkerWithAPeriodInSeconds) {
  // The dialog's memory is shared by the process; a DONTASK left by an earlier use would otherwise
  // change the starting state.
  MarkerUnit() = vlinks::dtdef{};
  std::vector<vlinks::dtdef> markers(2);
  markers[0].Number = 1, markers[0].Name = "DT1";
  markers[1].Number = 3, markers[1].Name = "DT3";
  MarkerDialog d(QString(), markers);
  d.show();
  // Child widgets report isVisible() as false while their window is hidden, so the visibility
  // checks need the window shown first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.NameEdit()->text(), QStringLiteral("DT4"));
  EXPECT_FALSE(d.NameEdit()->isEnabled());
  EXPECT_EQ(d.TypeGroup()->checkedId(), 5);
  EXPECT_EQ(d.Question()->text(), QStringLiteral("Select date"));
  EXPECT_FALSE(d.Seconds()->isVisible());
  // click() goes through the button's signals as a real click does.
  d.TypeGroup()->button(0)->click();
  EXPECT_TRUE(d.Seconds()->isVisible());
  d.Seconds()->setValue(900);
  d.Question()->setText(QStringLiteral("Начало получаса"));
  d.DontAsk()->click();
  // The question can no longer be edited, yet its text is still written to the link, as the check
  // of Query shows.
  EXPECT_FALSE(d.Question()->isEnabled());
  vgui::SaveScreenshot(&d, QStringLiteral("tavrin_marker"));
  d.OkButton()->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  vlinks::dtdef back;
  ASSERT_TRUE(vlinks::ParseTimeMarker(d.LinkText().toStdString(), back)) << d.LinkText().toStdString();
  EXPECT_EQ(back.Type, 900);
  EXPECT_EQ(back.Number, 4);
  EXPECT_EQ(back.Query, "Начало получаса");
  EXPECT_EQ(back.DontAsk, 1);

  // The list passed still holds only DT1 and DT3, so the values must come from the link text.
  MarkerDialog again(d.LinkText(), markers);
  again.show();
  EXPECT_EQ(again.TypeGroup()->checkedId(), 0);
  EXPECT_TRUE(again.Seconds()->isVisible());
  EXPECT_EQ(again.Seconds()->value(), 900);
  EXPECT_TRUE(again.DontAsk()->isChecked());
  again.CancelButton()->click();
  EXPECT_EQ(again.result(), QDialog::Rejected);
  // After Cancel the link text is empty even though the dialog was opened with a link, so a caller
  // must not write it to the cell.
  EXPECT_TRUE(again.LinkText().isEmpty());
}

class OtherLinkDialogs : public vgui::testkit::ComponentsDbTest {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the old
  // selection.
  static void Choose(vgui::TVolmoraView* tree, uint32_t oid) {
    ASSERT_TRUE(tree->Focus(oid, tree->Server)) << oid;
    tree->ChooseCurrent();
  }
  vgui::testkit::ScriptedPrompter prompter_;
};
VOLMORA_ON_BOTH_ENGINES(OtherLinkDialogs);

TEST_P(OtherLinkDialogs, TheQueryTestRunKeepsTheRowLimit) {
  const int data = Open("Volmora");
  Exec(data, "CREATE TABLE BigRows (N INTEGER NOT NULL, DT INTEGER NOT NULL)");
  // One statement counts x from 1 to 150000 (the last step is taken at 149999), in syntax both
  // engines accept. DT is 1700000000 plus x, so each row has its own moment.
  Exec(data,
       "INSERT INTO BigRows(N, DT) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<150000) "
       "SELECT x, 1700000000+x FROM c");

  // LIMIT=0 sets no limit of its own; the run then stops at 100000 rows.
  QueryDialog d(QStringLiteral("DSN=volmora SELECT=\"N,DT\" FROM=\"BigRows\" ORDERBY=\"N\" ASTIME=2 LIMIT=0 SHIFT=0"), {},
                QString());
  d.resize(700, 600);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.Dsn()->currentText(), QStringLiteral("Volmora"));
  EXPECT_EQ(d.AsTime()->value(), 2);
  d.CheckButton()->click();
  EXPECT_EQ(d.ErrorLabel()->text(), QStringLiteral("OK"));
  EXPECT_EQ(d.SqlLabel()->text(), QStringLiteral("SELECT N,DT FROM BigRows ORDER BY N"));
  // 100000 rows and one more line that reports the overflow.
  ASSERT_EQ(d.Rows()->topLevelItemCount(), 100001);
  // PostgreSQL folds unquoted column names to lower case and SQLite keeps them, hence the
  // comparison in upper case.
  EXPECT_EQ(d.Rows()->headerItem()->text(0).toUpper(), QStringLiteral("N"));
  EXPECT_EQ(d.Rows()->topLevelItem(0)->text(0), QStringLiteral("1"));
  // The marks of the ASTIME column show as local date and time.
  const time_t first = 1700000001;
  struct tm local {};
  // The expected text is computed in the machine's own time zone, so the check holds wherever the
  // test runs.
  localtime_r(&first, &local);
  char expected[96];
  std::snprintf(expected, sizeof expected, "%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  EXPECT_EQ(d.Rows()->topLevelItem(0)->text(1).toStdString(), expected);
  EXPECT_EQ(d.Rows()->topLevelItem(100000)->text(0), QStringLiteral("-- row limit (100000) overflow (150000) --"));

  // A smaller limit, an error, and a second statement.
  d.Limit()->setValue(10);
  d.Where()->setText(QStringLiteral("N<=12"));
  d.CheckButton()->click();
  // Twelve rows match and ten are shown, so there are 11 lines; the last one still gives the full
  // count of 12.
  ASSERT_EQ(d.Rows()->topLevelItemCount(), 11);
  EXPECT_EQ(d.Rows()->topLevelItem(10)->text(0), QStringLiteral("-- row limit (10) overflow (12) --"));
  vgui::SaveScreenshot(&d, Shot("tavrin_query", Pg()));
  d.From()->setText(QStringLiteral("NoSuchTable"));
  d.CheckButton()->click();
  EXPECT_NE(d.ErrorLabel()->text(), QStringLiteral("OK"));
  // The rows of the previous run must go, or they would look like the result of the failed
  // statement.
  EXPECT_EQ(d.Rows()->topLevelItemCount(), 0);
  d.From()->setText(QStringLiteral("BigRows; DELETE FROM BigRows"));
  // Without this the old condition N<=12 would end up behind the DELETE.
  d.Where()->clear();
  d.CheckButton()->click();
  EXPECT_NE(d.ErrorLabel()->text(), QStringLiteral("OK"));
  // OK writes the link from the fields as they stand, so the table name is put back first.
  d.From()->setText(QStringLiteral("BigRows"));

  d.Shift()->setChecked(true);
  d.OkButton()->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  vlinks::QueryLink q;
  ASSERT_TRUE(vlinks::ReadQueryLink(d.LinkText().toStdString(), &q));
  EXPECT_EQ(q.Dsn, "Volmora");
  // The 10 comes from the limit field, not from the LIMIT=0 the dialog was opened with.
  EXPECT_EQ(q.Limit, 10);
  EXPECT_EQ(q.AsTime, 2);
  EXPECT_TRUE(q.Shift);
  EXPECT_EQ(q.Where, "");

  // The second statement did not run, and the session of a test run refuses writes whatever
  // the SQL calls.
  QueryTestResult count = RunQueryTest(QStringLiteral("DSN=Volmora SELECT=\"COUNT(*)\" FROM=\"BigRows\""), {}, QString(), 0, 0);
  ASSERT_EQ(count.status, QStringLiteral("OK"));
  ASSERT_EQ(count.rows.size(), 1u);
  // All 150000 rows are still there, which shows that the DELETE had no effect.
  EXPECT_EQ(count.rows[0][0], QStringLiteral("150000"));
  if (Pg()) {
    // nextval changes the sequence from within a plain SELECT, so looking at the statement's first
    // word would not stop it; the read-only session must. SQLite has no sequences, so this part
    // runs on PostgreSQL only.
    Exec(data, "CREATE SEQUENCE TestSeq");
    QueryTestResult write = RunQueryTest(QStringLiteral("DSN=Volmora SELECT=\"nextval('TestSeq')\""), {}, QString(), 0, 0);
    EXPECT_NE(write.status, QStringLiteral("OK"));
    EXPECT_TRUE(write.status.contains(QStringLiteral("read-only"))) << write.status.toStdString();
  }
}

TEST_P(OtherLinkDialogs, WriteBackPropertyAndRtdDialogs) {
  // Write-back: OK only once a parameter is chosen.
  WriteDialog w{QString(), QString()};
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_FALSE(w.OkButton()->isEnabled());
  EXPECT_EQ(w.RowLim()->checkedId(), 0);
  Choose(w.Tree(), 10);
  EXPECT_TRUE(w.OkButton()->isEnabled());
  EXPECT_EQ(w.Label()->text(), QStringLiteral("А+ 30 мин"));
  // Button 1 turns on the fixed row count; with button 0 the link would carry NROW=0.
  w.RowLim()->button(1)->click();
  w.RowCnt()->setValue(48);
  vgui::SaveScreenshot(&w, Shot("tavrin_write", Pg()));
  w.OkButton()->click();
  EXPECT_EQ(w.LinkText(), QStringLiteral("WRITEOID=10 NROW=48"));
  WriteDialog w2(w.LinkText(), QString());
  w2.show();
  EXPECT_EQ(w2.RowLim()->checkedId(), 1);
  EXPECT_EQ(w2.RowCnt()->value(), 48);
  EXPECT_TRUE(w2.OkButton()->isEnabled());

  // Property: the link's device and key, then a device without properties.
  Exec(cnf_, "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(268435457, 'ADDR', '5')");
  Exec(cnf_, "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(268435457, 'KT', '10')");
  // Only KT gets a description. ADDR has none, which gives the placeholder text checked further
  // down.
  Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(8, 100, 'KT', 'Коэффициент трансформации')");
  Exec(cnf_, "UPDATE TB_Devices SET Type=15 WHERE DevId=2");
  PropDialog p(QStringLiteral("PROP=KT SN=0812345"), QString());
  p.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  EXPECT_EQ(p.Devices()->count(), 2);  // type 15 is no device with properties
  EXPECT_EQ(p.Devices()->currentText(), QStringLiteral("[0812345] Счётчик 1"));
  EXPECT_EQ(p.Keys()->currentText(), QStringLiteral("KT"));
  EXPECT_EQ(p.ValueLabel()->text(), QStringLiteral("Текущее значение: KT=10"));
  EXPECT_EQ(p.CommentLabel()->text(), QStringLiteral("Коэффициент трансформации"));
  vgui::SaveScreenshot(&p, Shot("tavrin_prop", Pg()));
  // The entry is found by its text, so the test does not depend on the order of the keys.
  p.Keys()->setCurrentIndex(p.Keys()->findText(QStringLiteral("ADDR")));
  EXPECT_EQ(p.CommentLabel()->text(), QStringLiteral("(Описание свойства отсутствует)"));
  p.Devices()->setCurrentIndex(p.Devices()->findText(QStringLiteral("[77] УСПД")));
  // Changing the device empties the key list; KT and ADDR belong to the other one.
  EXPECT_EQ(p.Keys()->count(), 0);
  EXPECT_EQ(p.ValueLabel()->text(), QStringLiteral("Текущее значение: none=none"));
  p.OkButton()->click();
  EXPECT_EQ(p.LinkText(), QStringLiteral("PROP=none SN=77"));
  // Neither dialog has raised a message box up to this point.
  EXPECT_TRUE(prompter_.Calls().empty());

  // RTD: every digit of the ObjId is read; a new choice writes its name and the view.
  RtdDialog r(QStringLiteral("=RTD(\"VolmoraRTD\",,\"OID=1234567\",\"NAME=old\",\"VIEW=1\",\"DEV=\")"), QString());
  r.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&r));
  EXPECT_EQ(r.Tree()->Selection, 1234567);
  // The label shows the NAME stored in the formula, since no parameter has been chosen in the tree
  // yet.
  EXPECT_EQ(r.Label()->text(), QStringLiteral("old"));
  EXPECT_EQ(r.ViewGroup()->checkedId(), 1);
  Choose(r.Tree(), 11);
  r.ViewGroup()->button(0)->click();
  vgui::SaveScreenshot(&r, Shot("tavrin_rtd", Pg()));
  r.OkButton()->click();
  // The new choice replaces both the ObjId and the name "old", and button 0 sets the view to 0.
  EXPECT_EQ(r.Formula().toStdString(), vlinks::ComposeRtdFormula(11, "А+ сутки", 0));
}

}  // namespace
}  // namespace tavrin
