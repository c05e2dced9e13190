// volmora-users: the users of the installation that VOLMORA_HOME names, to a file and back.
//
//   volmora-users export FILE   writes the users of VolmoraCNF into FILE (mode 0600: it holds
//                               the password hashes); an existing FILE is replaced
//   volmora-users import FILE   replaces the users of VolmoraCNF by those of FILE, in one
//                               transaction: a file that does not read, or a database that
//                               refuses a row, leaves the users as they were
//
// The file is a profile document ("volmoraxml/profile/table[name=TB_User]/row") that only this
// program writes and reads; the configuration profile never holds the users. Hashes and sheet
// keys are copied as they are stored and never printed: the program says how many users it
// moved, and the job's protocol on failure.
// Exit status: 0 done, 1 failed (the reason on stderr), 2 wrong use, 78 no installation.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/memory/mem.h"
#include "platform/core/xmljob/xml_job.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"

using namespace vcommon;

namespace {

constexpr const char* kUsage =
    "usage: volmora-users export FILE\n"
    "       volmora-users import FILE\n";

int Progress(const char* text) {
  if (text != nullptr && std::strncmp(text, "STATE=", 6) != 0 && std::strcmp(text, "\n") != 0) {
    std::fprintf(stderr, "volmora-users: %s\n", text);
  }
  return 0;
}

int Export(const std::string& file) {
  mem out;
  MemInit(&out);
  int code;
  {
    vcore::xmljob::Job job(kXmlExportConfig, nullptr, &out, Progress, nullptr, nullptr, nullptr);
    code = vcore::xmljob::ExportUsers(job);
  }
  if (code != vcore::xmljob::kDone) {
    MemFree(&out);
    std::fprintf(stderr, "volmora-users: the users were not exported (code %d)\n", code);
    return 1;
  }
  int e = vos::ReplaceFile(file, std::string_view(MemPtr(&out), MemLen(&out)), 0600);
  MemFree(&out);
  if (e != 0) {
    std::fprintf(stderr, "volmora-users: %s: %s\n", file.c_str(), std::strerror(e));
    return 1;
  }
  std::printf("volmora-users: the users were written to %s\n", file.c_str());
  return 0;
}

int Import(const std::string& file) {
  int code;
  {
    vcore::xmljob::Job job(kXmlReplaceConfig, file.c_str(), nullptr, Progress, nullptr, nullptr, nullptr);
    code = vcore::xmljob::ReplaceUsers(job);
  }
  if (code != vcore::xmljob::kDone) {
    std::fprintf(stderr, "volmora-users: the users were not imported (code %d); they are as they were\n", code);
    return 1;
  }
  std::printf("volmora-users: the users of %s were imported\n", file.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string missing = vos::InstallationMissing();
  if (!missing.empty()) {
    std::fprintf(stderr, "volmora-users: %s\n", missing.c_str());
    return vos::kExitNoInstallation;
  }
  std::string verb = argv[1];
  if (verb == "export") return Export(argv[2]);
  if (verb == "import") return Import(argv[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
