// The converting importers' command line and file loop (see converter_run.h).
#include "appbase/importer_frame/converter_run.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <exception>
#include <filesystem>

#include "appbase/importer_frame/file_mask.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/xml_session.h"

namespace importer {
namespace {

constexpr int kImportData = 3;

void Unlink(const std::string& path, ImporterLog& log) {
  if (unlink(path.c_str()) != 0) log.Printf("Ошибка %d при выполнении unlink(%s)", errno, path.c_str());
}

// One file: its last step's result; `failed` when it did not go all the way.
int HandleFile(const std::string& input, const ConverterOptions& options, const ConverterSetup& setup,
               const ConvertFile& convert, vcore::XmlJobSession& session, ImporterLog& log, bool* failed) {
  const std::string output = ConverterOutput(input, setup.output_prefix);
  int result = -1;
  std::string error;
  if (std::filesystem::path(output).lexically_normal() == std::filesystem::path(input).lexically_normal()) {
    error = "входной файл совпадает с выходным, не обрабатывается";
  } else {
    try {
      result = convert(input, output, &error);
    } catch (const std::exception& e) {
      result = -1;
      error = e.what();
    } catch (...) {
      result = -1;
      error = setup.unknown_error;
    }
  }
  if (result != 1) {
    log.Printf("Генерация %s --> %s .. ОШИБКА %s", input.c_str(), output.c_str(), error.c_str());
    *failed = true;
    return result;
  }
  log.Printf("Генерация %s --> %s ..OK", input.c_str(), output.c_str());
  if (!options.import) return result;
  result = session.Run(kImportData, output.c_str(), nullptr, nullptr, nullptr);
  log.Printf("Импорт %s .. %s", output.c_str(), result == 1 ? "OK" : "ERROR");
  if (result != 1) {
    *failed = true;
    return result;
  }
  if (options.remove) {
    log.Printf("Удаляем %s", input.c_str());
    Unlink(input, log);
    log.Printf("Удаляем %s", output.c_str());
    Unlink(output, log);
  }
  return result;
}

}  // namespace

bool ParseConverterArgs(const std::vector<std::string>& args, bool with_modes, ConverterOptions* out,
                        std::string* error) {
  *out = ConverterOptions{};
  for (const std::string& arg : args) {
    if (strcasecmp(arg.c_str(), "DELETE") == 0) {
      out->remove = true;
    } else if (strcasecmp(arg.c_str(), "IMPORT") == 0) {
      out->import = true;
    } else if (with_modes && strncasecmp(arg.c_str(), "MODES=", 6) == 0) {
      const char* text = arg.c_str() + 6;
      auto [end, ec] = std::from_chars(text, text + std::strlen(text), out->modes);
      if (ec != std::errc() || *end != '\0' || *text == '\0') {
        *error = "MODES=" + std::string(text).substr(0, 40) + ": не число";
        return false;
      }
    } else {
      out->mask = arg;
    }
  }
  return true;
}

bool StartConverter(ImporterLog& log, const char* banner, const char* head, const std::vector<std::string>& args,
                    bool with_modes, ConverterOptions* out) {
  std::string joined;
  for (const std::string& a : args) joined += a + " ";
  std::fputs(banner, stdout);
  log.Printf("%s %s\n", head, joined.c_str());
  std::string error;
  if (ParseConverterArgs(args, with_modes, out, &error)) return true;
  log.Write(error);
  return false;
}

std::string ConverterOutput(const std::string& input, const std::string& prefix) {
  std::filesystem::path in(input);
  std::filesystem::path out = in.parent_path() / (prefix + in.stem().string() + ".xml");
  return out.string();
}

ConverterOutcome RunConverter(const ConverterOptions& options, const ConverterSetup& setup,
                              const ConvertFile& convert, ImporterLog& log) {
  ConverterOutcome outcome;
  vcore::XmlJobSession session;  // the imports share their databases
  const std::vector<std::string> inputs = MatchingFiles(options.mask);
  // A named file that is not there is a failed input; a mask that matches nothing is no work.
  if (inputs.empty() && !HasWildcard(options.mask)) {
    log.Printf("! Файл %s не найден", options.mask.c_str());
    ++outcome.failed;
  }
  for (const std::string& input : inputs) {
    struct stat st {};
    if (stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // folders are no inputs
    ++outcome.files;
    if (setup.delete_empty_inputs && st.st_size == 0) {
      log.Printf("Файл %s нулевой длины, удаляем..", input.c_str());
      Unlink(input, log);
      continue;
    }
    bool failed = false;
    outcome.result = HandleFile(input, options, setup, convert, session, log, &failed);
    if (failed) ++outcome.failed;
  }
  return outcome;
}

int ConverterExitStatus(const ConverterOutcome& outcome) { return outcome.failed == 0 ? 0 : 1; }

}  // namespace importer
