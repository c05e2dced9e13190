// Fuzz target: arbitrary bytes as a job document the XML job console loads, on a small
// configuration: the document and its kind, the choice of a query's objects (its selection
// taken out and looked up, a parameter chosen, the document saved), the core's operations the
// console runs on a document of its kind (a query's export, recalculation and deletion, a
// profile's replacement of the configuration, a data document's import), the printed list of a
// data document with its exports, and the browser's page of the file. What the console saves
// must load again; an operation ends with one of its completion codes, and a replacement of the
// configuration that is refused leaves the configuration as it was.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "components/jobdoc/job_document.h"
#include "platform/core/volmora.h"
#include "tests/support/fuzz_home.h"
#include "tools/VolmoraXML/browser_page.h"
#include "tools/VolmoraXML/console_selection.h"
#include "tools/VolmoraXML/xml_report.h"

namespace {

// The number of rows of the configuration's devices and parameters.
long long ConfigRows() {
  static const int cnf = [] {
    int code = 0;
    return ODBC_Open("VolmoraCNF", &code);
  }();
  long long rows = 0;
  for (const char* sql : {"SELECT count(*) FROM TB_Devices", "SELECT count(*) FROM TB_Objects"}) {
    if (cnf == 0 || ODBC_Execute(cnf, sql) == 0 || ODBC_Fetch(cnf) != 0) __builtin_trap();
    int32_t n = 0;
    int cell = 4;
    ODBC_GetData(cnf, 1, &cell, &n);
    ODBC_Fetch(cnf);
    rows += n;
  }
  return rows;
}

// The core's operations that the console runs on a loaded document of `kind`.
void Operations(int kind, const std::string& input, const std::string& output) {
  const std::vector<int> actions = kind == 1 ? std::vector<int>{0, 6, 7} : kind == 2 ? std::vector<int>{2}
                                   : kind == 3 ? std::vector<int>{3} : std::vector<int>{};
  for (int action : actions) {
    const long long before = action == 2 ? ConfigRows() : 0;
    const int code = VolmoraXML(action, input.c_str(), output.c_str(), nullptr, nullptr);
    if (code < -3 || code > 1) __builtin_trap();
    if (action == 2 && code != 1 && ConfigRows() != before) __builtin_trap();
  }
  // Nothing drains the messages a limit sends while fuzzing: keep the host's queue empty.
  VolmoraEnum([](const char*, void*) { return 1; }, 4, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = testing_support::FuzzInstallation();
  static const QString file = QString::fromStdString(home + "/job.xml"),
                       saved = QString::fromStdString(home + "/job-saved.xml");
  testing_support::WriteFuzzFile(file.toStdString(), data, size);

  vjobdoc::JobDocument doc;
  QString error;
  if (doc.Read(file, &error)) {
    Operations(doc.Kind(), file.toStdString(), home + "/job-result.xml");
    volmoraxml::ConsoleSelection selection(doc);
    const volmoraxml::ConsoleSelection::Start start = selection.Begin(QString());
    if (start.error.isEmpty()) {
      selection.Chosen(static_cast<int>(testing_support::kFuzzEnergy), start.server);
      if (!selection.End(0, start.server, saved).isEmpty()) __builtin_trap();
      vjobdoc::JobDocument again;
      if (!again.Read(saved, &error)) __builtin_trap();
    }
  } else if (error.isEmpty()) {
    __builtin_trap();  // a refusal says why
  }

  const volmoraxml::XmlReport report = volmoraxml::ReadXmlReport(file);
  (void)volmoraxml::ReportTextLines(report);
  (void)volmoraxml::ReportCsv(report);
  (void)volmoraxml::ReportHtml(report, QStringLiteral("fuzz"));
  (void)volmoraxml::ReportPageBody(report);
  (void)volmoraxml::PageOf(file);
  return 0;
}
