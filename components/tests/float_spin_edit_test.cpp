// The floating-point spin edit as a user types into it, offscreen: stepping with the arrow keys
// and the buttons within the bounds, no bounds when both are equal, a text that holds no number
// when the control is left, the refused keys with their beep, a control that only steps, a
// read-only control that only beeps, and the program-wide decimal separator it switches to '.'.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "components/app/screenshot.h"
#include "components/widgets/float_spin_edit.h"
#include "components/widgets/format_settings.h"

namespace vgui {
namespace {

struct StepCase {
  double min, max, increment;
  const char* text;
  Qt::Key key;
  const char* expected;
};

TEST(FloatSpinEdit, ArrowKeysStepAndClampUnlessTheBoundsAreEqual) {
  const StepCase cases[] = {
      {0, 2, 0.1, "1.95", Qt::Key_Up, "2"},        // clamped to the upper bound
      {0, 2, 0.1, "0.05", Qt::Key_Down, "0"},      // clamped to the lower bound
      {0, 2, 0.1, "1.2", Qt::Key_Up, "1.3"},       // 15 significant digits hide the binary error
      {0, 0, 1, "5", Qt::Key_Up, "6"},             // equal bounds: no clamping
      {0, 0, 1, "-1e20", Qt::Key_Down, "-1e+20"},  // large magnitudes with an exponent
      {0, 0, 1, "0", Qt::Key_Down, "-1"},
      {-5, 5, 1, "abc", Qt::Key_Up, "-4"},         // no number reads as MinValue
      {1, 10, 0.5, "100", Qt::Key_Down, "10"},     // a step from out of bounds clamps
  };
  for (const StepCase& c : cases) {
    TFloatSpinEdit edit;
    edit.SetMinValue(c.min);
    edit.SetMaxValue(c.max);
    edit.SetIncrement(c.increment);
    edit.setText(QString::fromLatin1(c.text));
    QTest::keyClick(&edit, c.key);
    EXPECT_EQ(edit.text().toStdString(), c.expected) << c.text << " key " << c.key;
  }
}

TEST(FloatSpinEdit, TheButtonsStepLikeTheArrowKeys) {
  TFloatSpinEdit edit;
  edit.SetMinValue(0);
  edit.SetMaxValue(2);
  edit.SetIncrement(0.1);
  edit.resize(100, 24);
  edit.show();
  edit.setText(QStringLiteral("1.95"));
  edit.UpButton()->click();
  EXPECT_EQ(edit.text(), QStringLiteral("2"));
  edit.setText(QStringLiteral("0.05"));
  edit.DownButton()->click();
  EXPECT_EQ(edit.text(), QStringLiteral("0"));
  EXPECT_EQ(edit.Value(), 0.0);
}

TEST(FloatSpinEdit, LeavingTheControlOrEnterNormalisesTheText) {
  QWidget window;
  auto* edit = new TFloatSpinEdit(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  edit->SetMinValue(3);
  edit->SetMaxValue(7);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  struct Case {
    const char* typed;
    const char* after;
  } cases[] = {{"abc", "3"}, {"12", "7"}, {"5.50", "5.5"}, {"", "3"}, {"+4", "4"}};
  for (const Case& c : cases) {
    edit->setFocus();
    edit->setText(QString::fromLatin1(c.typed));
    other->setFocus();
    EXPECT_EQ(edit->text().toStdString(), c.after) << c.typed;
  }
  edit->setFocus();
  edit->setText(QStringLiteral("9"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->text(), QStringLiteral("7"));
  SaveScreenshot(&window, QStringLiteral("float_spin_edit"));
}

TEST(FloatSpinEdit, OnlyNumberCharactersCanBeTyped) {
  TFloatSpinEdit edit;
  QSignalSpy beeps(&edit, &TFloatSpinEdit::Beeped);
  edit.clear();
  QTest::keyClicks(&edit, QStringLiteral("-1.5e"));  // 'e' is refused
  EXPECT_EQ(edit.text(), QStringLiteral("-1.5"));
  EXPECT_EQ(beeps.count(), 1);
  QTest::keyClicks(&edit, QStringLiteral(",x "));
  EXPECT_EQ(edit.text(), QStringLiteral("-1.5"));
  EXPECT_EQ(beeps.count(), 4);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), QStringLiteral("-1."));
}

TEST(FloatSpinEdit, WithoutTheEditorOnlyTheSpinChangesTheText) {
  TFloatSpinEdit edit;
  edit.SetEditorEnabled(false);
  QSignalSpy beeps(&edit, &TFloatSpinEdit::Beeped);
  edit.setText(QStringLiteral("1"));
  edit.end(false);
  QTest::keyClicks(&edit, QStringLiteral("23"));
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_EQ(edit.text(), QStringLiteral("1"));
  EXPECT_EQ(beeps.count(), 4);

  QApplication::clipboard()->setText(QStringLiteral("77"));
  edit.selectAll();
  QTest::keySequence(&edit, QKeySequence::Paste);
  QTest::keySequence(&edit, QKeySequence::Cut);
  EXPECT_EQ(edit.text(), QStringLiteral("1"));

  QTest::keyClick(&edit, Qt::Key_Up);
  edit.UpButton()->click();
  EXPECT_EQ(edit.text(), QStringLiteral("3"));

  edit.SetEditorEnabled(true);
  edit.selectAll();
  QTest::keySequence(&edit, QKeySequence::Paste);
  EXPECT_EQ(edit.text(), QStringLiteral("77"));
}

TEST(FloatSpinEdit, AReadOnlyControlBeepsInsteadOfStepping) {
  TFloatSpinEdit edit;
  edit.setReadOnly(true);
  QSignalSpy beeps(&edit, &TFloatSpinEdit::Beeped);
  edit.setText(QStringLiteral("4"));
  edit.UpButton()->click();
  QTest::keyClick(&edit, Qt::Key_Down);
  EXPECT_EQ(edit.text(), QStringLiteral("4"));
  EXPECT_EQ(beeps.count(), 2);
}

TEST(FloatSpinEdit, MakingOneSwitchesTheProgramToADecimalPoint) {
  SetDecimalSeparator(QChar(','));
  EXPECT_EQ(FormatFloat(1.5), QStringLiteral("1,5"));
  EXPECT_EQ(ParseFloat(QStringLiteral("2,25")), 2.25);
  EXPECT_FALSE(ParseFloat(QStringLiteral("2.25")));
  { TFloatSpinEdit edit; }
  EXPECT_EQ(DecimalSeparator(), QChar('.'));
  EXPECT_EQ(FormatFloat(1.5), QStringLiteral("1.5"));
  EXPECT_EQ(ParseFloat(QStringLiteral("2.25")), 2.25);
  EXPECT_FALSE(ParseFloat(QStringLiteral("2,25")));
  EXPECT_FALSE(ParseFloat(QStringLiteral("inf")));
}

}  // namespace
}  // namespace vgui
