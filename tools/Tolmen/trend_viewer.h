// The list pages' links and the trend viewer Quarvis: a link "…QUARVIS?OID=<id>&DID=<device>"
// carries the keys of one parameter; the trend viewer is started on them as one KEY=value per
// argument, never through a shell, and once it runs, later links are handed to it.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <optional>

namespace tolmen {

// The keys of a list link.
struct LinkKeys {
  int oid = 0;
  std::optional<int> did;  // when the link carries a DevId

  bool operator==(const LinkKeys&) const = default;
};

// The keys of a URL holding "QUARVIS?": at most 100 characters after it are read, OID must be a
// number, DID a number when present. Nothing for any other URL.
std::optional<LinkKeys> ReadQuarvisLink(const QString& url);

// The trend viewer's arguments for a link's keys ("OID=<id>", "DID=<device>") and for one
// parameter ("OID=<id>").
QStringList TrendViewerArguments(const LinkKeys& keys);

// The trend viewer the assistant shows parameters in: the first link starts it ("<data_folder>/
// Quarvis", else the one beside this program, `own_folder`); a later link hands its keys to the
// viewer that runs (through the viewer's single-instance channel), which moves to the parameter
// and comes to the front, so that clicks never pile up viewers. A viewer this one started a
// moment ago and that does not answer yet is waited for (`start_wait_ms`); one that has ended is
// started anew.
class TrendViewer {
 public:
  TrendViewer(QString data_folder, QString own_folder);
  // The viewer runs on; only the assistant's hold on it ends.
  ~TrendViewer();
  TrendViewer(const TrendViewer&) = delete;
  TrendViewer& operator=(const TrendViewer&) = delete;

  // Shows the parameter of `arguments`. True when handed over or started; else false with the
  // reason in `message`.
  bool Show(const QStringList& arguments, QString* message);

  // The viewer this one started last (0 none), how many it started and how many links it handed
  // to a running one.
  pid_t Pid() const { return pid_; }
  int Starts() const { return starts_; }
  int Handed() const { return handed_; }

  int start_wait_ms = 15000;

 private:
  bool OwnRunning();
  void Forget();

  QString data_folder_, own_folder_;
  pid_t pid_ = 0;
  int pidfd_ = -1;  // the started viewer, held so that no other process is taken for it
  int starts_ = 0, handed_ = 0;
};

}  // namespace tolmen
