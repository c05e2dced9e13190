// The logon gate of the web server: HTTP Basic credentials checked against the core's users and
// their rights, once per connection (again only when the client sends other credentials), and
// the right each page needs. Pages named in the setting "Web.AnonymousPages" (names separated by
// blanks or commas; "*" for every page; "FILES" for static files) are open without a logon.
// Credentials are never echoed or logged; remote use belongs behind a TLS reverse proxy.
#pragma once

#include <string>

namespace webserver {

// The rights mask a page needs (the upper-cased page name as dispatched; "" for the main page;
// `static_file` for a name that is no page), 0 for none.
int PageRight(const char* upper_name, bool static_file);

// The right an XML job action needs, or -1 for an action the web may not run.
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

// What one connection knows of its client's logon.
class ConnectionLogon {
 public:
  // The rights of the credentials in the Authorization value: the cached result when they are
  // the ones checked before, else CheckLogon's (-1 unknown or wrong, -2 user table unreadable).
  // No value: -1.
  int Rights(const char* authorization);
  void Forget();

 private:
  std::string checked_;  // the Authorization value checked last (kept in memory only)
  int rights_ = -1;
};

}  // namespace webserver
