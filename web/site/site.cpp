// The pages of the site, plugged into the page table of the web server.
#include "web/site/site.h"

#include "web/pages/pages.h"
#include "web/report/report_page.h"
#include "web/server/dispatch.h"
#include "web/soap/soap_page.h"

namespace webserver {

// Pairs each page name with the function that answers it. The names are written in upper case, the
// form in which the connection keeps the requested page name.
void RegisterSitePages() {
  RegisterWebPage("KALVOR", webreport::ReportPage);
  RegisterWebPage("MAIN", webpages::MainPage);
  RegisterWebPage("SQL", webpages::SqlPage);
  RegisterWebPage("LOGVIEW", webpages::LogViewPage);
  RegisterWebPage("GUEST", webpages::GuestPage);
  RegisterWebPage("GUESTBOOK", webpages::GuestBookPage);
  RegisterWebPage("CONFIG", webpages::ConfigPage);
  RegisterWebPage("QUARVISX", webpages::QuarvisXPage);
  RegisterWebPage("CHAT", webpages::ChatPage);
  RegisterWebPage("QUARVIS", webpages::QuarvisPage);
  RegisterWebPage("REGISTRY", webpages::RegistryPage);
  RegisterWebPage("XMLFORM", webpages::XmlFormPage);
  RegisterWebPage("XMLQUERY", webpages::XmlQueryPage);
  RegisterWebPage("MAKGEN", webpages::MakGenPage);
  // Nothing uses this object afterwards: its effect can only come from its construction and its
  // destruction at the closing brace, so the line is no leftover variable.
  vsoap::DefineSoapService soap;
}

}  // namespace webserver
