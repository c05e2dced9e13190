// The translation of captions through the core's table, offscreen. Every test of this program
// writes the same table, because the core reads it once per process.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "components/lang/tlanguage.h"
#include "tests/support/temp_home.h"

namespace vgui::testkit {
namespace {

class Translation : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<testing_support::TempHome>();
    testing_support::WriteFile(home_->File("Settings/translation.txt"),
                               "OK\tOK!\n"
                               "Отмена\tCancel\n"
                               "Выбор объекта\tObject choice\n"
                               "Подсказка\tHint\n"
                               "Параметры\tParameters\n"
                               "Имя\tName\n"
                               "X\tEx\n"
                               "Сохранить\tSave\n");
  }
  std::unique_ptr<testing_support::TempHome> home_;
};

// A window as a program builds one.
struct Form {
  QDialog dialog;
  QPushButton* ok;
  QPushButton* close;
  QLabel* label;
  QGroupBox* group;
  QLineEdit* edit;
  QListWidget* list;
  QAction* save;
  explicit Form(const QString& name) {
    dialog.setObjectName(name);
    dialog.setWindowTitle(QStringLiteral("Выбор объекта"));
    ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setToolTip(QStringLiteral("Подсказка"));
    close = new QPushButton(QStringLiteral("X"), &dialog);
    group = new QGroupBox(QStringLiteral("Параметры"), &dialog);
    label = new QLabel(QStringLiteral("Имя"), group);  // inside another widget: still the form's
    edit = new QLineEdit(QStringLiteral("Отмена"), group);  // the operator's text, never a caption
    list = new QListWidget(&dialog);
    list->addItem(QStringLiteral("Отмена"));
    save = new QAction(QStringLiteral("Сохранить"), &dialog);
  }
};

TEST_F(Translation, CaptionsAndHintsOfAWindowAreTranslatedOnce) {
  Form form(QStringLiteral("FormSelObj"));
  TLanguage lang(&form.dialog);
  EXPECT_EQ(form.dialog.windowTitle(), QStringLiteral("Object choice"));
  EXPECT_EQ(form.ok->text(), QStringLiteral("OK!"));
  EXPECT_EQ(form.ok->toolTip(), QStringLiteral("Hint"));
  EXPECT_EQ(form.close->text(), QStringLiteral("X"));  // one character: left alone
  EXPECT_EQ(form.group->title(), QStringLiteral("Parameters"));
  EXPECT_EQ(form.label->text(), QStringLiteral("Name"));
  EXPECT_EQ(form.save->text(), QStringLiteral("Save"));
  EXPECT_EQ(form.edit->text(), QStringLiteral("Отмена"));
  EXPECT_EQ(form.list->item(0)->text(), QStringLiteral("Отмена"));
  // A second translation of the same window does nothing (a caption that reads like a source
  // text stays as it is).
  form.ok->setText(QStringLiteral("Отмена"));
  lang.TranslateComponent(&form.dialog);
  EXPECT_EQ(form.ok->text(), QStringLiteral("Отмена"));
  // Another window of the same name is not translated by the same instance; a dialog made later
  // under another name is.
  Form twin(QStringLiteral("FormSelObj"));
  lang.TranslateComponent(&twin.dialog);
  EXPECT_EQ(twin.ok->text(), QStringLiteral("OK"));
  Form later(QStringLiteral("FormDefDate"));
  lang.TranslateComponent(&later.dialog);
  EXPECT_EQ(later.ok->text(), QStringLiteral("OK!"));
  lang.TranslateComponent(nullptr);
  EXPECT_TRUE(lang.Done().contains(QStringLiteral("FormDefDate")));
}

// A component with list, integer and text properties.
class Probe : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList items MEMBER items)
  Q_PROPERTY(int count MEMBER count)
  Q_PROPERTY(QString caption MEMBER caption)

 public:
  QStringList items;
  int count = 0;
  QString caption;
};

TEST_F(Translation, PropertiesAreWrittenByTheirKind) {
  Probe probe;
  TLanguage lang(nullptr);
  EXPECT_EQ(lang.Separator(), QString());
  lang.SetSeparator(QStringLiteral("   "));
  EXPECT_EQ(lang.Separator(), QStringLiteral(","));
  lang.SetPropertyText(&probe, "items", QStringLiteral(" a , b,c ,  "));
  EXPECT_EQ(probe.items, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
  lang.SetSeparator(QStringLiteral(";"));
  lang.SetPropertyText(&probe, "items", QStringLiteral("x, y;z"));
  EXPECT_EQ(probe.items, (QStringList{QStringLiteral("x, y"), QStringLiteral("z")}));
  lang.SetPropertyText(&probe, "count", QStringLiteral(" 42"));
  EXPECT_EQ(probe.count, 42);
  lang.SetPropertyText(&probe, "nosuch", QStringLiteral("1"));  // ignored
  EXPECT_EQ(lang.GetPropertyText(&probe, "nosuch"), QString());
  EXPECT_EQ(lang.GetPropertyText(&probe, "count"), QString());  // not a text
  // A property named "caption" is a caption of any object.
  probe.caption = QStringLiteral("Сохранить");
  lang.TranslateProperties(&probe);
  EXPECT_EQ(probe.caption, QStringLiteral("Save"));
}

}  // namespace
}  // namespace vgui::testkit

#include "tlanguage_test.moc"
