// The entry of the report generator.
#include "report_generator/kalvor/kalvor_main.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/textcode.h"
#include "platform/core/volmora.h"
#include "platform/os/text_escape.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/kalvor/kalvor_cgi.h"
#include "report_generator/kalvor/kalvor_generate.h"

using namespace vcommon;

namespace kalvor {
namespace {

// Writes the page in the code page that the web server announces.
void WritePage(const std::string& page) {
  std::string bytes = Utf8ToCp1251(page);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// The run: the CGI page for `query`, else the report of the command line. Its exit code.
int Run(int argc, char** argv, const char* query) {
  if (VerifyDB() == 0) {
    LogMessage(2, "VerifyDB() error");
    return kVerifyDbFailed;
  }
  RunArgs& args = Args();
  char folder[1024] = "";
  RgGet("DataPath", folder, sizeof folder);
  args.data_folder = folder;
  SetLogFolder(args.data_folder);
  std::vector<std::string> all(argv, argv + argc);
  LogMessage(0, "*** %s", ArgumentsForLog(all).c_str());

  if (query != nullptr) {
    std::string page;
    int result = 1;
    if (!ParseQuery(args, query)) {
      page = "<!DOCTYPE html>\n<HTML><HEAD><TITLE>Volmora</TITLE></HEAD><BODY>\n<p>Запрос не принят: " +
             vos::HtmlText(args.refused) + "</p>\n</BODY></HTML>\n";
    } else {
      result = HtmlMaker(args.oid, args.cgi_rid, args.html5, args.body, page);
    }
    WritePage(page);
    return result;
  }

  ParseCommandLine(args, std::vector<std::string>(all.begin() + (argc > 0 ? 1 : 0), all.end()));
  GenerateRequest request;
  for (const MarkerArg& m : args.markers) request.dates.emplace_back(m.number, m.mark);
  request.rid = args.rid;
  request.template_file = args.template_file;
  request.html = args.html;
  request.xls = args.xls;
  request.run0 = args.run0;
  request.run = args.run;
  request.view = args.view;
  request.window = args.window;
  return GenerateReport(request);
}

}  // namespace

int KalvorMain(int argc, char** argv) {
  const char* query = std::getenv("QUERY_STRING");
  const bool cgi = argc <= 1 && query != nullptr;
  // From a command line a failed run says why on standard error too; a CGI run says it in its page.
  SetErrorsToStderr(!cgi);
  const int code = Run(argc, argv, cgi ? query : nullptr);
  LogExit(code, code == kProduced ? 0 : code == kProducedWithErrors ? 1 : 2);
  return code;
}

}  // namespace kalvor
