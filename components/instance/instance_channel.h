// The single-instance channel of the windowed programs. A program that can be raised listens on
// a local socket named after the program, per installation and system user; the shell (or any
// program) asks a running copy to bring its main window to the front instead of starting a
// second one. The socket lies in "<run folder>/instance/<uid>-<program>" and only its user may
// connect. One request: the line "raise", answered by "ok" once the window was raised.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QWidget;

namespace vgui {

class InstanceChannel : public QObject {
  Q_OBJECT

 public:
  // Listens for `program` ("Pravik", "Quarvis", ...): `raise` runs on every request, on the
  // thread of the channel. A copy of the program that already listens keeps its channel: this
  // one then does not listen (Listening() false).
  InstanceChannel(const QString& program, std::function<void()> raise, QObject* parent = nullptr);
  ~InstanceChannel() override;
  bool Listening() const;

  // A channel that shows, raises and activates `window`.
  static InstanceChannel* ForWindow(const QString& program, QWidget* window);

  // Asks the running copy of `program` to raise its window; true when one answered within
  // `wait_ms`.
  static bool Raise(const QString& program, int wait_ms = 3000);

  // The socket path of `program` in this installation for this user.
  static QString SocketPath(const QString& program);

 private:
  void Serve();

  QLocalServer* server_;
  std::function<void()> raise_;
};

}  // namespace vgui
