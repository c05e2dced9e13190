// Quillfen's command line and its run of the XML job entry (see quillfen.h).
#include "utilities/Quillfen/quillfen.h"

#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>

#include "appbase/importer_frame/file_mask.h"
#include "common/xml/xmljob_texts.h"
#include "platform/core/volmora.h"

namespace quillfen {
namespace {

// Turns the command line into Arguments, runs the job entry once per matching input file or once
// without input, and maps the last result to an exit status. The job entry reports through a
// callback that receives nothing but text, so the log and the title reach it through the two
// variables here. RunJobs sets the log before the first job and clears it after the last, which
// means that two runs must not overlap. ExitStatus needs both the result and the job count of the
// same run.
importer::ImporterLog* g_log = nullptr;
// The title without a state. XmlCallback puts the state in front of a copy, so a new state
// replaces the previous one instead of adding to it.
std::string g_title;

// The keys are passed with their "=", so "INPUTS=x" does not match "INPUT=" and ends up among the
// options.
bool HasKey(const std::string& arg, const char* key) { return strncasecmp(arg.c_str(), key, std::strlen(key)) == 0; }

// The console title, on a terminal only.
void SetTitle(const std::string& title) {
  g_title = title;
  // Redirected output must not receive the escape sequence. The flush is needed because no newline
  // follows it.
  if (isatty(STDOUT_FILENO)) {
    std::printf("\033]0;%s\007", title.c_str());
    std::fflush(stdout);
  }
}

int XmlCallback(const char* text) {
  if (text == nullptr) return 0;
  if (std::strncmp(text, "STATE=", 6) == 0) {
    std::string title = "[" + std::string(text + 6) + "] " + g_title;
    if (isatty(STDOUT_FILENO)) {
      std::printf("\033]0;%s\007", title.c_str());
      std::fflush(stdout);
    }
    return 0;
  }
  // Bare newlines are dropped, and so is any text that arrives while no run has set the log.
  if (std::strcmp(text, "\n") == 0 || g_log == nullptr) return 0;
  // The job's errors are the reasons of a failed run.
  if (std::strncmp(text, vcommon::kJobErrorHead, std::strlen(vcommon::kJobErrorHead)) == 0) {
    g_log->Fail(text);
  } else {
    g_log->Write(text);
  }
  return 0;
}

// One job; the result, or -1 with the log line when the job entry threw.
int Execute(const Arguments& args, const char* input, importer::ImporterLog& log, bool* stop) {
  try {
    return VolmoraXML(args.action, input, args.output.empty() ? nullptr : args.output.c_str(), XmlCallback,
                      args.options.c_str());
  } catch (const std::exception& e) {
    log.Fail(std::string("\nEND EXECUTE by EXCEPTION inside VolmoraXML()\n:") + e.what());
  } catch (...) {
    log.Fail("\nEND EXECUTE by EXCEPTION inside VolmoraXML()\n");
  }
  *stop = true;
  // The job entry can return -1 by itself, so the result alone does not show that it threw; `stop`
  // does.
  return -1;
}

// The end of one job; a job that was not done says so on standard error too.
void LogEnd(importer::ImporterLog& log, int result) {
  if (result == 1) {
    log.Printf("\nEND EXECUTE with code %d\n", result);
  } else {
    log.FailPrintf("\nEND EXECUTE with code %d\n", result);
  }
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error) {
  *out = Arguments{};
  for (const std::string& arg : args) {
    if (HasKey(arg, "ACTION=")) {
      const char* text = arg.c_str() + 7;
      auto [end, ec] = std::from_chars(text, text + std::strlen(text), out->action);
      // from_chars stops at the first character that is not part of the number, so "3x" is caught
      // by the check for the end of the text, while an empty or overflowing number is caught by
      // the error code.
      if (ec != std::errc() || *end != '\0') {
        *error = "ACTION=" + std::string(text).substr(0, 40) + ": не число";
        return false;
      }
    } else if (HasKey(arg, "INPUT=") || HasKey(arg, "OUTPUT=")) {
      bool input = HasKey(arg, "INPUT=");
      std::string path = arg.substr(input ? 6 : 7);
      // PATH_MAX counts the closing zero byte, so the longest path accepted is one byte shorter.
      if (path.size() >= PATH_MAX) {
        *error = std::string(input ? "INPUT=" : "OUTPUT=") + ": путь длиннее " + std::to_string(PATH_MAX - 1) + " байт";
        return false;
      }
      (input ? out->input : out->output) = path;
    } else {
      out->options += arg + " ";
    }
  }
  return true;
}

int RunJobs(const Arguments& args, importer::ImporterLog& log, int* jobs) {
  g_log = &log;
  *jobs = 0;
  int result = 0;
  bool stop = false;
  if (!args.input.empty()) {
    const std::vector<std::string> files = importer::MatchingFiles(args.input);
    // Both cases leave result and job count at 0. Only the plain name is reported as a failure
    // here, and ExitStatus separates the two again by the wildcard.
    if (files.empty() && importer::HasWildcard(args.input)) {
      log.Printf("! Файл INPUT=%s не найден\n", args.input.c_str());
    } else if (files.empty()) {
      log.FailPrintf("! Файл INPUT=%s не найден\n", args.input.c_str());
    }
    for (const std::string& path : files) {
      log.Printf("EXECUTE ACTION=%d INPUT=%s %s\n", args.action, path.c_str(), args.options.c_str());
      if (!args.output.empty()) log.Printf("OUTPUT=%s\n", args.output.c_str());
      SetTitle("Quillfen ACTION=" + std::to_string(args.action) + " INPUT=" + path + " " + args.options);
      ++*jobs;
      // Each file overwrites the result, so the caller gets that of the last job started; the ends
      // of earlier ones are in the log.
      result = Execute(args, path.c_str(), log, &stop);
      if (stop) break;
      LogEnd(log, result);
    }
  } else {
    log.Printf("EXECUTE ACTION=%d %s\n", args.action, args.options.c_str());
    if (!args.output.empty()) log.Printf("OUTPUT=%s\n", args.output.c_str());
    ++*jobs;
    result = Execute(args, nullptr, log, &stop);
    if (!stop) LogEnd(log, result);
  }
  // The log belongs to the caller and may be gone after the return, so the callback must not keep
  // a pointer to it.
  g_log = nullptr;
  return result;
}

int ExitStatus(const Arguments& args, int result, int jobs) {
  // This has to come before the switch, where the result 0 of a mask without matches would give 1.
  if (jobs == 0 && importer::HasWildcard(args.input)) return 0;
  switch (result) {
    case 1: return 0;
    case 0: return 1;
    case -1: return 2;
    case -2: return 3;
    case -3: return 4;
    default: return 5;
  }
}

}  // namespace quillfen
