// The converting importers' command line and file loop (see converter_run.h).
#include "appbase/importer_frame/converter_run.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>

#include "appbase/importer_frame/file_mask.h"
#include "common/base/textcode.h"
#include "common/xml/saxxml.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmljob_texts.h"
#include "platform/core/volmora.h"

namespace importer {
namespace {

constexpr int kImportData = 3;
constexpr char kSourceAttribute[] = "source";
constexpr size_t kMarkSearchBytes = 64 * 1024;
// An import's reasons in its log line: the first few error and warning lines, each cut.
constexpr size_t kMaxReasons = 3;
constexpr size_t kMaxReasonBytes = 300;

void Unlink(const std::string& path, ImporterLog& log) {
  if (unlink(path.c_str()) != 0) log.Printf("Ошибка %d при выполнении unlink(%s)", errno, path.c_str());
}

std::string Normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Reads the "source" of the "data" element and stops there.
class MarkReader : public vcommon::saxxml {
 public:
  std::string mark;

 private:
  struct Done {};
  void startElement(const xmlChar* name, const xmlChar** atts) override {
    if (++elements_ == 1) return;  // the root
    if (std::strcmp(reinterpret_cast<const char*>(name), vcommon::kJobData) == 0) {
      for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2) {
        if (std::strcmp(reinterpret_cast<const char*>(atts[i]), kSourceAttribute) == 0 && atts[i + 1] != nullptr) {
          mark = reinterpret_cast<const char*>(atts[i + 1]);
        }
      }
    }
    throw Done{};
  }
  int elements_ = 0;
};

// The output taken for one input: created empty by this run (its identity kept, so that an
// output the converter did not write is removed again).
struct Claim {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Takes `output` for `input`: "" and the claim, or the reason it may not be written. `inputs`
// are the normalised paths of the run's inputs.
std::string ClaimOutput(const std::string& input, const std::string& output, const std::set<std::string>& inputs,
                        Claim* claim) {
  struct stat in {}, out {};
  const bool in_known = stat(input.c_str(), &in) == 0;
  if (Normal(output) == Normal(input) ||
      (in_known && stat(output.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)) {
    return "входной файл совпадает с выходным, не обрабатывается";
  }
  if (inputs.count(Normal(output)) != 0) return "выходной файл - другой входной файл, не обрабатывается";
  if (lstat(output.c_str(), &out) == 0) {
    // Only a document an earlier run made from this same input is replaced.
    if (!S_ISREG(out.st_mode) || SourceMark(output) != vcommon::ToUtf8(FileName(input))) {
      return "выходной файл уже существует и записан не из этого файла, не обрабатывается";
    }
    if (unlink(output.c_str()) != 0 && errno != ENOENT) {
      return std::string("прежний выходной файл не удаляется: ") + std::strerror(errno);
    }
  }
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (errno == EEXIST) return "выходной файл уже существует и записан не из этого файла, не обрабатывается";
    return std::string("выходной файл не создаётся: ") + std::strerror(errno);
  }
  struct stat made {};
  fstat(fd, &made);
  close(fd);
  claim->dev = made.st_dev;
  claim->ino = made.st_ino;
  return "";
}

// Removes the claimed output when the converter left it as it was made.
void ReleaseUnwritten(const std::string& output, const Claim& claim) {
  struct stat st {};
  if (lstat(output.c_str(), &st) == 0 && st.st_dev == claim.dev && st.st_ino == claim.ino && st.st_size == 0) {
    unlink(output.c_str());
  }
}

// A text cut to at most `max` bytes between UTF-8 characters.
std::string Cut(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "..";
}

// The error and warning lines an import says.
struct ImportReasons {
  std::vector<std::string> lines;
  size_t more = 0;

  std::string Text(int code) const {
    if (lines.empty()) return "код " + std::to_string(code);
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    if (more > 0) text += " (и ещё " + std::to_string(more) + ")";
    return text;
  }
};

int CollectReason(const char* text, void* context) {
  auto* reasons = static_cast<ImportReasons*>(context);
  const std::string_view t = text != nullptr ? text : "";
  if (!t.starts_with(vcommon::kJobErrorHead) && !t.starts_with(vcommon::kJobWarningHead)) return 0;
  if (reasons->lines.size() < kMaxReasons) {
    reasons->lines.push_back(Cut(t, kMaxReasonBytes));
  } else {
    ++reasons->more;
  }
  return 0;
}

// One file: its last step's result; `failed` when it did not go all the way.
int HandleFile(const std::string& input, const std::set<std::string>& inputs, const ConverterOptions& options,
               const ConverterSetup& setup, const ConvertFile& convert, vcore::XmlJobSession& session,
               ImporterLog& log, bool* failed) {
  const std::string output = ConverterOutput(input, setup.output_prefix);
  int result = -1;
  Claim claim;
  std::string error = ClaimOutput(input, output, inputs, &claim);
  if (error.empty()) {
    try {
      result = convert(input, output, &error);
    } catch (const std::exception& e) {
      result = -1;
      error = e.what();
    } catch (...) {
      result = -1;
      error = setup.unknown_error;
    }
    ReleaseUnwritten(output, claim);
  }
  if (result != 1) {
    log.FailPrintf("Генерация %s --> %s .. ОШИБКА %s", input.c_str(), output.c_str(), error.c_str());
    *failed = true;
    return result;
  }
  log.Printf("Генерация %s --> %s ..OK", input.c_str(), output.c_str());
  if (!options.import) return result;
  ImportReasons reasons;
  result = session.Run2(kImportData, output.c_str(), nullptr, CollectReason, nullptr, &reasons);
  if (result != 1) {
    log.FailPrintf("Импорт %s .. ERROR: %s", output.c_str(), reasons.Text(result).c_str());
    *failed = true;
    return result;
  }
  log.Printf("Импорт %s .. OK", output.c_str());
  if (options.remove) {
    log.Printf("Удаляем %s", input.c_str());
    Unlink(input, log);
    log.Printf("Удаляем %s", output.c_str());
    Unlink(output, log);
  }
  return result;
}

}  // namespace

void MarkSource(vcommon::zulxml& doc, xmlNodePtr data, const std::string& input) {
  doc.SetPropA(data, kSourceAttribute, vcommon::ToUtf8(FileName(input)).c_str());
}

std::string SourceMark(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  std::string head(kMarkSearchBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  MarkReader reader;
  try {
    reader.StartParserBuffer(head.data(), head.size());
  } catch (...) {
    // The reader stops itself at the first element below the root.
  }
  return reader.mark;
}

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
  log.Fail(error);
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
  std::vector<std::string> files;
  std::set<std::string> inputs;
  const std::vector<std::string> matching = MatchingFiles(options.mask);
  // A named file that is not there is a failed input; a mask that matches nothing is no work.
  if (matching.empty() && !HasWildcard(options.mask)) {
    log.FailPrintf("! Файл %s не найден", options.mask.c_str());
    ++outcome.failed;
  }
  for (const std::string& f : matching) {
    struct stat st {};
    if (stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // folders are no inputs
    files.push_back(f);
    inputs.insert(Normal(f));
  }
  for (const std::string& input : files) {
    struct stat st {};
    if (stat(input.c_str(), &st) != 0) continue;  // gone meanwhile
    ++outcome.files;
    if (setup.delete_empty_inputs && st.st_size == 0) {
      log.Printf("Файл %s нулевой длины, удаляем..", input.c_str());
      Unlink(input, log);
      continue;
    }
    bool failed = false;
    outcome.result = HandleFile(input, inputs, options, setup, convert, session, log, &failed);
    if (failed) ++outcome.failed;
  }
  return outcome;
}

int ConverterExitStatus(const ConverterOutcome& outcome) { return outcome.failed == 0 ? 0 : 1; }

}  // namespace importer
