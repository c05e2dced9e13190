// The list pages and their HTML (see list_page.h).
#include "tools/Tolmen/list_page.h"

namespace tolmen {

Entry NameEntry(int oid, int did, const QString& name) { return {oid, did, name}; }

Entry DeviceEntry(int oid, int did, const QString& name) {
  // The name is filled in last, so a percent sequence inside it is never taken for a placeholder:
  // 7 and "Ток B" give "[Dev7] Ток B".
  return {oid, did, QStringLiteral("[Dev%1] %2").arg(did).arg(name)};
}

QString Body(const ListPage& page) {
  const QString separator = QString::fromUtf8(kSeparator);
  QString body = separator + page.title.toHtmlEscaped() + separator;
  for (const Entry& e : page.entries) {
    // Entry texts stay plain until this point; escaping them earlier as well would double the
    // entities shown for a name with "&".
    body += QStringLiteral("<a href=\"/QUARVIS?OID=%1&DID=%2\">%3</a>").arg(e.oid).arg(e.did).arg(e.text.toHtmlEscaped());
    body += separator;
  }
  if (page.entries.empty() && page.empty_note) body += QString::fromUtf8(kEmptyNote) + separator;
  return body;
}

QString Document(const QString& body) {
  return QStringLiteral("<HTML><HEAD><TITLE>Список</TITLE></HEAD><BODY>") + body + QStringLiteral("</BODY></HTML>");
}

}  // namespace tolmen
