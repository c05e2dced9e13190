// The built-in documents and the page that sends them.
#include "web/soap/documents.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "common/memory/mem.h"
#include "common/xml/zulxml.h"
#include "web/server/web.h"
#include "web/soap/resources.h"

using namespace vcommon;

namespace vsoap {
namespace {

// One row of the table below. Bytes and size are pointers to data that lives in the resources;
// nothing is copied until a document is made.
struct Resource {
  const char* name;
  DocumentKind kind;
  const unsigned char* bytes;
  const size_t* size;
};

const Resource kResources[] = {
    {"WSDL", DocumentKind::kWsdl, resources::kWsdl, &resources::kWsdlSize},
    {"/IST_EXCHWEBSERVICE", DocumentKind::kWsdl, resources::kWsdl, &resources::kWsdlSize},
    {"DISCO", DocumentKind::kDisco, resources::kDisco, &resources::kDiscoSize},
    {"FAVICON.ICO", DocumentKind::kBinary, resources::kIcon, &resources::kIconSize},
};

// The closing slash belongs to the placeholder, so the address put in its place has to end in one
// too.
constexpr char kDiscoPlaceholder[] = "http://localhost:5081/";

// A Host value that can stand in a URL as it is: a name or address and a port.
bool PlainHost(const char* host) {
  if (host == nullptr || host[0] == '\0' || std::strlen(host) > 255) return false;
  for (const char* p = host; *p != '\0'; ++p) {
    // The host is pasted into raw XML text before parsing, so a character such as '<', '&' or a
    // quote would change the markup. "myhost:5081" passes, "a/b" does not.
    if (!std::isalnum(static_cast<unsigned char>(*p)) && std::strchr(".-_:[]", *p) == nullptr) return false;
  }
  return true;
}

// The XML document with the service's address set from the Host header: the description's SOAP
// address, and every URL of the discovery document (the description's, the service's and the
// binding's namespace).
bool AddressedDocument(const Resource& r, const char* host, std::string* bytes) {
  std::string text(reinterpret_cast<const char*>(r.bytes), *r.size);
  bool disco = r.kind == DocumentKind::kDisco;
  if (disco && PlainHost(host)) {
    std::string url = std::string("http://") + host + "/";
    for (size_t at = text.find(kDiscoPlaceholder); at != std::string::npos; at = text.find(kDiscoPlaceholder, at)) {
      text.replace(at, sizeof kDiscoPlaceholder - 1, url);
      // The search goes on behind the inserted address. With the host "localhost:5081" that
      // address equals the placeholder, and a search from the same place would find it again
      // without end.
      at += url.size();
    }
  }
  // The replacement above works on the text because the placeholder also stands in namespace
  // values; from here on the address is set in one attribute of the parsed tree.
  zulxml doc(text.c_str(), disco ? "discovery" : "definitions");
  xmlNodePtr node = zulxml::FindChild(doc.Root(), disco ? "contractRef" : "address", kXmlNoCase | kXmlDeep);
  if (node == nullptr) return false;
  if (host != nullptr) {
    std::string url = std::string("http://") + host +
                      (disco ? "/wsdl/IST_ExchWebService" : "/soap/IST_ExchWebService");
    doc.SetPropA(node, disco ? "ref" : "location", url.c_str());
  }
  mem out;
  MemInit(&out);
  bool ok = doc.Save2File(&out) == 1;
  // The bytes are copied out before MemFree releases the buffer they lie in.
  if (ok) bytes->assign(MemPtr(&out), MemLen(&out));
  MemFree(&out);
  return ok;
}

}  // namespace

bool MakeDocument(const char* name, const char* host, std::string* bytes, DocumentKind* kind) {
  if (name == nullptr) return false;
  for (const Resource& r : kResources) {
    if (strcasecmp(name, r.name) != 0) continue;
    *kind = r.kind;
    if (r.kind == DocumentKind::kBinary) {
      bytes->assign(reinterpret_cast<const char*>(r.bytes), *r.size);
      return true;
    }
    // A document that cannot be parsed or built counts as not made, so the callers have one false
    // to handle and no exception.
    try {
      return AddressedDocument(r, host, bytes);
    } catch (const vcommon::XmlError&) {
      return false;
    }
  }
  return false;
}

int DocumentPage(web* c, const char* name) {
  std::string bytes;
  DocumentKind kind = DocumentKind::kWsdl;
  bool made = MakeDocument(name, c->RequestHeader("HOST"), &bytes, &kind);
  webserver::header& h = c->answer_headers;
  h.Add("Content-Encoding", "");
  h.Add("Accept-Ranges", "");
  h.Add("Content-Language", "");
  if (made && kind == DocumentKind::kBinary) {
    h.Add("Content-Type", "image/x-icon");
    h.Add("Accept-Ranges", "bytes");
  } else {
    h.Add("Content-Type", "text/xml");
  }
  if (made) c->Send(bytes.data(), static_cast<int>(bytes.size()));
  return made ? 1 : 0;
}

int StaticDocument(web* c, const char* name) {
  std::string bytes;
  DocumentKind kind = DocumentKind::kWsdl;
  // This first run only finds out whether the name is a document that can be made, and its bytes
  // are thrown away. It has to come before DocumentPage, which adds headers to the answer even
  // when it has nothing to send.
  if (!MakeDocument(name, nullptr, &bytes, &kind)) return 0;
  return DocumentPage(c, name);
}

}  // namespace vsoap
