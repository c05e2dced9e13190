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

constexpr int kMaxRequest = 64;  // "raise\n" and nothing much more

QString SafeName(const QString& program) {
  QString name;
  for (QChar c : QFileInfo(program).fileName()) {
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
  QDir().mkpath(QFileInfo(path).path());
  {
    // A copy that answers owns the name; a socket nobody answers on is left over and goes.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) return;
  }
  QLocalServer::removeServer(path);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (server_->listen(path)) connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::Serve);
}

InstanceChannel::~InstanceChannel() {
  if (server_->isListening()) server_->close();
}

bool InstanceChannel::Listening() const { return server_->isListening(); }

InstanceChannel* InstanceChannel::ForWindow(const QString& program, QWidget* window) {
  return new InstanceChannel(
      program,
      [window] {
        if (window->isMinimized()) window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
      },
      window);
}

void InstanceChannel::Serve() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kMaxRequest) peer->abort();
        return;
      }
      QByteArray line = peer->readLine(kMaxRequest).trimmed();
      if (line == "raise") {
        if (raise_) raise_();
        peer->write("ok\n");
        peer->flush();
      }
      peer->disconnectFromServer();
    });
  }
}

bool InstanceChannel::Raise(const QString& program, int wait_ms) {
  QLocalSocket socket;
  socket.connectToServer(SocketPath(program));
  if (!socket.waitForConnected(wait_ms)) return false;
  socket.write("raise\n");
  if (!socket.waitForBytesWritten(wait_ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(wait_ms)) return false;
  }
  return socket.readLine(kMaxRequest).trimmed() == "ok";
}

}  // namespace vgui
