// A job's XML document (see job_document.h).
#include "components/jobdoc/job_document.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>

#include <QFile>
#include <algorithm>
#include <map>
#include <set>

#include "components/jobdoc/xml_helpers.h"

namespace vjobdoc {
namespace {

// Owns one libxml2 tree, which is swapped as a whole by reading a file or making a new document,
// and edits the selection inside it. In a selection pass TakeSelection comes first, then
// AddParameter for each choice, then KeepUnshown with the copy that TakeSelection made; the last
// step fills gaps and restores the order, so it needs the choices already in place. Nodes in the
// tree belong to doc_, and any node pointer handed out dies when the tree is swapped or its part
// of the selection is removed.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// xmlGetProp returns an allocated copy, which is freed here. An absent attribute gives a null
// QString, which compares equal to an empty one, so ServerTo has to ask xmlHasProp first.
QString Prop(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, X(name));
  QString out = v != nullptr ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
  xmlFree(v);
  return out;
}

// An existing attribute is overwritten in place. libxml copies the value, so the temporary UTF-8
// bytes need to live only for the call.
void SetProp(xmlNodePtr node, const char* name, const QString& value) {
  xmlSetProp(node, X(name), X(value.toUtf8().constData()));
}

void RemoveChildren(xmlNodePtr node) {
  xmlNodePtr child = node->children;
  while (child != nullptr) {
    // The successor is read before the node is freed, and the node is unlinked first because
    // xmlFreeNode does not detach it from its parent.
    xmlNodePtr next = child->next;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
}

// The type test keeps out text and comment nodes, which libxml also gives a name.
bool Named(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// The largest job document read (the bound of what a file may hand the editor).
constexpr qint64 kMaxDocument = 64 * 1024 * 1024;

}  // namespace

JobDocument::JobDocument() { MakeNew(); }

JobDocument::~JobDocument() { xmlFreeDoc(doc_); }

// Starts from a null doc_ too, since xmlFreeDoc accepts null. The empty "select" is made at once,
// so that a new document is ready for a selection pass.
void JobDocument::MakeNew() {
  xmlFreeDoc(doc_);
  doc_ = xmlNewDoc(X("1.0"));
  xmlNodePtr root = xmlNewNode(nullptr, X("volmoraxml"));
  xmlDocSetRootElement(doc_, root);
  xmlNodePtr query = xmlNewChild(root, nullptr, X("query"), nullptr);
  xmlSetProp(query, X("from"), X("DAY2"));
  xmlSetProp(query, X("to"), X("CURRENT"));
  xmlSetProp(query, X("finfo"), X("1"));
  xmlSetProp(query, X("fsmart"), X("1"));
  xmlSetProp(query, X("fdebug"), X("0"));
  xmlNewChild(query, nullptr, X("select"), nullptr);
}

// The reason Read gives is dropped here; a caller that wants to show it, or must leave the file
// untouched, calls Read itself.
bool JobDocument::Load(const QString& file) {
  QString error;
  bool loaded = Read(file, &error);
  if (!loaded) MakeNew();
  Save(file);
  return loaded;
}

bool JobDocument::Read(const QString& file, QString* error) {
  QFile f(file);
  if (!f.exists()) {
    *error = QStringLiteral("Файл %1 не найден").arg(file);
    return false;
  }
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("Файл %1 не читается: %2").arg(file, f.errorString());
    return false;
  }
  // Checked before readAll so that an oversized file never gets into memory. The limit of 67108864
  // bytes also keeps the cast of the size to int in range.
  if (f.size() > kMaxDocument) {
    *error = QStringLiteral("Файл %1 больше %2 МБ").arg(file).arg(kMaxDocument / (1024 * 1024));
    return false;
  }
  QByteArray bytes = f.readAll();
  // Blanks between elements are dropped, so that saving indents the document afresh.
  xmlResetLastError();
  // The parser stays off the network and prints nothing; its last error is still recorded and is
  // picked up below. That record was reset first, so an older failure cannot be reported for this
  // file.
  xmlDocPtr doc = xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
    const xmlError* e = xmlGetLastError();
    QString why = e != nullptr && e->message != nullptr ? QString::fromUtf8(e->message).trimmed()
                                                        : QStringLiteral("нет корневого элемента");
    if (e != nullptr && e->line > 0) why = QStringLiteral("строка %1: %2").arg(e->line).arg(why);
    *error = QStringLiteral("Файл %1 не является XML-документом (%2)").arg(file, why);
    xmlFreeDoc(doc);
    return false;
  }
  // The old tree is released only once the new one has parsed and has a root, so every failure
  // above leaves the document as it was.
  xmlFreeDoc(doc_);
  doc_ = doc;
  return true;
}

QString JobDocument::Text() const {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc_, &text, &size, "UTF-8", 1);
  QString out = QString::fromUtf8(reinterpret_cast<const char*>(text), size);
  xmlFree(text);
  return out;
}

bool JobDocument::Save(const QString& file) const {
  QByteArray path = QFile::encodeName(file);
  return xmlSaveFormatFileEnc(path.constData(), doc_, "UTF-8", 1) >= 0;
}

int JobDocument::Kind() const { return GetJobKind(root()); }

xmlNodePtr JobDocument::SelectNode() const {
  xmlNodePtr r = root();
  if (r == nullptr || r->children == nullptr) return nullptr;
  return FindNodeByName(r->children, "select");
}

std::optional<QString> JobDocument::ServerTo() const {
  xmlNodePtr r = root();
  if (r == nullptr || !xmlHasProp(r, X("serverto"))) return std::nullopt;
  return Prop(r, "serverto");
}

void JobDocument::SetServerTo(const QString& server) {
  if (xmlNodePtr r = root()) SetProp(r, "serverto", server);
}

// Reads the whole selection before removing anything, so that a bad memind in the last device
// still leaves the tree untouched.
JobDocument::Taken JobDocument::TakeSelection() {
  Taken taken;
  xmlNodePtr select = SelectNode();
  if (select == nullptr) return taken;
  // A deep copy, because RemoveChildren frees the real nodes below; libxml allocated it, hence
  // xmlFreeNode as the deleter.
  taken.original = std::shared_ptr<xmlNode>(xmlCopyNode(select, 1), xmlFreeNode);
  for (xmlNodePtr dev = select->children; dev != nullptr; dev = dev->next) {
    if (!Named(dev, "device")) continue;
    SelectedDevice d{Prop(dev, "serialnumb"), {}};
    for (xmlNodePtr par = dev->children; par != nullptr; par = par->next) {
      if (!Named(par, "par")) continue;
      QString text = Prop(par, "memind");
      bool ok = false;
      int memind = text.trimmed().toInt(&ok);
      // " 12 " passes after trimming, while "12a" and a missing memind both end here. The devices
      // gathered so far are dropped, so the caller never sees half a selection.
      if (!ok) {
        taken.devices.clear();
        taken.original.reset();
        taken.error = QStringLiteral("Устройство %1: memind=\"%2\" не целое число").arg(d.serial, text);
        return taken;
      }
      d.meminds.push_back(memind);
    }
    taken.devices.push_back(std::move(d));
  }
  RemoveChildren(select);
  return taken;
}

// Needs a root element, which both MakeNew and a successful Read ensure.
xmlNodePtr JobDocument::MakeSelectNode() {
  if (xmlNodePtr select = SelectNode()) return select;
  // A document without a selection gets one below its first element.
  xmlNodePtr r = root();
  xmlNodePtr first = r->children;
  while (first != nullptr && first->type != XML_ELEMENT_NODE) first = first->next;
  // A root that holds only comments or text, or nothing at all, first gets a "query" to carry the
  // selection.
  if (first == nullptr) first = xmlNewChild(r, nullptr, X("query"), nullptr);
  return xmlNewChild(first, nullptr, X("select"), nullptr);
}

namespace {

// Comparing numbers makes "07" and "7" the same parameter. Two meminds that are not numbers also
// compare equal, both being empty.
std::optional<int> MemindOf(xmlNodePtr par) {
  bool ok = false;
  const int memind = Prop(par, "memind").trimmed().toInt(&ok);
  return ok ? std::optional<int>(memind) : std::nullopt;
}

// The first child of `parent` named `name` whose `key` attribute is that of `like` (a memind
// compared as a number).
xmlNodePtr ChildWith(xmlNodePtr parent, const char* name, const char* key, xmlNodePtr like) {
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
    if (!Named(c, name)) continue;
    if (std::strcmp(key, "memind") == 0 ? MemindOf(c) == MemindOf(like) : Prop(c, key) == Prop(like, key)) return c;
  }
  return nullptr;
}

// Tells a device that lists parameters from one named whole.
bool HasPar(xmlNodePtr device) {
  for (xmlNodePtr c = device->children; c != nullptr; c = c->next)
    if (Named(c, "par")) return true;
  return false;
}

// Puts the element children of `parent` that match those of `model` (by `key`) first, in the
// model's order; the others follow as they were.
void OrderLike(xmlNodePtr parent, const xmlNode* model, const char* name, const char* key) {
  // The order is settled in a list before any node moves, because relinking during the walk would
  // change the sibling chain. With children B, C, A and a model of A, B the list becomes A, B, C.
  // The search for duplicates matters when the model names the same key twice.
  std::vector<xmlNodePtr> ordered;
  for (xmlNodePtr m = model->children; m != nullptr; m = m->next) {
    if (!Named(m, name)) continue;
    xmlNodePtr c = ChildWith(parent, name, key, m);
    if (c != nullptr && std::find(ordered.begin(), ordered.end(), c) == ordered.end()) ordered.push_back(c);
  }
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
    if (std::find(ordered.begin(), ordered.end(), c) == ordered.end()) ordered.push_back(c);
  }
  // Each node is taken out and appended at the end, so after the last one the children stand in
  // the order of the list.
  for (xmlNodePtr c : ordered) {
    xmlUnlinkNode(c);
    xmlAddChild(parent, c);
  }
}

}  // namespace

void JobDocument::KeepUnshown(const xmlNode* original, const std::vector<SelectedDevice>& unshown) {
  if (original == nullptr) return;
  // A device named whole gets an entry here too, with an empty set, so one lookup by serial finds
  // both kinds below.
  std::map<QString, std::set<int>> missing;  // serial -> meminds the tree could not show
  std::set<QString> whole;                   // devices named without parameters
  for (const SelectedDevice& d : unshown) {
    if (d.meminds.empty()) whole.insert(d.serial);
    missing[d.serial].insert(d.meminds.begin(), d.meminds.end());
  }
  xmlNodePtr select = nullptr;
  for (xmlNodePtr dev = original->children; dev != nullptr; dev = dev->next) {
    if (!Named(dev, "device")) continue;
    const QString serial = Prop(dev, "serialnumb");
    if (!missing.count(serial)) continue;
    // Made only when something has to go back, so a document without a selection does not gain one
    // for nothing.
    if (select == nullptr) select = MakeSelectNode();
    xmlNodePtr now = ChildWith(select, "device", "serialnumb", dev);
    // The original element replaces whatever AddParameter built for this device, because single
    // parameters would narrow a device that stands for all of its own.
    if (whole.count(serial) && !HasPar(dev)) {
      xmlNodePtr copy = xmlDocCopyNode(dev, doc_, 1);
      if (now != nullptr) {
        // xmlReplaceNode only unlinks the old element, so it still has to be freed.
        xmlReplaceNode(now, copy);
        xmlFreeNode(now);
      } else {
        xmlAddChild(select, copy);
      }
      continue;
    }
    for (xmlNodePtr par = dev->children; par != nullptr; par = par->next) {
      // Only parameters reported as missing return. With 11 and 404 in the original and 404
      // unshown, unticking 11 in the tree leaves just 404.
      if (!Named(par, "par") || !MemindOf(par) || !missing[serial].count(*MemindOf(par))) continue;
      if (now == nullptr) now = xmlAddChild(select, xmlDocCopyNode(dev, doc_, 2));  // the device without its parameters
      if (!HasPar(now) && whole.count(serial)) continue;                          // whole already
      if (ChildWith(now, "par", "memind", par) == nullptr) xmlAddChild(now, xmlDocCopyNode(par, doc_, 1));
    }
  }
  // Even with nothing put back, the chosen entries still have to be sorted into the original
  // order.
  if (select == nullptr) select = SelectNode();
  if (select == nullptr) return;
  OrderLike(select, original, "device", "serialnumb");
  for (xmlNodePtr dev = original->children; dev != nullptr; dev = dev->next) {
    if (!Named(dev, "device")) continue;
    if (xmlNodePtr now = ChildWith(select, "device", "serialnumb", dev)) OrderLike(now, dev, "par", "memind");
  }
}

// Device and parameter are looked up by key before being added, so choosing a parameter again
// refreshes its attributes instead of adding a second element.
xmlNodePtr JobDocument::AddParameter(int oid, const ChosenParameter& p) {
  xmlNodePtr select = MakeSelectNode();
  xmlNodePtr device = FindOrAddChild(select, "device", "serialnumb", p.serial.toUtf8().constData());
  SetProp(device, "name", p.device_name);
  xmlNodePtr par = FindOrAddChild(device, "par", "memind", QByteArray::number(p.memind).constData());
  SetProp(par, "objid", QString::number(oid));
  SetProp(par, "period", QString::number(p.period));
  SetProp(par, "name", p.name);
  return device;
}

}  // namespace vjobdoc
