// The single-instance channel of the windowed programs. A program that can be raised listens on
// a local socket named after the program, per installation and system user; the shell (or any
// program) asks a running copy to bring its main window to the front instead of starting a
// second one, and may hand it what to show (the KEY=value arguments it would have been started
// with). The socket lies in "<run folder>/instance/<uid>-<program>" and only its user may
// connect. One request, one line of at most 1024 bytes: "raise", or "open" followed by the
// arguments each after a tab; answered by "ok" once the window was raised (and the arguments
// handed to the program).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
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
  // What an "open" request does before the window is raised: `open` gets its arguments. Without
  // it an "open" only raises.
  void SetOpen(std::function<void(const QStringList&)> open) { open_ = std::move(open); }

  // A channel that shows, raises and activates `window`.
  static InstanceChannel* ForWindow(const QString& program, QWidget* window);

  // Asks the running copy of `program` to raise its window; true when one answered within
  // `wait_ms`.
  static bool Raise(const QString& program, int wait_ms = 3000);
  // Asks the running copy of `program` to open `arguments` and come to the front; true when one
  // answered within `wait_ms`. An argument holding a tab or a line break is refused (false).
  static bool Open(const QString& program, const QStringList& arguments, int wait_ms = 3000);

  // The socket path of `program` in this installation for this user.
  static QString SocketPath(const QString& program);

 private:
  void Serve();
  static bool Ask(const QString& program, const QByteArray& request, int wait_ms);

  QLocalServer* server_;
  std::function<void()> raise_;
  std::function<void(const QStringList&)> open_;
};

}  // namespace vgui
