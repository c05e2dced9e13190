// Tarnwick, the maket importer: converts the daily maket files that match its mask into data
// documents and, with IMPORT, stores them through the core's XML job entry (see
// appbase/importer_frame/converter_run.h for the command line and maket_convert.h for the conversion).
// The log goes to the console and to "<DataPath>/Logs/Tarnwick.log".
#include <cstdio>
#include <string>
#include <vector>

#include "appbase/importer_frame/converter_run.h"
#include "platform/os/installation.h"
#include "utilities/Tarnwick/line_codes.h"
#include "utilities/Tarnwick/maket_convert.h"

int main(int argc, char** argv) {
  std::string missing = vos::InstallationMissing();
  if (!missing.empty()) {
    std::fprintf(stderr, "Tarnwick: %s\n", missing.c_str());
    return vos::kExitNoInstallation;
  }
  importer::ImporterLog log("Tarnwick");
  importer::ConverterOptions options;
  if (!importer::StartConverter(log, "\n=== Tarnwick : makets processor ===\n", "EXECUTE",
                                std::vector<std::string>(argv + 1, argv + argc), true, &options)) {
    return 2;
  }
  if (options.mask.empty()) return 0;

  tarnwick::LineCodes codes;
  const std::string settings = tarnwick::LineCodes::DefaultPath();
  log.Printf("Чтение настроек '%s'", settings.c_str());
  std::string error, warning;
  if (!codes.Load(settings, &error, &warning)) {
    log.Printf("%s", error.c_str());
    log.Printf("Код завершения %d", -1);
    return 2;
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
  log.Printf("Код завершения %d", outcome.result);
  return importer::ConverterExitStatus(outcome);
}
