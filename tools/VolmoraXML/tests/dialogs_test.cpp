// The export and poll dialogs and the folder picker offscreen: the export dialog's defaults and
// option string, the mask boxes it enables, an inconsistency shown in red with OK disabled, the
// result folder chosen through the picker; the poll dialog passing its text as it stands (an
// empty one too); the picker's caption, status text, preselection, choice and cancel. Each is
// saved as a screenshot.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "components/app/screenshot.h"
#include "components/tests/support/qstring_print.h"
#include "tests/support/temp_home.h"
#include "tools/VolmoraXML/export_dialog.h"
#include "tools/VolmoraXML/folder_browser.h"
#include "tools/VolmoraXML/poll_dialog.h"
#include "tools/VolmoraXML/tests/console_fixture.h"

namespace volmoraxml {
namespace {

using testkit::OnModal;

// Looks up a widget by object name at any depth below the parent. The check is EXPECT because
// gtest's ASSERT macros can't be used in a function that returns a value. A wrong name or type is
// therefore reported by name, but null is still returned and a caller that dereferences it
// crashes.
template <class T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Both members are built anew for each test, so folders made by one test are not seen by the next.
class XmlConsoleDialogs : public testing::Test {
 protected:
  testing_support::TempHome home_;
  QTemporaryDir dir_;
};

TEST_F(XmlConsoleDialogs, ExportDialogDefaultsMaskAndErrors) {
  // A fixed day keeps the date checks stable: DAY2 is two days back, 13 March, which the first
  // date box must show.
  const QDate today(2024, 3, 15);
  TForm2 form(QStringLiteral("/var/lib/volmora"), nullptr, today);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройка режима экспорта данных"));
  auto* label = Child<QLabel>(&form, "Label4");
  auto* ok = Child<QPushButton>(&form, "Button1");
  EXPECT_EQ(label->text(), QStringLiteral("ACTION=10 FINFO=0 FALLPAR=0 LIMIT=200000 FROM=DAY2 TO=CURRENT"));
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_EQ(ok->toolTip(), QStringLiteral("Выполнить экспорт согласно указанным настройкам"));
  EXPECT_EQ(Child<QPushButton>(&form, "Button2")->toolTip(), QStringLiteral("Отменить экспорт"));
  EXPECT_EQ(Child<QLineEdit>(&form, "Edit1")->text(), QStringLiteral("/var/lib/volmora"));
  EXPECT_FALSE(Child<QDateEdit>(&form, "DateTimePicker2")->isEnabled());
  EXPECT_EQ(Child<QDateEdit>(&form, "DateTimePicker1")->date(), QDate(2024, 3, 13));
  // The box counts thousands of the LIMIT value: the default LIMIT=200000 stands for 200, and the
  // maximum of 10000 gives LIMIT=10000000 below.
  EXPECT_EQ(Child<QSpinBox>(&form, "SpinEdit1")->maximum(), 10000);
  // CheckBox5 and CheckBox7 are left out because they don't belong to the mask: one opens the end
  // date, the other drives FINFO.
  for (const char* box : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox6"}) {
    EXPECT_FALSE(Child<QCheckBox>(&form, box)->isEnabled()) << box;
  }
  vgui::SaveScreenshot(&form, QStringLiteral("volmoraxml-export-dialog"));

  // By mask: the boxes become usable and every change shows its string.
  Child<QRadioButton>(&form, "RadioButton2")->click();
  for (const char* box : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox6"}) {
    EXPECT_TRUE(Child<QCheckBox>(&form, box)->isEnabled()) << box;
  }
  // Choosing the mask alone moves FALLPAR from 0 to 29, the sum of the boxes ticked by default
  // (16+8+4+1).
  EXPECT_EQ(label->text(), QStringLiteral("ACTION=10 FINFO=0 FALLPAR=29 LIMIT=200000 FROM=DAY2 TO=CURRENT"));
  Child<QCheckBox>(&form, "CheckBox6")->click();
  Child<QCheckBox>(&form, "CheckBox7")->click();
  // The two clicks add 2 to the mask (29 to 31) and turn FINFO to 1.
  EXPECT_EQ(label->text(), QStringLiteral("ACTION=10 FINFO=1 FALLPAR=31 LIMIT=200000 FROM=DAY2 TO=CURRENT"));
  // Both "исходные" and "вычисляемые" off: the text in red, OK disabled, the accepted setting kept.
  Child<QCheckBox>(&form, "CheckBox3")->click();
  EXPECT_EQ(label->text(), QStringLiteral("Не выбрано исходные/вычисляемые"));
  EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("red")));
  EXPECT_FALSE(ok->isEnabled());
  // Setting() still returns the last consistent string while the label shows the error, so the
  // label and the setting differ here.
  EXPECT_EQ(form.Setting().options, QStringLiteral("ACTION=10 FINFO=1 FALLPAR=31 LIMIT=200000 FROM=DAY2 TO=CURRENT"));
  vgui::SaveScreenshot(&form, QStringLiteral("volmoraxml-export-dialog-error"));
  // One box of the pair is enough to make the choice valid again. The mask has now lost 16 and
  // gained 32: 31 - 16 + 32 = 47, as the final string shows.
  Child<QCheckBox>(&form, "CheckBox4")->click();
  EXPECT_TRUE(ok->isEnabled());
  // The limit and a day: the spin box is read at OK.
  Child<QCheckBox>(&form, "CheckBox5")->click();
  EXPECT_TRUE(Child<QDateEdit>(&form, "DateTimePicker2")->isEnabled());
  // One day before the fixed 15 March, so TO changes from CURRENT to DAY1.
  Child<QDateEdit>(&form, "DateTimePicker2")->setDate(QDate(2024, 3, 14));
  Child<QSpinBox>(&form, "SpinEdit1")->setValue(10000);
  Child<QLineEdit>(&form, "Edit1")->setText(QStringLiteral("/tmp/out"));
  ok->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.Setting().options, QStringLiteral("ACTION=10 FINFO=1 FALLPAR=47 LIMIT=10000000 FROM=DAY2 TO=DAY1"));
  // The edit box holds only a folder; the form appends the file name data.xml.
  EXPECT_EQ(form.Setting().output, QStringLiteral("/tmp/out/data.xml"));
}

TEST_F(XmlConsoleDialogs, ExportDialogTakesTheFolderFromThePicker) {
  QDir(dir_.path()).mkpath(QStringLiteral("results/март"));
  TForm2 form(dir_.path());
  form.show();
  QString caption, status;
  uint32_t flags = 0;
  // The handler must be set up before Button3Click, which does not return until the picker closes.
  // The handler runs inside that call and fills the locals it captured by reference, so they have
  // to be declared first.
  auto choose = OnModal::Of<QFileDialog>([&](QFileDialog* d) {
    caption = d->windowTitle();
    if (auto* label = d->findChild<QLabel*>(QStringLiteral("StatusText"))) status = label->text();
    flags = form.BrowseForFolder1()->ShellFlags();
    d->setDirectory(dir_.filePath(QStringLiteral("results/март")));
    // QFileDialog declares accept() protected, so the call goes through the public QDialog one;
    // being virtual, it still runs the file dialog's override.
    static_cast<QDialog*>(d)->accept();  // the dialog's own check of the name
  });
  form.Button3Click();
  EXPECT_TRUE(choose->Fired());
  EXPECT_EQ(caption, QStringLiteral("Select Folder"));
  EXPECT_EQ(status, QStringLiteral("Plase select folder"));
  EXPECT_EQ(flags, 0x0060u);  // the new style and the validation bit
  EXPECT_EQ(Child<QLineEdit>(&form, "Edit1")->text(), dir_.filePath(QStringLiteral("results/март")));
  EXPECT_EQ(form.BrowseForFolder1()->DisplayName(), QStringLiteral("март"));
}

TEST_F(XmlConsoleDialogs, FolderPickerPreselectsAndCancelKeepsTheFolder) {
  // Each name stays below the 255-byte limit common to file systems, while the whole path exceeds
  // 220 characters. The folder is created first so that the picker can open in it.
  const QString deep = dir_.filePath(QString(100, QLatin1Char('a')) + QStringLiteral("/") + QString(120, QLatin1Char('b')));
  QDir().mkpath(deep);
  QWidget owner;
  TBrowseForFolder browser(&owner);
  browser.FolderName = deep;
  browser.StatusText.clear();
  browser.Caption = QStringLiteral("Папка для результата");
  QString opened_at;
  // Starts as true so that the check below fails if the handler never runs.
  bool has_status = true;
  auto pick = OnModal::Of<QFileDialog>([&](QFileDialog* d) {
    opened_at = d->directory().absolutePath();
    has_status = d->findChild<QLabel*>(QStringLiteral("StatusText")) != nullptr;
    vgui::SaveScreenshot(d, QStringLiteral("volmoraxml-folder-browser"));
    static_cast<QDialog*>(d)->accept();  // the dialog's own check of the name
  });
  ASSERT_TRUE(browser.Execute());
  EXPECT_EQ(opened_at, deep);
  EXPECT_FALSE(has_status);  // an empty status text shows none
  EXPECT_EQ(browser.FolderName, deep);  // longer than the old path limit, whole
  EXPECT_EQ(browser.DisplayName(), QString(120, QLatin1Char('b')));
  EXPECT_EQ(browser.ShellFlags(), kValidateFlag);

  auto cancel = OnModal::Of<QFileDialog>([&](QFileDialog* d) {
    // Moving to another folder before rejecting shows that browsing alone changes nothing:
    // FolderName and DisplayName keep the values of the accepted choice.
    d->setDirectory(dir_.path());
    d->reject();
  });
  EXPECT_FALSE(browser.Execute());
  EXPECT_EQ(browser.FolderName, deep);
  EXPECT_EQ(browser.DisplayName(), QString(120, QLatin1Char('b')));
}

TEST_F(XmlConsoleDialogs, PollDialogPassesItsTextAsItStands) {
  // Spaces around the text are kept and an empty text is a valid answer; after Cancel the options
  // are empty although something was typed.
  struct Case {
    QString typed;
    bool ok;
    QString options;
  } cases[] = {
      {QStringLiteral("FROM=DAY5 TO=DAY1 OPT=\"RESP=5000 REVERS=10\" FSMART=1"), true,
       QStringLiteral("FROM=DAY5 TO=DAY1 OPT=\"RESP=5000 REVERS=10\" FSMART=1")},
      {QString(), true, QString()},
      {QStringLiteral("  FSMART=0 "), true, QStringLiteral("  FSMART=0 ")},
      {QStringLiteral("FROM=DAY1"), false, QString()},
  };
  for (const Case& c : cases) {
    // A new form for each case, so no text or result carries over from the one before.
    TForm3 form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройка режима опроса устройства"));
    EXPECT_EQ(Child<QLabel>(&form, "Label1")->text(), PollHelpLines().join(QLatin1Char('\n')));
    EXPECT_TRUE(form.OptTxt()->text().isEmpty());
    // Sends real key events, one for each character; the empty case sends none.
    QTest::keyClicks(form.OptTxt(), c.typed);
    if (c.typed.isEmpty()) vgui::SaveScreenshot(&form, QStringLiteral("volmoraxml-poll-dialog"));
    Child<QPushButton>(&form, c.ok ? "BtnOK" : "BtnCancel")->click();
    EXPECT_EQ(form.result(), c.ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(form.PollOptions(), c.options);
  }
  // This form is never shown: its texts and hints must be in place once it is constructed.
  TForm3 form;
  EXPECT_EQ(Child<QPushButton>(&form, "BtnOK")->text(), QStringLiteral("Начать опрос"));
  EXPECT_EQ(Child<QPushButton>(&form, "BtnOK")->toolTip(), QStringLiteral("Начать опрос устройства"));
  EXPECT_EQ(Child<QPushButton>(&form, "BtnCancel")->toolTip(), QStringLiteral("Отказаться от опроса"));
  EXPECT_EQ(form.OptTxt()->toolTip(), QStringLiteral("При необходимости, укажите ключи 'FROM=', 'FSMART=' и т.п."));
}

}  // namespace
}  // namespace volmoraxml
