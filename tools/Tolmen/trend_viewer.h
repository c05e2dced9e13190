// The list pages' links and the trend viewer Quarvis: a link "…QUARVIS?OID=<id>&DID=<device>"
// carries the keys of one parameter; the trend viewer is started on them as one KEY=value per
// argument, never through a shell.
#pragma once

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

// Starts the trend viewer with `arguments`: "<data_folder>/Quarvis", else the one beside this
// program (`own_folder`). True when it runs; else false and the reason in `message`.
bool StartTrendViewer(const QString& data_folder, const QString& own_folder, const QStringList& arguments,
                      QString* message);

}  // namespace tolmen
