// Orrisdane, the meter XML importer: converts the meters' XML exports that match its mask into
// data documents ("rz" before the name) and, with IMPORT, stores them through the core's XML job
// entry (see appbase/importer_frame/converter_run.h for the command line and metering_convert.h for the
// conversion). The log goes to the console and to "<DataPath>/Logs/Orrisdane.log"; the reasons of
// a failure go to standard error, and the log's last line is the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "appbase/importer_frame/converter_run.h"
#include "appbase/program_start/program_start.h"
#include "utilities/Orrisdane/metering_convert.h"

namespace {

const vapp::ProgramUse kUse{
    "Orrisdane", "the meter XML importer: converts meters' XML exports into data documents and imports them.",
    "usage: Orrisdane MASK [IMPORT] [DELETE]\n"
    "MASK a file, or a folder and a name with wildcards (quoted on the shell: '/in/*.xml');\n"
    "IMPORT imports each document; DELETE (with IMPORT) removes the files of a complete import.\n"
    "Exit status: 0 every file went through, 1 a file failed or a named file is missing, 2 wrong call,\n"
    "78 no installation.\n",
    vapp::NotAnOption};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  importer::ImporterLog log("Orrisdane");
  importer::ConverterOptions options;
  if (!importer::StartConverter(log, "\n=== Orrisdane : convertor ===\n", "Orrisdane",
                                std::vector<std::string>(argv + 1, argv + argc), false, &options)) {
    return log.Exit(2);
  }
  if (options.mask.empty()) return log.Exit(0);
  const importer::ConverterSetup setup{"rz", false, "неизвестная ошибка"};
  importer::ConverterOutcome outcome = importer::RunConverter(options, setup, orrisdane::ConvertMetering, log);
  return log.Exit(importer::ConverterExitStatus(outcome));
}
