// The page table and its registrations.
#include "web/server/dispatch.h"

#include <cstring>

namespace webserver {
namespace {

// Constant-initialised, so that static registrations of other files find it ready.
constinit PageRow g_rows[] = {
    {"QUARVIS", Match::kExact, Arg::kQuery, Run::kWorker, nullptr},
    {"SOAP", Match::kPrefix, Arg::kRest, Run::kWorker, nullptr},
    {"IST_EXCHWEBSERVICE", Match::kPrefix, Arg::kQuery, Run::kLoop, nullptr},
    {"WSDL", Match::kPrefix, Arg::kRest, Run::kLoop, nullptr},
    {"GUEST", Match::kExact, Arg::kNothing, Run::kLoop, nullptr},
    {"LOGVIEW", Match::kExact, Arg::kQuery, Run::kWorker, nullptr},
    {"CHAT", Match::kExact, Arg::kQuery, Run::kLoop, nullptr},
    {"GUESTBOOK", Match::kExact, Arg::kQuery, Run::kLoop, nullptr},
    {"REGISTRY", Match::kExact, Arg::kQuery, Run::kWorker, nullptr},
    {"SQL", Match::kExact, Arg::kQuery, Run::kWorker, nullptr},
    {"XMLFORM", Match::kExact, Arg::kNothing, Run::kLoop, nullptr},
    {"XMLQUERY", Match::kExact, Arg::kQuery, Run::kWorker, nullptr},
    {"MAKGEN", Match::kExact, Arg::kQuery, Run::kWorker, nullptr},
    {"CONFIG", Match::kExact, Arg::kQuery, Run::kLoop, nullptr},
    {"QUARVISX", Match::kExact, Arg::kQuery, Run::kLoop, nullptr},
    {"THRLOG", Match::kExact, Arg::kNothing, Run::kWorker, nullptr},
    {"ERROR", Match::kExact, Arg::kQuery, Run::kLoop, nullptr},
    {"KALVOR", Match::kPrefix, Arg::kQuery, Run::kProgram, nullptr},
    {"", Match::kExact, Arg::kNothing, Run::kLoop, nullptr},
    {"MAIN", Match::kExact, Arg::kNothing, Run::kLoop, nullptr},
};
// Kept apart from the table: the MAIN row's own page stays null, and Answer calls this one only
// when default.htm cannot be sent.
constinit WebPage g_main_page = nullptr;
constinit DocumentLookup g_documents = nullptr;

}  // namespace

// Names are compared whole, even for prefix rows: "KALVOR" fills its row, while "KALVOR.EXE" gives
// 0 and changes nothing. A null page empties the row again.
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

// The first matching row wins. For "SOAPX" the SOAP row hits and rest points at "X"; after an
// exact hit it points at the closing NUL. It points into name, so it lives no longer than that
// text, and a miss leaves it untouched.
const PageRow* FindPage(const char* name, const char** rest) {
  for (const PageRow& row : g_rows) {
    size_t n = std::strlen(row.name);
    // The row with the empty name has to be exact: as a prefix of length 0 it would match every
    // name that gets that far.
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
// Null until a lookup is registered; StaticFile asks it only after the web root has given no file.
DocumentLookup Documents() { return g_documents; }

}  // namespace webserver
