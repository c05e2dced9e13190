// Kalvor, the report generator: one report per run from a template of TB_Reports (or a file),
// started with KEY=VALUE arguments or as a CGI program of the web server.
#include "appbase/program_start/program_start.h"
#include "report_generator/kalvor/kalvor_main.h"

namespace {

const vapp::ProgramUse kUse{
    "Kalvor",
    "the report generator: fills a report template of TB_Reports (or a template file) with the archive's values\n"
    "and writes the workbook or HTML report; without arguments and with QUERY_STRING set it answers as the web\n"
    "server's CGI program.",
    "usage: Kalvor RID=n [DTn=date ...] [XLS=file] [HTML=file] [FROMFILE=template] [SRV=server]\n"
    "              [AUTOREAD=n] [RUN=macro] [RUN0=macro] [PASSW=password] [XML=trace] [VIEW] [NOWINDOW]\n"
    "A date is a date expression (CURRENT, LASTDAY, DAY3, 2024/03/01, ...). Exit status: 1 report made,\n"
    "2 report made but links show their errors in their cells (or a wrong call), 10 the databases are not\n"
    "usable, a negative code when the template could not be read or filled (ending as 256 plus it: 250\n"
    "for -6), 78 no installation. Errors also go to standard error; the log's last line is the status.\n",
    vapp::NotAnOption};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  return kalvor::KalvorMain(argc, argv);
}
