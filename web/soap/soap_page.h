// The SOAP page of the web server (page names beginning with SOAP): the exchange service's call
// POST /soap/IST_ExchWebService as multipart/related in and out, a SOAP fault with status 500
// when the call cannot be made. DefineSoapService plugs the page and the built-in documents
// into the server's page table.
#pragma once

#include <string>

class web;

namespace vsoap {

// The page: `rest` is the page name after "SOAP". 0.
int SoapPage(web* c, const char* rest);

// The fault envelope with the text as its faultstring (UTF-8).
std::string FaultEnvelope(const std::string& text);

// Registers the SOAP page, the built-in document pages (IST_EXCHWEBSERVICE?<name> and
// WSDL/<name>) and the lookup of built-in documents for missing files, from a static object of
// the program that serves them.
struct DefineSoapService {
  DefineSoapService();
};

}  // namespace vsoap
