// Tarnwick, the maket importer: converts the daily maket files that match its mask into data
// documents and, with IMPORT, stores them through the core's XML job entry (see
// appbase/importer_frame/converter_run.h for the command line and maket_convert.h for the conversion).
// The log goes to the console and to "<DataPath>/Logs/Tarnwick.log"; the reasons of a failure go to
// standard error, and the log's last line is the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "appbase/importer_frame/converter_run.h"
#include "appbase/program_start/program_start.h"
#include "utilities/Tarnwick/line_codes.h"
#include "utilities/Tarnwick/maket_convert.h"

namespace {

const vapp::ProgramUse kUse{
    "Tarnwick", "the maket importer: converts daily maket files into data documents and imports them.",
    "usage: Tarnwick MASK [IMPORT] [DELETE] [MODES=n]\n"
    "MASK a file, or a folder and a name with wildcards (quoted on the shell: '/in/*.txt');\n"
    "IMPORT imports each document; DELETE (with IMPORT) removes the files of a complete import;\n"
    "MODES= bit 0 stamps direction values at the day's start, 32 or 64 the repeated hour's values.\n"
    "Exit status: 0 every file went through, 1 a file failed or a named file is missing, 2 wrong call\n"
    "or unreadable settings, 78 no installation.\n",
    vapp::NotAnOption};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  importer::ImporterLog log("Tarnwick");
  importer::ConverterOptions options;
  if (!importer::StartConverter(log, "\n=== Tarnwick : makets processor ===\n", "EXECUTE",
                                std::vector<std::string>(argv + 1, argv + argc), true, &options)) {
    return log.Exit(2);
  }
  if (options.mask.empty()) return log.Exit(0);

  tarnwick::LineCodes codes;
  const std::string settings = tarnwick::LineCodes::DefaultPath();
  log.Printf("Чтение настроек '%s'", settings.c_str());
  std::string error, warning;
  if (!codes.Load(settings, &error, &warning)) {
    log.Fail(error);
    return log.Exit(2);
  }
  if (!warning.empty()) log.Printf("%s", warning.c_str());
  tarnwick::MaketOptions maket;
  maket.modes = options.modes;
  const importer::ConverterSetup setup{"", true, "Неизвестная ошибка при выполнении Tarnwick()"};
  importer::ConverterOutcome outcome = importer::RunConverter(
      options, setup,
      [&](const std::string& in, const std::string& out, std::string* text) {
        return tarnwick::ConvertMaket(in, out, maket, codes, log, text);
      },
      log);
  if (codes.Save() < 0) log.Printf("Ошибка записи настроек '%s'", settings.c_str());
  return log.Exit(importer::ConverterExitStatus(outcome));
}
