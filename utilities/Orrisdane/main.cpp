// Orrisdane, the meter XML importer: converts the meters' XML exports that match its mask into
// data documents ("rz" before the name) and, with IMPORT, stores them through the core's XML job
// entry (see appbase/importer_frame/converter_run.h for the command line and metering_convert.h for the
// conversion). The log goes to the console and to "<DataPath>/Logs/Orrisdane.log".
#include <cstdio>
#include <string>
#include <vector>

#include "appbase/importer_frame/converter_run.h"
#include "platform/os/installation.h"
#include "utilities/Orrisdane/metering_convert.h"

int main(int argc, char** argv) {
  std::string missing = vos::InstallationMissing();
  if (!missing.empty()) {
    std::fprintf(stderr, "Orrisdane: %s\n", missing.c_str());
    return vos::kExitNoInstallation;
  }
  importer::ImporterLog log("Orrisdane");
  importer::ConverterOptions options;
  importer::StartConverter(log, "\n=== Orrisdane : convertor ===\n", "Orrisdane",
                           std::vector<std::string>(argv + 1, argv + argc), false, &options);
  if (options.mask.empty()) return 0;
  const importer::ConverterSetup setup{"rz", false, "неизвестная ошибка"};
  importer::ConverterOutcome outcome = importer::RunConverter(options, setup, orrisdane::ConvertMetering, log);
  return importer::ConverterExitStatus(outcome);
}
