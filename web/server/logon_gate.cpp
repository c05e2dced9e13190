// The logon gate: rights per page and per XML action, Basic credentials, anonymous pages.
#include "web/server/logon_gate.h"

#include <cstring>

#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

namespace webserver {
namespace {

// Decides what a request may reach: PageRight and XmlActionRight map a page name or action number
// to a right, ParseBasic takes the credentials apart, and AnonymousPages tells which pages need no
// logon. Names are compared case-sensitively, so callers pass them upper-cased.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int PageRight(const char* name, bool static_file) {
  if (static_file) return rtReports;
  static constexpr struct {
    const char* name;
    int right;
  } kRights[] = {
      {"", rtReports},       {"MAIN", rtReports},      {"QUARVIS", rtReports},
      {"KALVOR", rtReports}, {"CHAT", rtReports},      {"GUEST", rtReports},
      {"GUESTBOOK", rtReports}, {"MAKGEN", rtReports}, {"QUARVISX", rtReports},
      {"XMLFORM", rtReports}, {"XMLQUERY", rtReports},  {"SQL", rtConfig},
      {"REGISTRY", rtConfig}, {"LOGVIEW", rtConfig},    {"THRLOG", rtConfig},
      {"CONFIG", rtConfig}};
  // A name not in the table ends at rtReports below, so a page that needs a higher right must have
  // a row here.
  for (const auto& r : kRights) {
    if (std::strcmp(r.name, name) == 0) return r.right;
  }
  // The report page's own links ("KALVOR..."), the SOAP exchange and its documents.
  if (std::strncmp(name, "KALVOR", 6) == 0) return rtReports;
  return rtReports;
}

int XmlActionRight(int action) {
  switch (action) {
    case 0: case 10: return rtReports;
    case 16: return rtConfig;
    case 5: return rtPolling;
    case 3: case 6: case 7: case 11: return rtDataEdit;
    case 1: case 2: return rtConfig;
    // Unlisted actions are refused, so a new one stays closed to the web until it gets a case.
    default: return -1;
  }
}

bool ParseBasic(const char* authorization, std::string* user, std::string* password) {
  if (authorization == nullptr) return false;
  const char* p = authorization;
  while (*p == ' ') ++p;
  if (strncasecmp(p, "Basic", 5) != 0 || (p[5] != ' ' && p[5] != '\t')) return false;
  p += 5;
  while (*p == ' ' || *p == '\t') ++p;
  std::string plain;
  unsigned bits = 0;
  int have = 0;
  for (; *p != '\0' && *p != '='; ++p) {
    int v = Base64Value(*p);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<unsigned>(v);
    have += 6;
    // Each character adds 6 bits, and a byte is taken as soon as 8 are there. "YTpi" gives 24, 19:
    // 12 bits, out comes 'a' and 4 stay; 41 makes 10, ':' and 2 stay; 34 makes 8, 'b'.
    if (have >= 8) {
      have -= 8;
      plain += static_cast<char>((bits >> have) & 0xFF);
    }
    if (plain.size() > 512) return false;
  }
  while (*p == '=') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return false;
  size_t colon = plain.find(':');
  // The first colon splits, so a password may hold colons. A NUL is refused because the check
  // takes C strings and would see only the part before it. The outputs are written on success
  // only.
  if (colon == std::string::npos || plain.find('\0') != std::string::npos) return false;
  *user = plain.substr(0, colon);
  *password = plain.substr(colon + 1);
  return true;
}

void AnonymousPages::Load() {
  auto v = vcore::StoredSetting("Web.AnonymousPages");
  Set(v && v->type != vos::RegValue::kDword ? v->text : "");
}

void AnonymousPages::Set(const std::string& list) {
  list_ = ",";
  all_ = false;
  std::string item;
  // The added comma closes the last item: "chat; sql" becomes ",CHAT,SQL,".
  for (char c : vos::UpperAscii(list) + ",") {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      if (item == "*") all_ = true;
      if (!item.empty()) list_ += item + ",";
      item.clear();
    } else {
      item += c;
    }
  }
}

bool AnonymousPages::Open(const char* name, bool static_file) const {
  if (all_) return true;
  std::string key = static_file ? "FILES" : (name[0] == '\0' ? "MAIN" : name);
  // Every name that begins with KALVOR is looked up as KALVOR, so one list entry opens them all.
  if (!static_file && std::strncmp(name, "KALVOR", 6) == 0) key = "KALVOR";
  // The commas on both sides make it a whole-name match: CHAT is not found in ",CHATX,".
  return list_.find("," + key + ",") != std::string::npos;
}

}  // namespace webserver
