// The web server's page table: every page name the server knows, matched exactly or by prefix
// after upper-casing, with what the page receives and where it runs: the pages that read
// databases or large files run on a worker thread, so that they hold up no other client. Pages are plugged in
// by the programs that have them (RegisterWebPage, usually through a static DefineWebPage); a
// row without a page answers with the "unsupported service" page.
#pragma once

class web;

namespace webserver {

// A page: the connection and its argument (the query, the rest of the page name, or NULL).
using WebPage = int (*)(web* c, const char* arg);
// A built-in document lookup for names that are no file of the web root: 1 when it answered.
using DocumentLookup = int (*)(web* c, const char* name);

enum class Match { kExact, kPrefix };
enum class Arg { kQuery, kRest, kNothing };
// kProgram: on the loop, leaving a program running (PendingPage) that may take long.
enum class Run { kLoop, kWorker, kProgram };

struct PageRow {
  const char* name;
  Match match;
  Arg arg;
  Run run;       // kWorker: within the page time limit, off the server's thread; kWorker and
                 // kProgram pages hold no more than their share of the places
  WebPage page;  // NULL until a page is registered
};

// Plugs a page into the row of that name; "MAIN" sets the built-in main page (sent when the web
// root has no default.htm). 1, or 0 when the table has no such row.
int RegisterWebPage(const char* name, WebPage page);
// Plugs in the lookup of built-in documents (used when a static file is missing).
void RegisterDocumentLookup(DocumentLookup lookup);

// The first row that matches an upper-cased page name (NULL: a static file). `rest` gets the
// part after a prefix.
const PageRow* FindPage(const char* upper_name, const char** rest);
WebPage MainPage();
DocumentLookup Documents();

// Registers a page from a static object of the program that has it.
struct DefineWebPage {
  DefineWebPage(const char* name, WebPage page) { RegisterWebPage(name, page); }
};

}  // namespace webserver
