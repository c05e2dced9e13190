// A program of the system as the launcher sees it, for the tests: named after its file (a link
// "Pravik" to it is the meter reader), it listens on its single-instance channel and appends
// "started <name> <pid>", "listening" and "raise" lines to $FAKE_PROGRAM_LOG. It runs until it is
// told to stop by a signal.
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "components/instance/instance_channel.h"

namespace {

void Note(const QByteArray& line) {
  QFile log(qEnvironmentVariable("FAKE_PROGRAM_LOG"));
  if (log.open(QIODevice::Append)) log.write(line + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
  Note("started " + name.toUtf8() + " " + QByteArray::number(getpid()));
  vgui::InstanceChannel channel(name, [] { Note("raise"); });
  if (channel.Listening()) Note("listening");
  return app.exec();
}
