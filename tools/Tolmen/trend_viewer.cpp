// The list links and the start of the trend viewer (see trend_viewer.h).
#include "tools/Tolmen/trend_viewer.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "components/data/unit_routines.h"
#include "components/instance/instance_channel.h"
#include "platform/os/process.h"

namespace tolmen {
namespace {

// Turns a list link into keys and arguments, and shows them in one trend viewer. A request first
// goes to a viewer that answers on the channel, then waits for one started here that is not
// answering yet, and starts a new one only after both fail. The process descriptor is the shared
// state that tells whether the started viewer still lives.
constexpr char kMarker[] = "QUARVIS?";
const QString kProgram = QStringLiteral("Quarvis");
constexpr int kKeysRead = 100;

std::optional<int> Number(const QString& text) {
  bool ok = false;
  int n = text.toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

std::optional<LinkKeys> ReadQuarvisLink(const QString& url) {
  int at = url.indexOf(QLatin1String(kMarker));
  if (at < 0) return std::nullopt;
  // The array size counts the closing zero, hence the minus one: 9 - 1 = 8 characters are skipped.
  // In "/QUARVIS?OID=12&DID=7" the marker is at 1, so the keys start at 9.
  const QString keys = url.mid(at + static_cast<int>(sizeof kMarker) - 1, kKeysRead);
  std::optional<int> oid = Number(vgui::GetKeyValue(keys, QStringLiteral("OID")));
  if (!oid) return std::nullopt;
  LinkKeys out{*oid, std::nullopt};
  const QString did = vgui::GetKeyValue(keys, QStringLiteral("DID"));
  // An empty DID counts as absent and the link stays valid, but a DID that is not a number rejects
  // the whole link.
  if (!did.isEmpty()) {
    out.did = Number(did);
    if (!out.did) return std::nullopt;
  }
  return out;
}

QStringList TrendViewerArguments(const LinkKeys& keys) {
  QStringList args{QStringLiteral("OID=%1").arg(keys.oid)};
  if (keys.did) args << QStringLiteral("DID=%1").arg(*keys.did);
  return args;
}

TrendViewer::TrendViewer(QString data_folder, QString own_folder)
    : data_folder_(std::move(data_folder)), own_folder_(std::move(own_folder)) {}

TrendViewer::~TrendViewer() { Forget(); }

void TrendViewer::Forget() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

bool TrendViewer::OwnRunning() {
  if (pidfd_ < 0) return false;
  // A process descriptor becomes readable when its process ends. The zero timeout makes this a
  // plain question: a result of 0 means the viewer still runs.
  pollfd p{pidfd_, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (r == 0) return true;
  Forget();  // it has ended (or cannot be watched any more)
  return false;
}

bool TrendViewer::Show(const QStringList& arguments, QString* message) {
  if (vgui::InstanceChannel::Open(kProgram, arguments)) {
    ++handed_;
    return true;
  }
  if (OwnRunning()) {
    // Started a moment ago: its channel comes up once its window does.
    QElapsedTimer waited;
    waited.start();
    while (OwnRunning() && waited.elapsed() < start_wait_ms) {
      if (vgui::InstanceChannel::Open(kProgram, arguments, 500)) {
        ++handed_;
        return true;
      }
      QThread::msleep(50);
    }
    // The wait ends either because time ran out or because the viewer ended. Only the first is
    // reported as an error; after the second, control falls through and starts a new viewer.
    if (OwnRunning()) {
      if (message != nullptr) *message = QStringLiteral("запущенная программа не отвечает");
      return false;
    }
  }
  if (std::optional<QString> missing = vgui::ProgramMissing(kProgram, data_folder_, own_folder_)) {
    if (message != nullptr) *message = *missing;
    return false;
  }
  std::vector<std::string> argv{vgui::ProgramFile(kProgram, data_folder_, own_folder_).toStdString()};
  for (const QString& a : arguments) argv.push_back(a.toStdString());
  const pid_t pid = vos::SpawnProgram(argv, -1);
  if (pid < 0) {
    // A negative result carries the error number with its sign turned, so it is negated again for
    // the message.
    if (message != nullptr) *message = QString::fromLocal8Bit(std::strerror(static_cast<int>(-pid)));
    return false;
  }
  // Held by a descriptor before anyone can reap it, the viewer is never mistaken for another
  // process; a reaper collects it when it ends.
  Forget();
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pid_ = pid;
  ++starts_;
  int status = 0;
  vos::PollProgram(pid, &status);
  return true;
}

}  // namespace tolmen
