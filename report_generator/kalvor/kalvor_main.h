// The report generator's entry: the start check, the choice of the run mode (a CGI request when
// there are no arguments and QUERY_STRING is set, else the command line) and the run.
#pragma once

namespace kalvor {

// The run of the program: its exit code (kalvor_generate.h: RunCode), which the log's last line
// names as the status the process ends with; from a command line the errors also go to standard
// error.
int KalvorMain(int argc, char** argv);

}  // namespace kalvor
