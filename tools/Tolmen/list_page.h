// The pages of the configuration assistant's lists: a title, entries that each name a parameter
// and link to it, and the note of an empty list; rendered as the HTML document that the
// window's browser shows. Every entry is a link "/QUARVIS?OID=<id>&DID=<device>" that the window
// handles itself (link_keys.h); names are written as HTML text, so a name never becomes markup.
#pragma once

#include <QString>
#include <vector>

namespace tolmen {

// Stands between all parts of a list page.
inline constexpr char kSeparator[] = "<p style=\"margin-top:0;margin-bottom:0\"/>";
// The note of a list that found nothing.
inline constexpr char kEmptyNote[] = "(список пустой)";

struct Entry {
  int oid = 0;   // the parameter's ObjId
  int did = 0;   // its DevId
  QString text;  // as shown: the name, or "[Dev<did>] <name>"

  bool operator==(const Entry&) const = default;
};

// An entry showing the name, and one showing "[Dev<did>] <name>".
Entry NameEntry(int oid, int did, const QString& name);
Entry DeviceEntry(int oid, int did, const QString& name);

struct ListPage {
  QString title;
  std::vector<Entry> entries;
  bool empty_note = true;  // the list says "(список пустой)" when it has no entry
};

// separator + title + separator; each entry's link + separator; when there is no entry and the
// page wants it, the empty note + separator.
QString Body(const ListPage& page);

// The document the browser shows: a body in its HTML frame (title "Список").
QString Document(const QString& body);

}  // namespace tolmen
