// CONFIG and QUARVISX: pages that place the configurator and the data viewer controls (files of
// the web root that the browser fetches) and tell them the address by which the browser reached
// the host, so that they connect to its client-request server on TCP 5000.
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/web.h"

namespace webpages {
namespace {

// The controls' class ids.
constexpr char kConfiguratorClass[] = "5C1F3A52-8E0D-4B7A-9C61-2F4E8D07A913";
constexpr char kViewerClass[] = "A7D2E640-31B9-4F58-86C3-D09E1B52F7C4";

int ControlPage(web* c, const char* class_id, const char* codebase) {
  c->Say("<HTML><HEAD><TITLE>Конфигуратор АСКУЭ Volmora [%s]</TITLE></HEAD>", OwnerText(c).c_str());
  c->Say("<BODY>");
  c->Say("<P ALIGN=CENTER>");
  c->Say("<OBJECT ID=Primer CLASSID=\"CLSID:%s\" CODEBASE=\"%s\">", class_id, codebase);
  c->Say("<PARAM NAME=Visible VALUE=-1>");
  char local[64] = "";
  if (c->GetLocalIP(local, nullptr) == 0 && local[0] != '\0') {
    c->Say("<PARAM NAME=ServerLink VALUE=\"TCP:5000/SOCKET:%s\">", local);
  }
  c->Say("</OBJECT>");
  c->Say("</P>");
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace

int ConfigPage(web* c, const char*) { return ControlPage(c, kConfiguratorClass, "../Ostrel.ocx#version=1,0,0,3"); }

int QuarvisXPage(web* c, const char*) { return ControlPage(c, kViewerClass, "../Quarvis.ocx#version=1,0,0,27"); }

}  // namespace webpages
