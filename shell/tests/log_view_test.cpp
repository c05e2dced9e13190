// The log view: the merge of poll results and protocol rows, the list's order and texts, the
// session line and the saved file (without windows); then the view over the fixture on both
// engines: a device with its line's protocols, a job with an XML document, the preselected
// moment, the session line, and saving text and XML.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "components/app/screenshot.h"
#include "components/data/kinds.h"
#include "shell/log_entries.h"
#include "shell/log_view.h"
#include "shell/tests/shell_fixture.h"
#include "tests/support/time_zone.h"

namespace stavlin {

void PrintTo(const LogEntry& e, std::ostream* os) {
  *os << "{" << e.mark << "," << e.code << "," << e.source << "," << e.type << "}";
}

namespace {

TEST(LogEntries, ProtocolsTakeOverThePollResultOfTheirMoment) {
  std::vector<PollResult> polls = {{100, 1.0}, {200, 2.7}, {200, -0.5}, {300, 0}};
  std::vector<LogRow> rows = {{7, 5, 200, 0}, {0x20000003, 9, 250, 0}, {7, 1, 300, 1}};
  // On a device the row at 200 takes the last entry of that moment; 250 is appended.
  EXPECT_EQ(MergeEntries(polls, rows, true),
            (std::vector<LogEntry>{{100, 1, 0, -1}, {200, 2, 0, -1}, {200, 5, 7, 0}, {300, 1, 7, 1},
                                   {250, 9, 0x20000003, 0}}));
  // A job's rows are all appended.
  EXPECT_EQ(MergeEntries({}, rows, false),
            (std::vector<LogEntry>{{200, 5, 7, 0}, {250, 9, 0x20000003, 0}, {300, 1, 7, 1}}));

  auto entries = MergeEntries(polls, rows, true);
  auto order = NewestFirst(entries);
  EXPECT_EQ(order, (std::vector<int>{3, 4, 1, 2, 0}));
  EXPECT_EQ(PreselectedRow(entries, order, 250), 1);
  EXPECT_EQ(PreselectedRow(entries, order, 999), 0);  // no such moment: the newest
  EXPECT_EQ(PreselectedRow({}, {}, 250), -1);
}

TEST(LogEntries, Texts) {
  EXPECT_EQ(CodeText(1), QStringLiteral("OK"));
  EXPECT_EQ(CodeText(0), QStringLiteral("0"));
  EXPECT_EQ(CodeText(-20001), QStringLiteral("-20001"));
  EXPECT_EQ(TypeText(0), QStringLiteral("LOG"));
  EXPECT_EQ(TypeText(-1), QStringLiteral("INF"));
  EXPECT_EQ(TypeText(1), QStringLiteral("XML"));
  EXPECT_EQ(TypeText(7), QStringLiteral("XML"));

  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  uint32_t mark = 1394002800;  // 2014-03-05 07:00:00 UTC
  EXPECT_EQ(TimeText(mark), QStringLiteral("05.03.14 10:00:00"));
  EXPECT_EQ(SuggestedName({mark, 1, 5, 1}), QStringLiteral("LogView_2014_03_05 10 00.xml"));
  EXPECT_EQ(SuggestedName({mark, 1, 5, 0}), QStringLiteral("LogView_2014_03_05 10 00.txt"));
  EXPECT_EQ(SuggestedName({mark, 1, 0, -1}), QStringLiteral("LogView_2014_03_05 10 00.txt"));

  EXPECT_EQ(SessionLine(mark, {}), QStringLiteral("<протокол не найден>"));
  EXPECT_EQ(SessionLine(mark, {mark, mark + 37}), QStringLiteral("Сеанс связи 05.03.2014 10:00:00, длительность 37s"));
  EXPECT_EQ(SessionLine(mark, {mark}), QString());
  EXPECT_EQ(SessionLine(mark, {mark + 1, mark + 37}), QString());

  EXPECT_EQ(TextFileBytes({"a", "б"}), QByteArray("a\r\n\xD0\xB1\r\n"));
  EXPECT_EQ(TextFileBytes({}), QByteArray());
}

class LogView : public testkit::ShellDbTest {
 protected:
  static QStringList Column(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
    return texts;
  }
  static QString Current(QTreeWidget* list) { return list->currentItem() ? list->currentItem()->text(1) : QString(); }
  static void Choose(QTreeWidget* list, int row) { list->setCurrentItem(list->topLevelItem(row)); }
};
VOLMORA_ON_BOTH_ENGINES(LogView);

TEST_P(LogView, ADeviceShowsItsPollsAndTheProtocolsOfItsLine) {
  LogViewDialog view;
  view.resize(900, 520);
  view.show();
  ASSERT_TRUE(view.Activate({vgui::okDevice + 1, QString(), 41, Base() + kT2}));
  EXPECT_EQ(view.windowTitle(), QStringLiteral("Протоколы опроса Счётчик 1 [1:0812345]"));
  EXPECT_TRUE(view.WarningLabel()->text().startsWith(QStringLiteral("ВНИМАНИЕ! Доп.информацию об опросе")));
  QTreeWidget* list = view.List();
  // Newest first: the line's protocol, two poll results, the device's own protocol (which took
  // over the poll result of its moment); device 2's protocol is not among them.
  EXPECT_EQ(Column(list, 0), QStringList({"3", "0", "2", "OK"}));
  EXPECT_EQ(Column(list, 2), QStringList({"LOG", "INF", "INF", "LOG"}));
  EXPECT_EQ(Column(list, 1).front(), TimeText(Base() + kT3));

  // The moment asked for is selected; a poll without protocol shows its session line.
  EXPECT_EQ(Current(list), TimeText(Base() + kT2));
  EXPECT_EQ(view.Memo()->toPlainText(),
            QStringLiteral("Сеанс связи %1, длительность 20s")
                .arg(QDateTime::fromSecsSinceEpoch(Base() + kT2).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
  vgui::SaveScreenshot(&view, QStringLiteral("stavlin-log-view-%1").arg(Pg() ? "pg" : "sqlite"));

  Choose(list, 1);
  EXPECT_EQ(view.Memo()->toPlainText(), QStringLiteral("<протокол не найден>"));
  Choose(list, 3);
  EXPECT_FALSE(view.ShowsXml());
  EXPECT_EQ(view.Memo()->toPlainText(), QString::fromUtf8(kTextProtocol).replace(QStringLiteral("\r\n"), "\n").trimmed());

  // The text is saved line by line.
  QTemporaryDir dir;
  QString suggested;
  view.ask_file = [&](const QString& name) {
    suggested = name;
    return dir.filePath(name);
  };
  view.SaveButton()->click();
  EXPECT_EQ(suggested, SuggestedName({Base() + kT1, 1, 1, 0}));
  QFile saved(dir.filePath(suggested));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("Опрос счётчика 0812345\r\nОтвет получен\r\n"));

  // An unknown moment selects the newest entry.
  ASSERT_TRUE(view.Activate({vgui::okDevice + 1, QString(), 41, 12345}));
  EXPECT_EQ(Current(list), TimeText(Base() + kT3));
  EXPECT_EQ(view.Memo()->toPlainText(), QStringLiteral("Линия COM1: нет ответа"));
}

TEST_P(LogView, AJobShowsItsXmlDocumentAndSavesItByteForByte) {
  LogViewDialog view;
  view.resize(900, 520);
  view.show();
  ASSERT_TRUE(view.Activate({vgui::okJob + 1, QString(), 0, Base() + kT4}));
  EXPECT_EQ(view.windowTitle(), QStringLiteral("Протоколы задания [Опрос] Опрос счётчиков"));
  EXPECT_EQ(Column(view.List(), 2), QStringList({"LOG", "XML"}));
  EXPECT_TRUE(view.ShowsXml());
  QString shown = view.XmlView()->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("\n  <query from=\"DAY2\" to=\"CURRENT\"/>"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("<par memind=\"10\">12.5</par>")));
  vgui::SaveScreenshot(&view, QStringLiteral("stavlin-log-view-job-%1").arg(Pg() ? "pg" : "sqlite"));

  QTemporaryDir dir;
  QString target = dir.filePath(QStringLiteral("job.xml"));
  view.ask_file = [&](const QString&) { return target; };
  view.Save();
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray(kXmlProtocol));

  // A second click saves again (the button needs no change of focus in between).
  QFile::remove(target);
  view.SaveButton()->click();
  EXPECT_TRUE(QFile::exists(target));

  // A file that cannot be written: the error box.
  vgui::testkit::ScriptedPrompter prompter;
  view.ask_file = [&](const QString&) { return dir.filePath(QStringLiteral("no/such/folder/job.xml")); };
  view.Save();
  auto boxes = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Файл не записан!"));
  EXPECT_EQ(boxes[0].title, QStringLiteral("Запись файла \"%1\"").arg(dir.filePath("no/such/folder/job.xml")));

  // Cancelled: nothing happens.
  prompter.ClearCalls();
  view.ask_file = [](const QString&) { return QString(); };
  view.Save();
  EXPECT_TRUE(prompter.Calls().empty());
}

TEST_P(LogView, AProtocolThatCannotBeReadSaysWhy) {
  LogViewDialog view;
  ASSERT_TRUE(view.Activate({vgui::okDevice + 1, QString(), 41, Base() + kT1}));
  // The host dropped the protocol after the list was read.
  int data = Open("Volmora");
  Exec(data, "DELETE FROM Logs WHERE DevId=1");
  Choose(view.List(), 2);
  Choose(view.List(), 3);
  QString shown = view.Memo()->toPlainText();
  // The session line finds no session at that moment; the reason the protocol is missing shows.
  EXPECT_FALSE(shown.isEmpty());
  EXPECT_FALSE(shown.contains(QStringLiteral("Опрос счётчика"))) << shown.toStdString();
  EXPECT_EQ(view.Model().Entries()[view.Model().Selected()].type, -1);
}

}  // namespace
}  // namespace stavlin
