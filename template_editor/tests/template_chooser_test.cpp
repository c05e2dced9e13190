// The template editor's template chooser, offscreen on both engines: the editable tree only with
// the right to edit templates, the papers of the chosen template, delete after opening a paper,
// batch preselection. Screenshots are saved.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "components/app/screenshot.h"
#include "components/data/kinds.h"
#include "components/reports/report_rows.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "template_editor/template_chooser.h"

namespace tavrin {
namespace {

class EditorForms : public vgui::testkit::ComponentsDbTest {
 protected:
  vgui::testkit::ScriptedPrompter prompter_;
};
VOLMORA_ON_BOTH_ENGINES(EditorForms);

TEST_P(EditorForms, TheChooserListsPapersAndOpensTemplatesOrPapers) {
  ChooserUnit() = ChooserMemory{};
  {
    TemplateChooser viewer(rtReports);
    EXPECT_EQ(viewer.Tree()->ConfigEnable, 0);
  }
  TemplateChooser d(rtReports | rtTemplates);
  EXPECT_EQ(d.Tree()->ConfigEnable, 1);
  d.resize(800, 400);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.Label()->text(), QStringLiteral("(no shablon)"));
  EXPECT_FALSE(d.OpenButton()->isVisible());
  ASSERT_TRUE(d.Tree()->Focus(vgui::okReport | 2, d.Tree()->Server));
  d.Tree()->ChooseCurrent();
  EXPECT_EQ(d.Label()->text(), QStringLiteral("[RID=2] Отчёт"));
  EXPECT_TRUE(d.OpenButton()->isVisible());
  EXPECT_FALSE(d.PaperButton()->isVisible());
  EXPECT_EQ(d.Papers()->headerItem()->text(0), QStringLiteral("Papers of \"Отчёт\""));
  ASSERT_EQ(d.Papers()->topLevelItemCount(), 1);
  QTreeWidgetItem* paper = d.Papers()->topLevelItem(0);
  EXPECT_EQ(paper->text(0), QStringLiteral("Отчёт 05.03"));
  emit d.Papers()->itemDoubleClicked(paper, 0);
  EXPECT_EQ(d.Label()->text(), QStringLiteral("PAPER Отчёт 05.03"));
  EXPECT_TRUE(d.PaperButton()->isVisible());
  EXPECT_EQ(ChooserUnit().chosen, 5);
  vgui::SaveScreenshot(&d, QStringLiteral("tavrin_chooser_") + QString::fromLatin1(Pg() ? "pg" : "sqlite"));

  // Deleting the opened paper needs the right to edit templates, and refreshes the papers of
  // its template.
  ASSERT_EQ(LogOn("viewer", "viewer-1"), rtReports);
  d.Papers()->setCurrentItem(paper);
  d.DeletePaper();
  ASSERT_EQ(d.Papers()->topLevelItemCount(), 1);
  ASSERT_EQ(prompter_.Calls().size(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text, vgui::reports::PaperEditRightMessage());
  prompter_.ClearCalls();
  paper = d.Papers()->topLevelItem(0);
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  d.Papers()->setCurrentItem(paper);
  d.DeletePaper();
  EXPECT_TRUE(prompter_.Calls().empty());
  EXPECT_EQ(d.Papers()->topLevelItemCount(), 0);
  EXPECT_EQ(d.Papers()->headerItem()->text(0), QStringLiteral("Papers of \"Отчёт\""));
  d.PaperButton()->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(ChooserUnit().paper, 1);

  // Batch mode opens the preselected template by itself.
  ChooserUnit() = ChooserMemory{};
  ChooserUnit().batch_rid = 3;
  TemplateChooser batch(rtReports);
  batch.show();
  QTRY_COMPARE_WITH_TIMEOUT(batch.result(), static_cast<int>(QDialog::Accepted), 30000);
  EXPECT_EQ(ChooserUnit().chosen, 3);
  EXPECT_EQ(ChooserUnit().paper, 0);
  EXPECT_EQ(ChooserUnit().name, QStringLiteral("Баланс"));
  ChooserUnit() = ChooserMemory{};
}

}  // namespace
}  // namespace tavrin
