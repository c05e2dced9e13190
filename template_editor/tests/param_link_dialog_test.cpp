// The parameter link dialog offscreen on both engines: an author links a cell without a link to
// a parameter of the fixture's configuration, with a TO marker, aggregation and a factor, and to
// a parameter without a device; the link written is the shared format. A screenshot is saved.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "components/app/screenshot.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tree/tvolmora_view.h"
#include "components/widgets/float_spin_edit.h"
#include "appbase/template_links/cell_link.h"
#include "template_editor/param_link_dialog.h"

namespace tavrin {
namespace {

// Works the dialog through its widgets on a fixture database, once per engine, and reads the
// resulting text back with the shared link parser. SetUp prepares the device number, the function
// list and an empty memory of earlier choices, which the expectations below rely on. The text
// accepted by the first dialog opens the second one, so writing and reading back are tested as a
// round trip.
class ParamLinkDialogTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    if (HasFatalFailure()) return;
    // This number comes back as DEVNUM of the link to parameter 10, which shows that the device
    // was read from the database.
    Exec(cnf_, "UPDATE TB_Devices SET DevNum=4 WHERE DevId=1");
    Exec(cnf_, "DELETE FROM TB_Strings WHERE Part=4");  // a list of its own in place of the core's
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(4, 1, 'Минимум', '')");
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(4, 2, 'Максимум', '')");
    // The link holds TextId less one: this third entry has TextId 6 and is expected below as Func
    // 5.
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(4, 6, 'Сумма', '')");
    // The display choices of the last link outlive a dialog, so they are reset or one engine's run
    // would preset the next.
    ParamLinkUnit() = ParamLinkMemory{};
  }
  static std::vector<vlinks::dtdef> Markers() {
    std::vector<vlinks::dtdef> list(2);
    list[0].Number = 1, list[0].Name = "DT1", list[0].Type = 1;
    list[1].Number = 2, list[1].Name = "DT2", list[1].Type = 2;
    return list;
  }
  // A failed ASSERT leaves only this helper; the test itself goes on, and its later expectations
  // fail too.
  static void Choose(ParamLinkDialog& d, uint32_t oid) {
    ASSERT_TRUE(d.Tree()->Focus(oid, d.Tree()->Server)) << oid;
    d.Tree()->ChooseCurrent();
  }
  vgui::testkit::ScriptedPrompter prompter_;
};
VOLMORA_ON_BOTH_ENGINES(ParamLinkDialogTest);

TEST_P(ParamLinkDialogTest, AnAuthorLinksACellToAParameter) {
  ParamLinkDialog d(QString(), Markers(), QString());
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.Label()->text(), QString());
  EXPECT_FALSE(d.OkButton()->isVisible());
  EXPECT_EQ(d.FunctionBox()->count(), 3);
  EXPECT_EQ(d.PeriodBox()->count(), 14);
  EXPECT_FALSE(d.PeriodBox()->isEnabled());

  Choose(d, 10);
  EXPECT_EQ(d.Label()->text(), QStringLiteral("[10] А+ 30 мин"));
  EXPECT_FALSE(d.OkButton()->isVisible());  // no FROM marker yet
  d.FromBox()->setCurrentIndex(0);
  EXPECT_TRUE(d.OkButton()->isVisible());
  d.FromShift()->setValue(-2);
  // The TO list begins with an empty item, so DT2 is index 2 here, while index 0 of the FROM list
  // is already DT1.
  d.ToBox()->setCurrentIndex(2);
  d.ToShift()->setValue(1);
  // VIEW is the button's index plus one: button 2 gives View 3.
  d.ViewGroup()->button(2)->click();
  d.AggregateBox()->click();
  EXPECT_TRUE(d.PeriodBox()->isEnabled());
  // The last of the 14 entries, expected below as NewPeriod 3600.
  d.PeriodBox()->setCurrentIndex(13);
  d.FunctionBox()->setCurrentIndex(2);
  d.KoefEdit()->setText(QStringLiteral("0.25"));
  d.MultiLineBox()->click();
  EXPECT_TRUE(d.SplitBox()->isEnabled());
  EXPECT_EQ(d.OrderGroup()->button(1)->text(), QStringLiteral("По убыванию времени"));
  d.SplitBox()->click();
  d.SplitCount()->setValue(24);
  d.OrderGroup()->button(1)->click();
  vgui::SaveScreenshot(&d, QStringLiteral("tavrin_param_link_") + QString::fromLatin1(Pg() ? "pg" : "sqlite"));
  d.OkButton()->click();
  ASSERT_EQ(d.result(), QDialog::Accepted) << prompter_.Calls().size();

  vlinks::celldef r;
  ASSERT_TRUE(vlinks::ParseCellLink(d.LinkText().toStdString(), r)) << d.LinkText().toStdString();
  // Composing the parsed link again must give the same text, so the dialog adds nothing of its own
  // to the shared format.
  EXPECT_EQ(d.LinkText().toStdString(), vlinks::ComposeCellLink(r));
  EXPECT_EQ(r.ObjId, 10u);
  EXPECT_EQ(r.Name, "А+ 30 мин");
  EXPECT_EQ(r.FromName, "DT1");
  EXPECT_EQ(r.FromShift, -2);
  EXPECT_EQ(r.ToName, "DT2");
  EXPECT_EQ(r.ToShift, 1);
  EXPECT_EQ(r.View, 3);
  EXPECT_EQ(r.Period, 1800);
  EXPECT_EQ(r.DevNum, 4);
  EXPECT_EQ(r.MemInd, 10);
  EXPECT_EQ(r.SN, "0812345");
  EXPECT_EQ(r.NewPeriod, 3600);
  EXPECT_EQ(r.Func, 5);
  EXPECT_EQ(r.Koef, 0.25);
  EXPECT_TRUE(r.MultiLine);
  EXPECT_EQ(r.Split, 24);
  EXPECT_EQ(r.Revers, 1);

  // Reopened on that link, the dialog shows it; a parameter without a device clears the device.
  ParamLinkDialog again(d.LinkText(), Markers(), QString());
  again.show();
  EXPECT_EQ(again.Label()->text(), QStringLiteral("А+ 30 мин"));
  EXPECT_EQ(again.ToBox()->currentText(), QStringLiteral("DT2"));
  EXPECT_TRUE(again.SplitCount()->isEnabled());
  EXPECT_EQ(again.KoefEdit()->text(), QStringLiteral("0.25"));
  Choose(again, 20);
  // The box was ticked by the link, so this click unticks it, and the split count of 24 must be
  // written as 0.
  again.MultiLineBox()->click();
  again.OkButton()->click();
  ASSERT_EQ(again.result(), QDialog::Accepted);
  // Cleared first, so that values of the first link cannot satisfy the expectations for the
  // second.
  r = vlinks::celldef{};
  ASSERT_TRUE(vlinks::ParseCellLink(again.LinkText().toStdString(), r));
  EXPECT_FALSE(r.MultiLine);
  EXPECT_EQ(r.ObjId, 20u);
  EXPECT_EQ(r.Period, 1);
  EXPECT_EQ(r.DevNum, 0);
  EXPECT_EQ(r.MemInd, 0);
  EXPECT_EQ(r.SN, "");
  EXPECT_EQ(r.Split, 0);
  EXPECT_TRUE(prompter_.Calls().empty());
}

}  // namespace
}  // namespace tavrin
