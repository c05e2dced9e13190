// A job's XML document (see job_document.h).
#include "components/jobdoc/job_document.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <QFile>

#include "components/jobdoc/xml_helpers.h"

namespace vjobdoc {
namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

QString Prop(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, X(name));
  QString out = v != nullptr ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
  xmlFree(v);
  return out;
}

void SetProp(xmlNodePtr node, const char* name, const QString& value) {
  xmlSetProp(node, X(name), X(value.toUtf8().constData()));
}

void RemoveChildren(xmlNodePtr node) {
  xmlNodePtr child = node->children;
  while (child != nullptr) {
    xmlNodePtr next = child->next;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
}

bool Named(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// The largest job document read (the bound of what a file may hand the editor).
constexpr qint64 kMaxDocument = 64 * 1024 * 1024;

}  // namespace

JobDocument::JobDocument() { MakeNew(); }

JobDocument::~JobDocument() { xmlFreeDoc(doc_); }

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
  if (f.size() > kMaxDocument) {
    *error = QStringLiteral("Файл %1 больше %2 МБ").arg(file).arg(kMaxDocument / (1024 * 1024));
    return false;
  }
  QByteArray bytes = f.readAll();
  // Blanks between elements are dropped, so that saving indents the document afresh.
  xmlResetLastError();
  xmlDocPtr doc = xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
    const xmlError* e = xmlGetLastError();
    QString why = e != nullptr && e->message != nullptr ? QString::fromUtf8(e->message).trimmed()
                                                        : QStringLiteral("no document element");
    if (e != nullptr && e->line > 0) why = QStringLiteral("строка %1: %2").arg(e->line).arg(why);
    *error = QStringLiteral("Файл %1 не является XML-документом (%2)").arg(file, why);
    xmlFreeDoc(doc);
    return false;
  }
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

JobDocument::Taken JobDocument::TakeSelection() {
  Taken taken;
  xmlNodePtr select = SelectNode();
  if (select == nullptr) return taken;
  for (xmlNodePtr dev = select->children; dev != nullptr; dev = dev->next) {
    if (!Named(dev, "device")) continue;
    SelectedDevice d{Prop(dev, "serialnumb"), {}};
    for (xmlNodePtr par = dev->children; par != nullptr; par = par->next) {
      if (!Named(par, "par")) continue;
      QString text = Prop(par, "memind");
      bool ok = false;
      int memind = text.trimmed().toInt(&ok);
      if (!ok) {
        taken.devices.clear();
        taken.error = QStringLiteral("'%1' is not a valid integer value").arg(text);
        return taken;
      }
      d.meminds.push_back(memind);
    }
    taken.devices.push_back(std::move(d));
  }
  RemoveChildren(select);
  return taken;
}

xmlNodePtr JobDocument::AddParameter(int oid, const ChosenParameter& p) {
  xmlNodePtr select = SelectNode();
  if (select == nullptr) {
    // A document without a selection gets one below its first element.
    xmlNodePtr r = root();
    xmlNodePtr first = r->children;
    while (first != nullptr && first->type != XML_ELEMENT_NODE) first = first->next;
    if (first == nullptr) first = xmlNewChild(r, nullptr, X("query"), nullptr);
    select = xmlNewChild(first, nullptr, X("select"), nullptr);
  }
  xmlNodePtr device = FindOrAddChild(select, "device", "serialnumb", p.serial.toUtf8().constData());
  SetProp(device, "name", p.device_name);
  xmlNodePtr par = FindOrAddChild(device, "par", "memind", QByteArray::number(p.memind).constData());
  SetProp(par, "objid", QString::number(oid));
  SetProp(par, "period", QString::number(p.period));
  SetProp(par, "name", p.name);
  return device;
}

}  // namespace vjobdoc
