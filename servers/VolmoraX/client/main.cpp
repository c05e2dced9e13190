// volmora-x: runs calls of VolmoraX's VolmoraCOM as a script host would and prints their results.
//
//   volmora-x [-f FILE] [LINE...]      (FILE "-" is standard input)
//   volmora-x --register [LIBRARY] | --unregister [LIBRARY]
//
// The lines are those of x_script.h, run on one object in the order given (each argument one
// line). The run stops at the first line that fails. Exit status:
// 0 every line ran, 1 a line failed or the object could not be made, 2 bad arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "appbase/program_start/program_start.h"
#include "platform/com/activation.h"
#include "servers/VolmoraX/client/x_script.h"
#include "appbase/server_client/client_support.h"

namespace {

const char kUsage[] =
    "usage: volmora-x [-f FILE] [LINE...]\n"
    "       volmora-x --register [LIBRARY] | --unregister [LIBRARY]\n"
    "LINE: Member arguments | Property = value | rows   e.g. 'Open \"VolmoraCNF\"'\n";
const char kProgId[] = "VolmoraX.VolmoraCOM";

// Appends the lines of a file ("-": standard input); a line longer than the host takes is
// refused.
bool ReadLines(const std::string& file, std::vector<std::string>* lines) {
  FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "r");
  if (in == nullptr) {
    std::fprintf(stderr, "volmora-x: cannot read %s\n", file.c_str());
    return false;
  }
  std::vector<char> buffer(vxclient::kMaxLine + 2);
  bool ok = true;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), in) != nullptr) {
    std::string line(buffer.data());
    if (line.size() > vxclient::kMaxLine) {
      std::fprintf(stderr, "volmora-x: %s: a line longer than %zu bytes\n", file.c_str(), vxclient::kMaxLine);
      ok = false;
      break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines->push_back(std::move(line));
  }
  if (in != stdin) std::fclose(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const vapp::ProgramUse use{
      "volmora-x", "runs calls of the scripting database object VolmoraX as a script host would.", kUsage,
      [](std::string_view a) {  // lines, and the few options; a line never begins with '-'
        return vapp::NotAnOption(a) || a == "-f" || a == "--register" || a == "--unregister";
      }};
  if (int end = vapp::StartProgram(use, argc, argv); end != vapp::kGoOn) return end;
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string program = vclient::ProgramPath(argv[0]);
  int registered = vclient::RegistrationCommand("volmora-x", args, vclient::LibraryBeside(program, "VolmoraX.so"),
                                                stdout, stderr);
  if (registered >= 0) return registered;
  std::vector<std::string> lines;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "-f") {
      lines.push_back(args[i]);
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string file = args[++i];
    if (!ReadLines(file, &lines)) return 2;
  }
  if (lines.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::shared_ptr<vauto::IDispatch> object;
  try {
    object = vauto::CreateObject(kProgId);
  } catch (const vauto::ComError& e) {
    if (e.Code() == vauto::CO_E_CLASSSTRING) {
      std::fprintf(stderr, "volmora-x: %s is not registered here (volmora-x --register)\n", kProgId);
    } else {
      std::fprintf(stderr, "volmora-x: %s\n", e.what());
    }
    return 1;
  }
  vxclient::ScriptHost host(object, stdout, stderr);
  for (const auto& line : lines) {
    if (!host.RunLine(line)) return 1;
    std::fflush(stdout);
  }
  return 0;
}
