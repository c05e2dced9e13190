// The built-in pages of the web server that show the host itself. Each page gets the connection
// and its argument (the query text, or NULL without '?'), writes its answer with Say/Send and
// returns 1. A program plugs them into the server's page table with webserver::DefineWebPage.
#pragma once

#include <string>

class web;
struct _xmlNode;

namespace webpages {

int MainPage(web* c, const char* query);       // MAIN (without default.htm in the web root)
int TestPage(web* c, const char* query);       // reached by no page name
int SqlPage(web* c, const char* query);        // SQL
int LogViewPage(web* c, const char* query);    // LOGVIEW (THRLOG shows its file through it)
int GuestPage(web* c, const char* query);      // GUEST
int GuestBookPage(web* c, const char* query);  // GUESTBOOK
int ConfigPage(web* c, const char* query);     // CONFIG
int QuarvisXPage(web* c, const char* query);   // QUARVISX
int ChatPage(web* c, const char* query);       // CHAT
int QuarvisPage(web* c, const char* query);    // QUARVIS
int RegistryPage(web* c, const char* query);   // REGISTRY
int XmlFormPage(web* c, const char* query);    // XMLFORM
int XmlQueryPage(web* c, const char* query);   // XMLQUERY
int MakGenPage(web* c, const char* query);     // MAKGEN

// Appends a chat message from the connection's client (no connection: the operator, "Server").
void AddChat(web* c, const std::string& text);

// The first child element "maket" of `node` whose attribute "code" is `code`, or NULL.
_xmlNode* FindMaket(_xmlNode* node, int code);

}  // namespace webpages
