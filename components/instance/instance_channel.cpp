// The single-instance channel (see instance_channel.h).
#include "components/instance/instance_channel.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <utility>

#include "platform/os/installation.h"

namespace vgui {
namespace {

// Lets one running copy of a program be reached by others over a local socket. The constructor
// claims the socket unless a live copy answers on it, and Serve then reads one line per
// connection, runs the callbacks, answers and hangs up. Raise and Open are the asking side: both
// go through Ask, which blocks until the answer, a failure or a timeout. Both sides derive the
// path from SocketPath and share the size limit, so these must stay in step.
constexpr int kMaxRequest = 1024;  // "raise", or "open" and a few KEY=value arguments

QString SafeName(const QString& program) {
  QString name;
  for (QChar c : QFileInfo(program).fileName()) {
    // Only the last path part is used, and odd characters become '_': "/opt/x/My Prog" gives
    // "My_Prog". No separator can reach the socket's file name.
    name += c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.')
                ? c
                : QLatin1Char('_');
  }
  return name.isEmpty() ? QStringLiteral("_") : name;
}

}  // namespace

QString InstanceChannel::SocketPath(const QString& program) {
  QString folder = QString::fromStdString(vos::RunFolder()) + QStringLiteral("/instance");
  return folder + QLatin1Char('/') + QString::number(geteuid()) + QLatin1Char('-') + SafeName(program);
}

InstanceChannel::InstanceChannel(const QString& program, std::function<void()> raise, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), raise_(std::move(raise)) {
  QString path = SocketPath(program);
  // The folder must exist before listen can create the socket in it.
  QDir().mkpath(QFileInfo(path).path());
  {
    // A copy that answers owns the name; a socket nobody answers on is left over and goes.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) return;
  }
  // Reached only when no copy answered; removing a live copy's socket would cut it off from its
  // callers, while a leftover file would make listen fail.
  QLocalServer::removeServer(path);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (server_->listen(path)) connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::Serve);
}

InstanceChannel::~InstanceChannel() {
  if (server_->isListening()) server_->close();
}

bool InstanceChannel::Listening() const { return server_->isListening(); }

InstanceChannel* InstanceChannel::ForWindow(const QString& program, QWidget* window) {
  // The window is also the parent, so the channel goes with it and the captured pointer is not
  // used afterwards.
  return new InstanceChannel(
      program,
      [window] {
        // show() alone would leave a minimized window minimized.
        if (window->isMinimized()) window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
      },
      window);
}

void InstanceChannel::Serve() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      // A request may arrive in pieces; until its line break is there the handler waits for the
      // next signal, unless too much has piled up.
      if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kMaxRequest) peer->abort();
        return;
      }
      // The extra byte is for the line break, so a request of exactly 1024 bytes still passes.
      QByteArray line = peer->readLine(kMaxRequest + 1);
      if (!line.endsWith('\n')) {  // longer than a request may be
        peer->abort();
        return;
      }
      line.chop(1);
      const QList<QByteArray> parts = line.split('\t');
      // split yields at least one part even for an empty line. An unknown word is closed without
      // an answer, which makes Ask return false.
      if (parts[0] == "raise" || parts[0] == "open") {
        if (parts[0] == "open" && open_) {
          QStringList arguments;
          for (qsizetype i = 1; i < parts.size(); ++i) arguments << QString::fromUtf8(parts[i]);
          open_(arguments);
        }
        if (raise_) raise_();
        // Sent after both callbacks, so the asker's wait includes the time they take.
        peer->write("ok\n");
        peer->flush();
      }
      peer->disconnectFromServer();
    });
  }
}

bool InstanceChannel::Raise(const QString& program, int wait_ms) { return Ask(program, "raise", wait_ms); }

bool InstanceChannel::Open(const QString& program, const QStringList& arguments, int wait_ms) {
  QByteArray request = "open";
  for (const QString& a : arguments) {
    if (a.contains(QLatin1Char('\t')) || a.contains(QLatin1Char('\n')) || a.contains(QLatin1Char('\r'))) return false;
    request += '\t' + a.toUtf8();
  }
  if (request.size() > kMaxRequest) return false;
  return Ask(program, request, wait_ms);
}

bool InstanceChannel::Ask(const QString& program, const QByteArray& request, int wait_ms) {
  QLocalSocket socket;
  socket.connectToServer(SocketPath(program));
  if (!socket.waitForConnected(wait_ms)) return false;
  socket.write(request + '\n');
  if (!socket.waitForBytesWritten(wait_ms)) return false;
  while (!socket.canReadLine()) {
    // The timeout applies to each wait separately, so the whole call may take longer than wait_ms.
    if (!socket.waitForReadyRead(wait_ms)) return false;
  }
  return socket.readLine(kMaxRequest).trimmed() == "ok";
}

}  // namespace vgui
