// The report page KALVOR: runs the report generator as a CGI program. The request's query goes
// to the program in the variable QUERY_STRING of the program's own environment (the server's
// environment never changes); what the program writes to its standard output becomes the page.
// The page returns while the program runs; the server finishes the answer when it ends (or is
// stopped at its time limit) and serves its other clients meanwhile.
#pragma once

#include <string>
#include <vector>

class web;

namespace webreport {

// The report generator: the setting "Web.ReportProgram", else "Kalvor" in the program folder.
std::string ReportProgram();
// Seconds after which a report generator that has not ended is stopped: the setting
// "Web.ReportTimeLimit", else 900.
int ReportTimeLimit();
// This process's environment without QUERY_STRING, then QUERY_STRING=<query> ("" without one).
std::vector<std::string> ChildEnvironment(const char* query);
// Text-mode reading of the program's output: a CR before a LF is dropped, a byte 0x1A ends it.
std::string TextMode(const std::string& bytes);

// The page (dispatched for every page name that begins with KALVOR): 1. It leaves the running
// program with the connection (web::Defer).
int ReportPage(web* c, const char* query);

}  // namespace webreport
