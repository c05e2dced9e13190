// The built-in documents of the web server: the service description, the discovery document
// and the site icon. The two XML documents name the service's address as the client reached it
// (the request's Host header); without that header the document's own placeholder stays.
#pragma once

#include <string>

class web;

namespace vsoap {

enum class DocumentKind { kDisco = 0, kWsdl = 1, kBinary = 2 };

// The document of a name ("WSDL", "/IST_EXCHWEBSERVICE", "DISCO", "FAVICON.ICO", ASCII case
// ignored) for a client that sent `host` (NULL: no Host header): true with its bytes and kind,
// false when the name is none of them (or NULL) or the document cannot be made.
bool MakeDocument(const char* name, const char* host, std::string* bytes, DocumentKind* kind);

// The built-in document page: answers the request with the document of `name`. 1 when a
// document was sent, else 0 (the answer is then an empty "text/xml" body).
int DocumentPage(web* c, const char* name);
// The lookup for names that are no file of the web root: DocumentPage when the name is one of
// the documents (1), else 0 with the answer untouched.
int StaticDocument(web* c, const char* name);

}  // namespace vsoap
