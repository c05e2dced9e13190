// Kalvor, the report generator: one report per run from a template of TB_Reports (or a file),
// started with KEY=VALUE arguments or as a CGI program of the web server.
#include "report_generator/kalvor/kalvor_main.h"

int main(int argc, char** argv) { return kalvor::KalvorMain(argc, argv); }

