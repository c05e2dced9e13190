// The logon gate of the web server: the right each page needs, the right each XML job action
// needs, HTTP Basic credentials, and the pages open without a logon. Pages named in the setting
// "Web.AnonymousPages" (names separated by blanks or commas; "*" for every page; "FILES" for
// static files) are open without a logon. The checks themselves run off the server's thread
// (logon_checks.h). Credentials are never echoed or logged; remote use belongs behind a TLS
// reverse proxy.
#pragma once

#include <string>

namespace webserver {

// The rights mask a page needs (the upper-cased page name as dispatched; "" for the main page;
// `static_file` for a name that is no page), 0 for none.
int PageRight(const char* upper_name, bool static_file);

// The right an XML job action needs, or -1 for an action the web may not run. The current
// registry (16) needs what the page REGISTRY needs: the configuration right.
int XmlActionRight(int action);

// Decodes "Basic <base64 of user:password>"; false when it is no such value.
bool ParseBasic(const char* authorization, std::string* user, std::string* password);

// The pages open to anonymous users, read from the setting once per server start.
class AnonymousPages {
 public:
  // Reads "Web.AnonymousPages" (absent: none).
  void Load();
  void Set(const std::string& list);
  bool Open(const char* upper_name, bool static_file) const;

 private:
  std::string list_;  // ",NAME,NAME," upper-cased
  bool all_ = false;
};

}  // namespace webserver
