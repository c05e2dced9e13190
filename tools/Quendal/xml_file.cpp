// The completeness checker's XML files (see xml_file.h).
#include "tools/Quendal/xml_file.h"

#include <libxml/parser.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os/file_io.h"

namespace quendal {

// Builds, reads and saves libxml2 documents and gets or sets attributes as Qt strings. The
// returned XmlDoc owns the whole tree, so the node handed out through select is valid only while
// that document lives. Reading and saving report failure as text, and the attribute helpers
// convert between UTF-8 and QString.
XmlDoc NewQueryDocument(xmlNodePtr* select) {
  XmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("volmoraxml"));
  xmlDocSetRootElement(doc.get(), root);
  xmlNodePtr query = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar*>("query"), nullptr);
  *select = xmlNewChild(query, nullptr, reinterpret_cast<const xmlChar*>("select"), nullptr);
  return doc;
}

XmlDoc ReadXmlFile(const QString& file, QString* error) {
  std::string text;
  int r = vos::ReadWholeFile(file.toStdString(), kMaxXmlFile, &text);
  if (r == ENOENT) {
    // The empty reason is what tells a missing file from one that could not be read.
    error->clear();
    return nullptr;
  }
  if (r == EFBIG) {
    *error = QStringLiteral("файл больше %1 МБ").arg(kMaxXmlFile >> 20);
    return nullptr;
  }
  if (r != 0) {
    *error = QString::fromLocal8Bit(std::strerror(r));
    return nullptr;
  }
  // The size limit of 64 MB keeps the cast to int in range. Blank text nodes are dropped, and
  // libxml2 prints nothing itself, as the error is fetched below.
  XmlDoc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    *error = e != nullptr && e->message != nullptr
                 ? QStringLiteral("не XML: строка %1: %2").arg(e->line).arg(QString::fromUtf8(e->message).trimmed())
                 : QStringLiteral("не XML");
  }
  return doc;
}

QString SaveXmlFile(xmlDocPtr doc, const QString& file) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, "UTF-8", 1);
  if (bytes == nullptr) return QStringLiteral("документ не записан");
  // Copied so that libxml2's buffer can be freed before the file is written.
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  xmlFree(bytes);
  int r = vos::ReplaceFile(file.toStdString(), text, 0644);
  return r == 0 ? QString() : QString::fromLocal8Bit(std::strerror(r));
}

QString Attribute(xmlNodePtr node, const char* name) {
  // xmlGetProp returns an allocated copy, which must be freed here.
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return {};
  QString out = QString::fromUtf8(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

void SetAttribute(xmlNodePtr node, const char* name, const QString& value) {
  xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.toUtf8().constData()));
}

}  // namespace quendal
