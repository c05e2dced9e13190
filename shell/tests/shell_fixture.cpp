// The installation of the shell's journeys (see shell_fixture.h).
#include "shell/tests/shell_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <ctime>

#include "components/app/application.h"
#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace stavlin::testkit {

// SetUp stores this as the type 0 row of source 1 at kT1, and the XML text below as the type 1 row
// at kT4.
const char* const ShellDbTest::kTextProtocol = "Опрос счётчика 0812345\r\nОтвет получен\r\n";
const char* const ShellDbTest::kXmlProtocol =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><job><query from=\"DAY2\" to=\"CURRENT\"/>"
    "<device serialnumb=\"0812345\"><par memind=\"10\">12.5</par></device></job>";

QString ShellDbTest::DataPath() { return vgui::Application::DataPath(); }

// Missing folders on the way are created, and an existing file is replaced. A failed open ends
// only this function, so the caller carries on with the failure recorded.
void ShellDbTest::WriteDataFile(const QString& relative, const QByteArray& bytes) {
  QString path = QDir(DataPath()).filePath(relative);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

void ShellDbTest::SetUp() {
  // The last argument 1 overwrites an id inherited from the desktop, so a test run does not use
  // the logon of the real session.
  setenv("XDG_SESSION_ID", "stavlin-test", 1);
  ComponentsDbTest::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that function. Without this check
  // the inserts below would run on an installation that was never made.
  if (IsSkipped() || HasFatalFailure()) return;
  vgui::InstallLogon();
  QApplication::setApplicationName(QStringLiteral("Stavlin"));
  // Taken once, so that every row keeps the same base even if midnight passes during the set-up.
  base_ = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1);

  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) "
             "VALUES(40, 0, 'Сеанс', 1, 1, 501, 0)");
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) "
             "VALUES(41, 0, 'Опрос', 1, 1, 502, 0)");
  int data = Open("Volmora");
  // The argument at is in seconds after base_, so kT2 = 7200 stands for 02:00 on an ordinary day.
  auto value = [&](int oid, uint32_t at, double v) {
    Exec(data, "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(" + std::to_string(oid) + ", " +
                   std::to_string(base_ + at) + ", " + std::to_string(v) + ", 0, 0)");
  };
  // kT5 is 10800 and lies between kT2 and kT3, so these three rows are in time order in spite of
  // the numbering.
  value(41, kT1, 1);
  value(41, kT2, 2.5);
  value(41, kT5, 0);
  value(40, kT2, 1);
  value(40, kT2 + 20, 1);

  // The protocols go in through the long-data path the host uses.
  vgui::TVolmora db;
  db.Open(QStringLiteral("Volmora"));
  // Writes the text to a scratch file and hands that file to the database. An ASSERT in here
  // leaves only the lambda, not SetUp.
  auto protocol = [&](uint32_t source, uint32_t at, int type, int code, const QByteArray& text) {
    QString file = QDir(DataPath()).filePath(QStringLiteral("protocol.tmp"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    // Closing flushes the buffered bytes before PutFile opens the file by its name.
    out.close();
    // The four numbered places are filled here, while the question mark stays in the statement for
    // the file's contents.
    ASSERT_TRUE(db.PutFile(QStringLiteral("INSERT INTO Logs(DevId, DT, LogType, ExCode, LogData) VALUES(%1, %2, %3, "
                                          "%4, ?)")
                               .arg(source)
                               .arg(base_ + at)
                               .arg(type)
                               .arg(code),
                           file));
    QFile::remove(file);
  };
  protocol(1, kT1, 0, 1, kTextProtocol);
  protocol(0x20000001, kT3, 0, 3, "Линия COM1: нет ответа\r\n");
  protocol(0x60000001, kT4, 1, 1, kXmlProtocol);
  protocol(0x60000001, kT6, 0, 0, "Задание выполнено\r\n");
  // Same time and type as the first row but another source, so only DevId keeps it out of device
  // 1's protocols.
  protocol(2, kT1, 0, 5, "Чужой протокол\r\n");

  // The start picture and the help page.
  QImage picture(640, 400, QImage::Format_RGB32);
  picture.fill(QColor(0xDD, 0xE8, 0xF0));
  {
    // The inner block destroys the painter, and so ends the painting, before the picture is saved.
    QPainter painter(&picture);
    painter.setPen(QColor(0x30, 0x60, 0x90));
    QFont font = painter.font();
    font.setPixelSize(48);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Volmora"));
  }
  ASSERT_TRUE(picture.save(QDir(DataPath()).filePath(QStringLiteral("Stavlin.bmp")), "BMP"));
  WriteDataFile(QStringLiteral("help/index.html"), "<html><body>Stavlin</body></html>");
}

// The shell's logon dialog is installed again after the base logon, so later requests for a right
// reach it. Returns the rights of the user, 0x7F for "admin".
int ShellDbTest::LogOn(const std::string& name, const std::string& password) {
  int rights = ComponentsDbTest::LogOn(name, password);
  vgui::InstallLogon();
  return rights;
}

// The user is logged off while the base installation still stands. Then the sharing, the prompt
// and the session id are reset, so that the next test does not inherit them.
void ShellDbTest::TearDown() {
  CloseUser();
  ComponentsDbTest::TearDown();
  ShareLogon(0);
  SetLogonPrompt(nullptr, nullptr);
  unsetenv("XDG_SESSION_ID");
}

}  // namespace stavlin::testkit

