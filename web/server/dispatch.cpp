// The page table and its registrations.
#include "web/server/dispatch.h"

#include <cstring>

namespace webserver {
namespace {

// Constant-initialised, so that static registrations of other files find it ready.
constinit PageRow g_rows[] = {
    {"QUARVIS", Match::kExact, Arg::kQuery, nullptr},
    {"SOAP", Match::kPrefix, Arg::kRest, nullptr},
    {"IST_EXCHWEBSERVICE", Match::kPrefix, Arg::kQuery, nullptr},
    {"WSDL", Match::kPrefix, Arg::kRest, nullptr},
    {"GUEST", Match::kExact, Arg::kNothing, nullptr},
    {"LOGVIEW", Match::kExact, Arg::kQuery, nullptr},
    {"CHAT", Match::kExact, Arg::kQuery, nullptr},
    {"GUESTBOOK", Match::kExact, Arg::kQuery, nullptr},
    {"REGISTRY", Match::kExact, Arg::kQuery, nullptr},
    {"SQL", Match::kExact, Arg::kQuery, nullptr},
    {"XMLFORM", Match::kExact, Arg::kNothing, nullptr},
    {"XMLQUERY", Match::kExact, Arg::kQuery, nullptr},
    {"MAKGEN", Match::kExact, Arg::kQuery, nullptr},
    {"CONFIG", Match::kExact, Arg::kQuery, nullptr},
    {"QUARVISX", Match::kExact, Arg::kQuery, nullptr},
    {"THRLOG", Match::kExact, Arg::kNothing, nullptr},
    {"ERROR", Match::kExact, Arg::kQuery, nullptr},
    {"KALVOR", Match::kPrefix, Arg::kQuery, nullptr},
    {"", Match::kExact, Arg::kNothing, nullptr},
    {"MAIN", Match::kExact, Arg::kNothing, nullptr},
};
constinit WebPage g_main_page = nullptr;
constinit DocumentLookup g_documents = nullptr;

}  // namespace

int RegisterWebPage(const char* name, WebPage page) {
  if (std::strcmp(name, "MAIN") == 0) {
    g_main_page = page;
    return 1;
  }
  for (PageRow& row : g_rows) {
    if (std::strcmp(row.name, name) == 0 && row.name[0] != '\0') {
      row.page = page;
      return 1;
    }
  }
  return 0;
}

void RegisterDocumentLookup(DocumentLookup lookup) { g_documents = lookup; }

const PageRow* FindPage(const char* name, const char** rest) {
  for (const PageRow& row : g_rows) {
    size_t n = std::strlen(row.name);
    bool hit = row.match == Match::kExact ? std::strcmp(name, row.name) == 0
                                          : std::strncmp(name, row.name, n) == 0;
    if (hit) {
      if (rest != nullptr) *rest = name + n;
      return &row;
    }
  }
  return nullptr;
}

WebPage MainPage() { return g_main_page; }
DocumentLookup Documents() { return g_documents; }

}  // namespace webserver
