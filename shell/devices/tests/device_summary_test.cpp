// The device summary on both engines: the title variables, the lines of a device with
// dependants, properties, notes and journal, the placeholders of a device with none of them, and
// the report written as a PDF whose text is read back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "components/data/tvolmora.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/qstring_print.h"
#include "platform/core/volmora.h"
#include "shell/devices/device_summary.h"

namespace stavlin::devices {
namespace {

// Builds one small data set before each test and checks the summary functions against texts worked
// out from it. SetUp fills two databases: the configuration one (cnf_), with types, dependants, a
// property and notes, and the "Volmora" one, with archived values and journal events. The tests
// then read through the public functions, with the empty server name for the local one. Device 1
// has something in every section, device 3 has nothing to list, and device 99 stands for a device
// without a row. The expected strings hold sums and times derived from the inserted rows, so a
// change in SetUp has to be carried into them.
class DeviceSummary : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    // The base SetUp can skip or fail, and a return there does not stop this method, so the
    // inserts must not go on without its databases.
    if (IsSkipped() || HasFatalFailure()) return;
    // Part 2 holds the type names: TextId 5 is matched by Type=5 of device 1, which gives
    // "Меркурий 230" as its TYPE.
    Exec(cnf_, "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(2, 5, 'Меркурий 230', '')");
    Exec(cnf_, "UPDATE TB_Devices SET Type=5 WHERE DevId=1");
    Exec(cnf_, "UPDATE TB_Devices SET Type=1000 WHERE DevId=3");
    // BaseId 10 and 11 are the parameters used as ObjId in the Trend2 rows below; the dependants
    // of a device are found through such ids.
    Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(" + std::to_string(0x50000002) + ", 1, 11, 0)");
    Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(" + std::to_string(0x60000001) + ", 1, 10, 0)");
    Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(" + std::to_string(0x40000001) + ", 1, 10, 0)");
    Exec(cnf_, "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(" + std::to_string(0x10000001) + ", 'Адрес', 'ул. Ленина, 1')");
    int data = Open("Volmora");
    // Both parameters count towards NOBJ: 48 + 47 + 1 = 96 values, and the smallest and largest
    // DT, one day (86400 s) apart, give the bounds in brackets.
    Exec(data, "INSERT INTO Trend2(ObjId, DT, DtEnd, Cnt) VALUES(10, 1393621200, 0, 48)");  // 01.03.2014 00:00 MSK
    Exec(data, "INSERT INTO Trend2(ObjId, DT, DtEnd, Cnt) VALUES(10, 1393707600, 0, 47)");
    Exec(data, "INSERT INTO Trend2(ObjId, DT, DtEnd, Cnt) VALUES(11, 1393707600, 0, 1)");
    // The later event is inserted first, so the journal lines come out in the expected order only
    // if they are sorted by time: 1393621205 is 00:00:05 and 1393624800 is 01:00:00.
    Exec(data, "INSERT INTO DevLogs(DevId, DT, Lev, Code, Text) VALUES(1, 1393624800, 0, 3, 'Связь восстановлена')");
    Exec(data, "INSERT INTO DevLogs(DevId, DT, Lev, Code, Text) VALUES(1, 1393621205, 0, 2, 'Нет связи')");
    QTemporaryDir dir;
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Счётчик на вводе 1\r\nпломба 123\r\n");
    // PutFile gets a file name, so the text has to be flushed to disk by closing the file first.
    // The folder is deleted when SetUp returns, by which time the notes are in the database.
    notes.close();
    vgui::TVolmora cnf;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    ASSERT_TRUE(cnf.PutFile(QStringLiteral("UPDATE TB_Devices SET Notes=? WHERE (DevId=1)"), notes.fileName()));
  }
};
VOLMORA_ON_BOTH_ENGINES(DeviceSummary);

// Each row is a device, a variable and its exact text. The two spellings of the serial number
// column show that case does not matter, and "?" covers an unknown column, an unknown variable, an
// unnamed type and a missing device.
TEST_P(DeviceSummary, TitleVariables) {
  struct Case {
    int dev;
    const char* name;
    const char* value;
  } cases[] = {
      {1, "@NAME", "Счётчик 1"},
      {1, "@SERIALNUMB", "0812345"},
      {1, "@serialnumb", "0812345"},
      {1, "@NOSUCHCOLUMN", "?"},
      {1, "TYPE", "Меркурий 230"},
      // Device 1: two parameters and a folder; device 2: one parameter in two folders.
      {1, "NOBJ", "2 параметров, 96 значений [01/03/2014 00:00; 02/03/2014 00:00]"},
      {2, "NOBJ", "1 параметров, значения в БД Volmora отсутствуют"},
      {3, "NOBJ", "0 параметров"},
      {2, "TYPE", "?"},
      {3, "TYPE", "Симулятор счётчика"},  // a type of the core, named by the new database's own rows
      {99, "@NAME", "?"},
      {1, "OTHER", "?"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the device and
  // variable are printed to tell which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(SummaryVariable(QString(), c.dev, QString::fromUtf8(c.name)), QString::fromUtf8(c.value))
        << c.dev << " " << c.name;
  }
}

TEST_P(DeviceSummary, TheLinesOfADeviceWithEverything) {
  QStringList lines = SummaryLines(QString(), 1);
  QStringList want = {
      QStringLiteral("Зависимости:"),
      QStringLiteral("[Пармтр00020] Сумма"),
      QStringLiteral("[Шаблон00002] Отчёт"),
      QStringLiteral("[Опрос 00001] Опрос"),
      QString(),
      QStringLiteral("Свойства:"),
      QStringLiteral("Адрес = ул. Ленина, 1"),
      QString(),
      QStringLiteral("Заметки:"),
      QStringLiteral("Счётчик на вводе 1"),
      QStringLiteral("пломба 123"),
      QString(),
      QStringLiteral("  ЖУРНАЛ СОБЫТИЙ"),
      QStringLiteral("01/03/2014 00:00:05   Нет связи"),
      QStringLiteral("01/03/2014 01:00:00   Связь восстановлена"),
  };
  // The dependants come in the database's order: compare them as a set.
  ASSERT_EQ(lines.size(), want.size()) << lines.join(QLatin1Char('|')).toStdString();
  QStringList got_users = lines.mid(1, 3), want_users = want.mid(1, 3);
  got_users.sort();
  want_users.sort();
  EXPECT_EQ(got_users, want_users);
  EXPECT_EQ(lines.mid(4), want.mid(4));
}

// Every heading stays when its section is empty. Dependants, properties and notes get a
// placeholder line, but the journal heading is simply the last line.
TEST_P(DeviceSummary, ADeviceWithNothingSaysSo) {
  QStringList lines = SummaryLines(QString(), 3);
  EXPECT_EQ(lines, (QStringList{QStringLiteral("Зависимости:"),
                                QStringLiteral("<Объекты, зависящие от параметров устройства, отсутствуют>"), QString(),
                                QStringLiteral("Свойства:"),
                                QStringLiteral("<В БД VOLMORACNF свойства устройства отсутствуют>"), QString(),
                                QStringLiteral("Заметки:"), QStringLiteral("<пусто>"), QString(),
                                QStringLiteral("  ЖУРНАЛ СОБЫТИЙ")}));
}

TEST_P(DeviceSummary, TheReportAsAPdf) {
  QStringList lines = ReportLines(QString(), 1);
  // The fixed indexes below need this check to be fatal: four title lines and at least one summary
  // line.
  ASSERT_GE(lines.size(), 5);
  EXPECT_EQ(lines[0], QStringLiteral("Наименование устройства   Счётчик 1"));
  EXPECT_EQ(lines[1], QStringLiteral("Серийный номер                 0812345"));
  EXPECT_EQ(lines[2], QStringLiteral("Тип                                     Меркурий 230"));
  QTemporaryDir dir;
  QString pdf = dir.filePath(QStringLiteral("summary.pdf"));
  ASSERT_TRUE(ReportDocument(lines).WritePdf(pdf));
  QDir shots(qEnvironmentVariable("VOLMORA_SHOTS"));
  shots.mkpath(QStringLiteral("."));
  // The engine is part of the name, so the runs on the two engines do not replace each other's
  // copy.
  QString kept = shots.filePath(QStringLiteral("device_summary_%1.pdf").arg(Pg() ? QStringLiteral("pg") : QStringLiteral("sqlite")));
  // QFile::copy does not overwrite an existing file, so the copy of an earlier run has to go
  // first.
  QFile::remove(kept);
  QFile::copy(pdf, kept);
  QProcess text;
  // The final "-" sends the text to standard output, where it is read back below; -layout keeps
  // the words of a line together as they stand on the page.
  text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(60000)) << "pdftotext did not run";
  ASSERT_EQ(text.exitCode(), 0);
  QString out = QString::fromUtf8(text.readAllStandardOutput());
  // Pieces are searched for instead of whole lines because the spacing of extracted text can
  // differ. They run from the first title line to the last journal event, so a report cut short
  // would fail.
  for (const char* piece : {"Наименование устройства", "Счётчик 1", "0812345", "Меркурий 230", "2 параметров, 96 значений",
                            "Адрес = ул. Ленина, 1", "пломба 123", "ЖУРНАЛ СОБЫТИЙ", "Связь восстановлена"}) {
    EXPECT_TRUE(out.contains(QString::fromUtf8(piece))) << piece << "\n" << out.toStdString();
  }
}

}  // namespace
}  // namespace stavlin::devices
