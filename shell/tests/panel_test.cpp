// The program panel: its entries as "App.ini" makes them (without windows), the slots of the
// panel's and the menus' programs, and the group buttons of the panel widget.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include "common/base/textcode.h"
#include "shell/commands.h"
#include "shell/panel_model.h"
#include "shell/program_panel.h"

namespace stavlin {
namespace {

// Checks the program panel at three levels: the entries a PanelModel builds from "App.ini", the
// commands behind those entries and the menus, and the ProgramPanel widget on top. The ini tests
// write a file into a temporary directory, apply it to a model and compare captions, paths and
// pictures by group. Groups and items are counted from 0 in code, while the ini sections and keys
// count from 1, so [panel4] fills group 3 and text2 names item 1. Groups 0 to 2 have built-in
// entries; group 3 is empty until the file fills it.
QStringList Captions(const std::vector<PanelItem>& items) {
  QStringList captions;
  for (const PanelItem& i : items) captions << i.caption;
  return captions;
}

class PanelIni : public testing::Test {
 protected:
  // Opening with WriteOnly truncates, so each call replaces the previous "App.ini". The local
  // QFile closes on return, which flushes the text before a model reads it.
  QString Write(const QByteArray& text) {
    QString file = dir_.filePath(QStringLiteral("App.ini"));
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    return file;
  }
  // The picture is one colour except for its two bottom rows, which are white. A test can thus
  // probe the drawing and the background separately: the lower left corner is white here and has
  // to come out transparent.
  QString Picture(const QString& name, QColor colour) {
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(colour);
    for (int y = 30; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) image.setPixel(x, y, qRgb(255, 255, 255));  // the background
    }
    QString file = dir_.filePath(name);
    EXPECT_TRUE(image.save(file, "BMP"));
    return file;
  }
  QTemporaryDir dir_;
};

// Nothing is written first, so Apply gets the path of a file that does not exist.
TEST_F(PanelIni, WithoutTheFileTheBuiltInItemsShow) {
  PanelModel model;
  model.Apply(dir_.filePath(QStringLiteral("App.ini")));
  EXPECT_EQ(Captions(model.Items(0)), QStringList({"Создание шаблонов", "Генерация отчётов"}));
  EXPECT_EQ(Captions(model.Items(1)), QStringList({"Конфигуратор", "Пользователи", "Журнал событий",
                                                   "Помощник VolmoraCNF", "XML-Конфигуратор"}));
  EXPECT_EQ(Captions(model.Items(2)), QStringList({"Ручной опрос", "Просмотр данных", "XML консоль",
                                                   "Проверка полноты БД", "Ручной ввод"}));
  EXPECT_TRUE(model.Items(3).empty());
  EXPECT_EQ(model.Items(2)[0].picture.size(), QSize(kIconSize, kIconSize));
}

TEST_F(PanelIni, TheFileRenamesRepicturesAndAddsEntries) {
  QString green = Picture(QStringLiteral("green.bmp"), Qt::green);
  // The count plays two parts in these cases. For group 3 it sets the number of entries: count=3
  // with only text2 gives three, the unnamed ones called "Программа". For a built-in group it only
  // has to be present and not -1: Count=0 with TEXT4 still renames item 3 and keeps all five. That
  // case also shows that key case and spaces around the value do not matter.
  struct Case {
    const char* name;
    QByteArray ini;
    int group;
    QStringList captions;
    QStringList paths;  // the extra group's
  } cases[] = {
      {"three entries, one path", "[panel4]\ncount=3\ntext2=Сайт\npath2=/opt/site/run\n", 3,
       {"Программа", "Сайт", "Программа"}, {"", "/opt/site/run", ""}},
      {"a renamed item keeps its place", "[Panel2]\nCount=0\nTEXT4 = Помощник \n", 1,
       {"Конфигуратор", "Пользователи", "Журнал событий", "Помощник", "XML-Конфигуратор"}, {}},
      {"without count the section is not read", "[panel1]\ntext1=Шаблоны\n", 0,
       {"Создание шаблонов", "Генерация отчётов"}, {}},
      {"count -1 is no count", "[panel3]\ncount=-1\ntext1=Опрос\n", 2,
       {"Ручной опрос", "Просмотр данных", "XML консоль", "Проверка полноты БД", "Ручной ввод"}, {}},
      {"an empty text keeps the caption", "[panel1]\ncount=2\ntext1=\ntext2=\"Отчёты за месяц\"\n", 0,
       {"Создание шаблонов", "Отчёты за месяц"}, {}},
      {"no entries", "[panel4]\ncount=0\ntext1=Ничего\n", 3, {}, {}},
      {"a negative count gives none", "[panel4]\ncount=-5\n", 3, {}, {}},
      {"comments and an old encoding", QByteArray::fromStdString(vcommon::Utf8ToCp1251(
                                           "; site programs\n[panel4]\ncount=1\ntext1=Учёт\npath1=calc.sh\n")),
       3, {"Учёт"}, {"calc.sh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case keeps captions set by one file from leaking into the next.
    PanelModel model;
    model.Apply(Write(c.ini));
    auto items = model.Items(c.group);
    EXPECT_EQ(Captions(items), c.captions);
    // Paths are compared for the extra group only; the rows of the other groups leave the list
    // empty.
    if (c.group == 3) {
      QStringList paths;
      for (const PanelItem& i : items) paths << i.path;
      EXPECT_EQ(paths, c.paths);
    }
  }

  // Pictures: a file replaces the built-in one, one that does not load is blank, an entry of
  // the extra group without one is blank; a relative name is found beside the file.
  PanelModel model;
  // The picture must already be saved in the same directory, since icon2 names it relatively;
  // icon1 of the extra group uses its full path. With count=1, icon2 and icon3 are still expected
  // to take effect, as a built-in group is not cut to its count.
  model.Apply(Write("[panel3]\ncount=1\nicon2=green.bmp\nicon3=/no/such.bmp\n[panel4]\ncount=2\nicon1=" +
                    green.toUtf8() + "\n"));
  auto data = model.Items(2);
  // An ASSERT, because the lines below index the vector and must not run on a shorter one.
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[1].picture.pixelColor(25, 25), QColor(Qt::green));
  EXPECT_EQ(data[2].picture, BlankPicture());
  EXPECT_EQ(data[0].picture, BuiltinPicture(2, 0));
  auto extra = model.Items(3);
  ASSERT_EQ(extra.size(), 2u);
  EXPECT_EQ(extra[0].picture.pixelColor(25, 25), QColor(Qt::green));
  EXPECT_EQ(extra[0].picture.pixelColor(0, 49).alpha(), 0);  // its background is transparent
  EXPECT_EQ(extra[1].picture, BlankPicture());
}

TEST(PanelCommands, EachEntryHasItsSlot) {
  // The slots in these rows follow group * 100 + item * 10: group 2, item 3 gives 230, and group
  // 0, item 0 gives 0.
  struct Case {
    int group, item;
    CommandKind kind;
    const char* program;
    int slot, help;
  } cases[] = {
      {0, 0, CommandKind::kStartProgram, "Tavrin", 0, 11},
      {0, 1, CommandKind::kOpenChild, "", 0, 0},
      {1, 3, CommandKind::kStartProgram, "Tolmen", 130, 4},
      {2, 0, CommandKind::kStartProgram, "Pravik", 200, 4},
      {2, 1, CommandKind::kStartProgram, "Quarvis", 210, 4},
      {2, 3, CommandKind::kStartProgram, "Quendal", 230, 4},
  };
  for (const Case& c : cases) {
    auto command = PanelCommand(c.group, c.item);
    ASSERT_TRUE(command) << c.group << "/" << c.item;
    EXPECT_EQ(command->kind, c.kind);
    // Only a started program has a name, slot and help context to compare; for the child window
    // those columns of the row are ignored.
    if (c.kind != CommandKind::kStartProgram) continue;
    EXPECT_STREQ(command->program.name, c.program);
    EXPECT_EQ(command->slot, c.slot);
    EXPECT_EQ(command->program.help_context, c.help);
  }
  // Group 2 has items 0 to 4, so 5 is the first index past the end and yields no command.
  EXPECT_FALSE(PanelCommand(2, 5));

  // The menus' programs use slots of their own: menu tag * 100 + command tag * 10.
  std::map<QString, int> menu_slots;
  // The whole map is compared afterwards, so a program added to or dropped from a menu fails the
  // test as well as a changed slot. The caption is the key: two programs with the same caption
  // would leave only the later slot.
  for (const Menu& menu : MainMenu()) {
    for (const MenuCommand& c : menu.commands) {
      if (c.command.kind == CommandKind::kStartProgram) menu_slots[c.caption] = c.command.slot;
    }
  }
  EXPECT_EQ(menu_slots, (std::map<QString, int>{{"Cоздание шаблонов", 100},
                                           {"Обработка данных", 300},
                                           {"Просмотр данных", 310},
                                           {"XML консоль", 320}}));
}

TEST(PanelWidget, TheButtonsUpToThePressedOneStandAbove) {
  // The directory stays empty, so the panel shows the built-in entries and the counts below are
  // those of the model test: 2 in group 0 and 5 in group 2.
  QTemporaryDir dir;
  ProgramPanel panel(dir.filePath(QStringLiteral("App.ini")));
  EXPECT_TRUE(panel.InTopColumn(0));
  EXPECT_FALSE(panel.InTopColumn(1));
  EXPECT_EQ(panel.List()->count(), 2);
  // click() runs the connected slots before it returns, so the new state can be checked at once.
  panel.GroupButton(2)->click();
  EXPECT_EQ(panel.CurrentGroup(), 2);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(panel.InTopColumn(g), g <= 2) << g;
  EXPECT_EQ(panel.List()->count(), 5);
  EXPECT_EQ(panel.List()->item(3)->text(), QStringLiteral("Проверка полноты БД"));
  EXPECT_EQ(panel.SelectedCaption(), QString());  // the first item has the focus, nobody chose it
  // Going back to group 0 must move buttons 1 and 2 down again, not just leave the earlier
  // arrangement.
  panel.GroupButton(0)->click();
  for (int g = 0; g < 4; ++g) EXPECT_EQ(panel.InTopColumn(g), g == 0) << g;
}

}  // namespace
}  // namespace stavlin
