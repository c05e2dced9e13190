// The site of the web server: every page that a program running the server offers (the report
// page, the built-in pages, the SOAP exchange). The host and the tray agent serve the same site.
#pragma once

namespace webserver {

// Plugs every page of the site into the server's page table. Calling it again changes nothing.
void RegisterSitePages();

}  // namespace webserver
