// The report generator's run settings and how its two run modes fill them: the command line (one
// KEY=VALUE argument each, keys recognised by their first characters) and the CGI request in
// QUERY_STRING. One set per process, filled by the entry before anything else runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvor {

// The value of a DT<n> key, or a time marker that a CGI page asks for.
struct MarkerArg {
  int number = 0;
  uint32_t mark = 0;     // 0: not given
  int type = 0;          // TYPE, from RunCmd (CGI pages)
  std::string question;  // from RunCmd (CGI pages)
};

inline constexpr size_t kMaxMarkerArgs = 100;
inline constexpr size_t kMaxArgument = 2047;  // longer arguments and queries are refused
inline constexpr size_t kMaxQueryItems = 128;

struct RunArgs {
  int rid = 0;                // RID=
  std::string template_file;  // FROMFILE=
  std::string server;         // SRV=
  std::string html;           // HTML=
  std::string password;       // PASSW=
  std::string xls;            // XLS=
  std::string trace;          // XML=
  std::string run;            // RUN=: macro after the calculation
  std::string run0;           // RUN0=: macro after opening
  int repoll_mode = 0;        // AUTOREAD= bits 0-1: 0 none, 1 ask, 2 and 3 without asking
  int noxls_guard = 0;        // 1 armed (AUTOREAD= bit 2), 2 tripped by the re-poll
  bool view = false;          // VIEW
  bool window = true;         // NOWINDOW clears it
  std::string data_folder;    // the core's DataPath
  std::vector<MarkerArg> markers;
  // The CGI request.
  bool cgi = false;
  int oid = 0, cgi_rid = 0, html5 = 0, body = 0;
  std::string refused;        // not empty: the request could not be read (the page says why)
};

// The settings of this process.
RunArgs& Args();

// "DT<n>=<date expression>": adds marker n with the core's moment of the expression; 1 when
// stored, 0 without "=" (or when the table is full, which is logged).
int SetMarkerArg(RunArgs& args, std::string_view text);

// The command-line mode: each argument after the program's path, in order; unknown keys are
// logged and skipped.
void ParseCommandLine(RunArgs& args, const std::vector<std::string>& arguments);

// The CGI mode: the request's values from the query text. False (with `refused` set) for a
// query longer than kMaxArgument.
bool ParseQuery(RunArgs& args, const std::string& query);

// The arguments as the first log line shows them: each preceded by two blanks, the value of a
// PASSW= argument hidden.
std::string ArgumentsForLog(const std::vector<std::string>& argv);

// An argument with the double quotes around it or around its value removed
// ("\"XLS=a b.xls\"" and "SRV=\"main\"" give XLS=a b.xls and SRV=main).
std::string StripQuotes(std::string_view argument);

}  // namespace kalvor
