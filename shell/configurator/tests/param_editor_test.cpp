// The parameter editor, the device summary preview and the property editor, offscreen on both
// engines: a group edited through its element list (sign change, a picked parameter of another
// period refused, a picker closed without a choice) and saved; a selector's start time chosen
// from the day's half hours; the checks' messages; the editor opened from the configurator; the
// summary preview and the property editor saving a key with a blank. Screenshots for review.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <QApplication>
#include <functional>
#include <QComboBox>
#include <QDateTime>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "components/app/screenshot.h"
#include "components/data/kinds.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tree/tvolmora_view.h"
#include "shell/configurator/device_windows.h"
#include "shell/child_windows.h"
#include "shell/configurator/config_window.h"
#include "shell/configurator/param_editor.h"
#include "shell/tests/shell_fixture.h"

namespace stavlin {
namespace {

using vgui::testkit::ScriptedPrompter;
using dbtest::Row;

// Drives the editors' widgets as a user would and compares three results: captions in the widgets,
// messages recorded by the prompter and rows read back from the configuration database. The tests
// share the fixture's connection cnf_ and its prompter; each one writes the rows it needs before
// it builds an editor, which then goes through Load, SetEditable, changes and Apply. Steps within
// a test build on each other, so moving one changes what the later checks see. Windows that open
// modally are handled by OnModal, which looks at them from inside their own event loop.
QString Shot(const char* name, bool pg) { return QStringLiteral("%1-%2").arg(name, pg ? "pg" : "sqlite"); }

class ParamEditorWindow : public testkit::ShellDbTest {
 protected:
  void SetUp() override {
    ShellDbTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is tested
    // here before cnf_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Object 20 becomes a daily group of two elements, +11 and -21. The daily period is what makes
    // the half-hour parameter 10 unacceptable to it later.
    Exec(cnf_, "UPDATE TB_Objects SET Calc=3, Formula='+11-21', Period=1 WHERE ObjId=20");
    Exec(cnf_, "DELETE FROM TB_Strings WHERE Part=5");  // a list of its own in place of the core's
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(5, 1, 'SUM', 'сумма @1+@2')");
    // The checks test looks this function up by its name, and findText would give -1 without the
    // row.
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(5, 32, 'FORMULA', 'формула')");
  }
  // Values come back as text, and the order by VarNumb lets a test compare the whole list at once.
  std::vector<Row> Depend(int id) {
    return Query(cnf_, "SELECT VarNumb, BaseId, DT FROM TB_Depend WHERE ObjId=" + std::to_string(id) + " ORDER BY VarNumb");
  }
  // topLevelItem gives null for a row that is not there, so the row must exist before this is
  // called.
  QString Caption(ParamEditor& e, int row) { return e.Elements()->topLevelItem(row)->text(0); }
  // A member, so each test starts with an empty record; after ClearCalls, index 0 is the first
  // message since then.
  ScriptedPrompter prompter;
};
VOLMORA_ON_BOTH_ENGINES(ParamEditorWindow);

TEST_P(ParamEditorWindow, AGroupEditedThroughItsElementList) {
  std::vector<int> offered;
  // One answer for each expected pick: first 10, then 0 for no choice. The picker takes them from
  // the front, so it can be called only twice.
  std::vector<int> answers = {10, 0};
  ParamEditor editor(QString(), false, [] { return true; });
  // The picker receives the id of the current element, writes the chosen name and returns the
  // chosen id; the ids it receives are kept to be checked below.
  editor.SetPicker([&](int id, QString* name) {
    offered.push_back(id);
    int chosen = answers.front();
    answers.erase(answers.begin());
    *name = QStringLiteral("picked");
    return chosen;
  });
  ASSERT_TRUE(editor.Load(20));
  editor.SetEditable(true);
  editor.resize(1100, 520);
  editor.show();
  ASSERT_EQ(editor.Elements()->topLevelItemCount(), 2);
  EXPECT_EQ(Caption(editor, 0), QStringLiteral("+11  [Счётчик 1] А+ сутки"));
  EXPECT_EQ(Caption(editor, 1), QStringLiteral("-21  Потерянный"));
  // Filling the fields during Load and making them editable must not count as a change by the
  // user.
  EXPECT_FALSE(editor.Modified());

  // Element commands and PickElement work on the current item, so the row is selected first.
  editor.Elements()->setCurrentItem(editor.Elements()->topLevelItem(1));
  editor.RunElementCommand(QStringLiteral("Сменить знак"));
  EXPECT_EQ(Caption(editor, 1), QStringLiteral("+21  Потерянный"));
  EXPECT_TRUE(editor.Modified());

  // A half-hour parameter for a daily group: refused with the message, the element stays.
  editor.Elements()->setCurrentItem(editor.Elements()->topLevelItem(0));
  editor.PickElement();
  ASSERT_EQ(prompter.CallsOf(QStringLiteral("ask")).size(), 1u);
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("ask"))[0].text,
            QStringLiteral("Период параметра \"А+ 30 мин\" не совпадает с заданным"));
  EXPECT_EQ(Caption(editor, 0), QStringLiteral("+11  [Счётчик 1] А+ сутки"));
  editor.RunElementCommand(QStringLiteral("Добавить элемент"));
  EXPECT_EQ(Caption(editor, 2), QStringLiteral("+0 Пустой элемент"));
  vgui::SaveScreenshot(&editor, Shot("param-editor-group", Pg()));
  // The picker closed without a choice: the element becomes empty.
  editor.PickElement();
  // Both picks started from 11: the refusal kept the element, and adding a row did not move the
  // current item away from row 0.
  EXPECT_EQ(offered, (std::vector<int>{11, 11}));
  // An emptied element has id 0 like a newly added one, but its caption differs from the one row 2
  // got.
  EXPECT_EQ(Caption(editor, 0), QStringLiteral("+0  Неизвестный элемент"));

  // The quotes show that the name reaches the table as plain text and does not end an SQL string.
  editor.findChild<QLineEdit*>(QStringLiteral("Name"))->setText(QStringLiteral("Сумма 'за сутки'"));
  // Drops the earlier refusal, so the count of one below covers Apply alone.
  prompter.ClearCalls();
  ASSERT_TRUE(editor.Apply());
  EXPECT_FALSE(editor.Modified());
  // A parameter of no device shows "-" and stays of no device.
  EXPECT_EQ(editor.findChild<QComboBox*>(QStringLiteral("DevId"))->currentText(), QStringLiteral("-"));
  // Row 0 was emptied (+0), row 1 had its sign changed (-21 to +21) and row 2 was added empty
  // (+0), which joins to "+0+21+0".
  EXPECT_EQ(Query(cnf_, "SELECT Name, Formula, Calc, TarifId, DevId FROM TB_Objects WHERE ObjId=20"),
            (std::vector<Row>{{"Сумма 'за сутки'", "+0+21+0", "3", "0", "0"}}));
  // Elements are numbered from 1 in list order, and an empty one keeps its place with BaseId 0.
  EXPECT_EQ(Depend(20), (std::vector<Row>{{"1", "0", "0"}, {"2", "21", "0"}, {"3", "0", "0"}}));
  // The core's check names what is wrong with the saved group.
  ASSERT_EQ(prompter.CallsOf(QStringLiteral("ask")).size(), 1u);
  // Apply returned true above, so this message comes with a completed save and does not stop it.
  EXPECT_TRUE(prompter.CallsOf(QStringLiteral("ask"))[0].text.contains(QStringLiteral("Устраните указанное замечание!")));
}

TEST_P(ParamEditorWindow, ChecksStopTheSaveWithTheirMessages) {
  ParamEditor editor(QString(), false, [] { return true; });
  ASSERT_TRUE(editor.Load(11));
  editor.SetEditable(true);
  auto* mem = editor.findChild<QLineEdit*>(QStringLiteral("MemInd"));
  // An address that is not a number makes Apply return false.
  mem->setText(QStringLiteral("x1"));
  EXPECT_FALSE(editor.Apply());
  auto* koeff = editor.findChild<QLineEdit*>(QStringLiteral("Koeff"));
  mem->setText(QStringLiteral("11"));
  // A decimal comma is accepted: "2,5" is stored as 2.5.
  koeff->setText(QStringLiteral("2,5"));
  editor.findChild<QComboBox*>(QStringLiteral("Period"))->setEditText(QStringLiteral("3600"));
  ASSERT_TRUE(editor.Apply());
  // Read after both Apply calls; the first message belongs to the refused address, and the second
  // call may add more.
  auto asks = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_GE(asks.size(), 1u);
  EXPECT_EQ(asks[0].text, QStringLiteral("Не верный адрес в карте памяти устройства "));
  EXPECT_EQ(Query(cnf_, "SELECT Period, MemInd FROM TB_Objects WHERE ObjId=11"), (std::vector<Row>{{"3600", "11"}}));
  // Compared as a number, because the text of a fractional column may differ between the engines.
  EXPECT_DOUBLE_EQ(std::stod(Query(cnf_, "SELECT Koeff FROM TB_Objects WHERE ObjId=11")[0][0]), 2.5);

  // A preprocessor with the formula function shows the formula edit and saves name:=formula.
  editor.findChild<QComboBox*>(QStringLiteral("Calc"))->setCurrentIndex(1);
  auto* function = editor.findChild<QComboBox*>(QStringLiteral("Function"));
  function->setCurrentIndex(function->findText(QStringLiteral("FORMULA")));
  auto* formula = editor.findChild<QLineEdit*>(QStringLiteral("Formula"));
  // isVisibleTo is needed because this editor has not been shown, and isVisible would be false for
  // every child.
  EXPECT_TRUE(formula->isVisibleTo(&editor));
  formula->setText(QStringLiteral("@1*2"));
  prompter.ClearCalls();
  EXPECT_FALSE(editor.Apply());  // no @1 yet
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("ask"))[0].text, QStringLiteral("Определите базовую величину"));
  editor.SetPicker([](int, QString* name) {
    *name = QStringLiteral("А+ 30 мин");
    return 10;
  });
  // Sets variable @1 to parameter 10, which the refused save above was lacking.
  editor.PickBase(1);
  editor.resize(1100, 520);
  vgui::SaveScreenshot(&editor, Shot("param-editor-preprocessor", Pg()));
  ASSERT_TRUE(editor.Apply());
  // The function's name, ":=" and the formula text share one column.
  EXPECT_EQ(Query(cnf_, "SELECT Formula, Calc FROM TB_Objects WHERE ObjId=11"), (std::vector<Row>{{"FORMULA:=@1*2", "1"}}));
  // The unused second variable is saved too, with BaseId 0.
  EXPECT_EQ(Depend(11), (std::vector<Row>{{"1", "10", "0"}, {"2", "0", "0"}}));
}

TEST_P(ParamEditorWindow, ASelectorStartChosenFromTheHalfHoursOfADay) {
  Exec(cnf_, "UPDATE TB_Objects SET Calc=4, Period=1800 WHERE ObjId=32");
  Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(32, 1, 10, 0)");
  ParamEditor editor(QString(), false, [] { return true; });
  ASSERT_TRUE(editor.Load(32));
  editor.SetEditable(true);
  editor.resize(1100, 520);
  editor.show();
  ASSERT_EQ(editor.Elements()->topLevelItemCount(), 1);
  EXPECT_EQ(Caption(editor, 0), QStringLiteral("10  [Счётчик 1] А+ 30 мин"));
  editor.RunElementCommand(QStringLiteral("Добавить элемент"));
  editor.Elements()->setCurrentItem(editor.Elements()->topLevelItem(1));
  editor.RunElementCommand(QStringLiteral("Изменить время"));
  auto* date = editor.Elements()->findChild<QDateEdit*>(QStringLiteral("StartDate"));
  ASSERT_NE(date, nullptr);
  date->setDate(QDate(2014, 3, 28));
  // setDate does not send editingFinished, so the signal is sent by hand as if the user had left
  // the field.
  emit date->editingFinished();
  auto* times = editor.Elements()->findChild<QComboBox*>(QStringLiteral("StartTimes"));
  ASSERT_NE(times, nullptr);
  // A day has 24 * 2 = 48 half hours, at indexes 0 to 47.
  EXPECT_EQ(times->count(), 48);
  vgui::SaveScreenshot(&editor, Shot("param-editor-selector-times", Pg()));
  // Index 25 is 25 * 30 = 750 minutes after midnight, that is 12:30.
  emit times->activated(25);
  EXPECT_EQ(editor.Elements()->topLevelItem(1)->text(1), QStringLiteral("28.03.2014 12:30"));
  // Lets pending events run before the save.
  QTest::qWait(0);
  ASSERT_TRUE(editor.Apply());
  // Built from local time, so the expected mark holds in any time zone.
  auto start = QDateTime(QDate(2014, 3, 28), QTime(12, 30)).toSecsSinceEpoch();
  EXPECT_EQ(Depend(32), (std::vector<Row>{{"1", "10", "0"}, {"2", "0", std::to_string(start)}}));
}

// A host with every right that records nothing else.
class ConfigHost : public ShellHost {
 public:
  int Rights() const override { return 0x7F; }
  bool RequireRight(int, const QString&) override { return true; }
  int CoreBuild() const override { return 9300; }
  QString DataPath() const override { return {}; }
  void UseProg(const QString&, const QString&, int, int) override {}
  void ShowLogView(uint32_t, const QString&, int, uint32_t) override {}
};

// Runs `check` on the modal window that `open` shows, then closes that window.
template <class Check>
void OnModal(const std::function<void()>& open, Check check) {
  bool seen = false;
  // Set before open() because open() blocks in the modal window's loop; the zero timeout fires
  // inside that loop, when the window is already active.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    seen = true;
    check(modal);
    // Ends the dialog's loop so that open() can return. The result 2 is neither Accepted (1) nor
    // Rejected (0).
    if (auto* d = qobject_cast<QDialog*>(modal)) d->done(2);
  });
  open();
  // Fails the test when no modal window appeared, since check would then have been passed over
  // silently.
  EXPECT_TRUE(seen);
}

TEST_P(ParamEditorWindow, OpenedFromTheConfiguratorAndTheDeviceTools) {
  // With the other known keys gone, the first entry of the key list is sure to be the one inserted
  // next.
  Exec(cnf_, "DELETE FROM TB_Strings WHERE Part=8");
  Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(8, 1, 'Ктт', 'коэффициент тока')");
  // The id is okDevice + 1, the owner under which the properties of device 1 are stored.
  Exec(cnf_, "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(" + std::to_string(0x10000001) + ", 'Адрес', 'ул. Мира, 2')");
  ConfigHost host;
  ConfigWindow config(host);
  config.resize(1000, 700);
  config.show();
  // A parameter chosen in the objects page's tree opens in the editor.
  OnModal([&] { emit config.Tree()->OnSelected(config.Tree(), 20, QStringLiteral("A+"), QString()); },
          [&](QWidget* modal) {
            auto* editor = qobject_cast<ParamEditor*>(modal);
            // A fatal assertion leaves only this lambda, so OnModal still closes the window.
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->windowTitle(), QStringLiteral("Редактирование параметра"));
            EXPECT_EQ(editor->State().obj_id, 20);
            EXPECT_EQ(editor->Elements()->topLevelItemCount(), 2);
          });

  // The device page's tools work on the device shown.
  config.Pages()->setCurrentIndex(config::kDevices);
  ASSERT_GT(config.List()->count(), 0);
  config.SelectRecord(0);
  // The window title and the property rows checked below belong to device 1, so another device
  // here would make them meaningless.
  ASSERT_EQ(config.Logic().device.id, 1);
  auto* summary = config.findChild<QPushButton*>(QStringLiteral("BtSvodka"));
  auto* properties = config.findChild<QPushButton*>(QStringLiteral("Button4"));
  ASSERT_NE(summary, nullptr);
  ASSERT_NE(properties, nullptr);
  OnModal([&] { summary->click(); }, [&](QWidget* modal) {
    EXPECT_EQ(modal->windowTitle(), QStringLiteral("СВОДКА"));
    modal->resize(900, 700);
    vgui::SaveScreenshot(modal, Shot("device-summary-preview", Pg()));
  });
  OnModal([&] { properties->click(); }, [&](QWidget* modal) {
    EXPECT_EQ(modal->windowTitle(), QStringLiteral("Редактирование свойств устройства [0812345] Счётчик 1"));
  });

  // The property editor itself: a known key added, renamed with a blank, saved.
  DevicePropertyEditor props([] { return true; });
  props.Activate(QString(), 1);
  props.show();
  EXPECT_EQ(props.Keys()->itemText(0), QStringLiteral("Ктт - коэффициент тока"));
  EXPECT_EQ(props.Keys()->itemText(props.Keys()->count() - 1), QStringLiteral("НовоеСвойство"));
  ASSERT_EQ(props.Grid()->rowCount(), 1);
  props.AddProperty();
  ASSERT_EQ(props.Grid()->rowCount(), 2);
  // The new row takes the key part of the list entry "Ктт - коэффициент тока" and the value 0.
  EXPECT_EQ(props.Grid()->item(1, 0)->text(), QStringLiteral("Ктт"));
  EXPECT_EQ(props.Grid()->item(1, 1)->text(), QStringLiteral("0"));
  // Two blanks in the key, each saved as "_", give "Ктт_ввод_1".
  props.Grid()->item(1, 0)->setText(QStringLiteral("Ктт ввод 1"));
  props.Grid()->item(1, 1)->setText(QStringLiteral("40"));
  vgui::SaveScreenshot(&props, Shot("device-properties", Pg()));
  ASSERT_TRUE(props.Save());
  EXPECT_EQ(Query(cnf_, "SELECT PrpKey, PrpVal FROM TB_Prop WHERE Id=" + std::to_string(0x10000001) + " ORDER BY PrpKey"),
            (std::vector<Row>{{"Адрес", "ул. Мира, 2"}, {"Ктт_ввод_1", "40"}}));
  // Ctrl+Del (DeleteRow) removes the current row; the save then deletes the stored one.
  props.Grid()->setCurrentCell(0, 0);
  props.DeleteRow();
  ASSERT_TRUE(props.Save());
  EXPECT_EQ(Query(cnf_, "SELECT PrpKey FROM TB_Prop WHERE Id=" + std::to_string(0x10000001)), (std::vector<Row>{{"Ктт_ввод_1"}}));
}

}  // namespace
}  // namespace stavlin
