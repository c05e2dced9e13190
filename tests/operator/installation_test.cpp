// Installations as an operator meets them: only create-installation.sh creates one, and it
// completes a half-made one; every other program names the missing installation and ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

const std::string kCreate = std::string(VOLMORA_SCRIPTS) + "/create-installation.sh";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Installation, ProgramsRefuseAMissingInstallationAndCreateNothing) {
  std::string parent = MakeTempFolder("parent");
  std::string home = parent + "/missing";
  struct Case {
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {{ProgramPath("VolmoraHost"), "-i"}},
      {{ProgramPath("VolmoraHost"), "-u"}},
      {{ProgramPath("VolmoraHost")}},
      {{ProgramPath("volmora-status"), "list"}},
      {{ProgramPath("volmora-status"), "set", "A%B", "1"}},
      {{ProgramPath("volmora-demo")}},
  };
  for (const Case& c : cases) {
    RunResult r = RunProgram(c.argv, {{"VOLMORA_HOME", home},
                                      {"VOLMORA_UNIT_DIR", parent},
                                      {"INVOCATION_ID", "test"}});
    std::string what = c.argv[0] + (c.argv.size() > 1 ? " " + c.argv[1] : "");
    EXPECT_EQ(r.status, vos::kExitNoInstallation) << what << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "No installation in " + home)) << what << r.err;
    EXPECT_TRUE(Contains(r.err, "VOLMORA_HOME")) << what << r.err;
    EXPECT_TRUE(Contains(r.err, "create-installation.sh")) << what << r.err;
    EXPECT_FALSE(std::filesystem::exists(home)) << what;
    EXPECT_FALSE(std::filesystem::exists(parent + "/VolmoraHost.service")) << what;
  }
  // The version query needs no installation.
  RunResult v = RunProgram({ProgramPath("VolmoraHost"), "-v"},
                           {{"VOLMORA_HOME", home}, {"VOLMORA_UNIT_DIR", parent}});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_FALSE(std::filesystem::exists(home));
  RemoveTree(parent);
}

TEST(Installation, CreateInstallationCompletesAHalfMadeOne) {
  TempHome home;
  WriteFile(home.File("Settings/registry.ini"), "[SOFTWARE\\Volmora]\nKept=sz:yes\n");
  RunResult r = RunProgram({"/bin/bash", kCreate, home.Path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Completed the installation " + home.Path())) << r.out;
  for (const char* folder : {"Settings", "Logs", "Reports", "Patterns", "Temp", "WebRoot/Temp", "run"}) {
    EXPECT_TRUE(std::filesystem::is_directory(home.File(folder))) << folder;
  }
  EXPECT_EQ(ReadFile(home.File("Settings/registry.ini")), "[SOFTWARE\\Volmora]\nKept=sz:yes\n");
  // The web root gets its own files; one the operator changed stays as it is.
  for (const char* file : {"WebRoot/tree/prototype.js", "WebRoot/tree/tree.js", "WebRoot/tree/treedefault.css"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(home.File(file))) << file;
  }
  WriteFile(home.File("WebRoot/tree/treedefault.css"), "/* the site's own */");
  std::filesystem::remove(home.File("WebRoot/tree/tree.js"));
  r = RunProgram({"/bin/bash", kCreate, home.Path()});
  EXPECT_TRUE(Contains(r.out, "added WebRoot/tree/tree.js")) << r.out;
  EXPECT_EQ(ReadFile(home.File("WebRoot/tree/treedefault.css")), "/* the site's own */");

  // A complete installation is left as it is, without a word.
  r = RunProgram({"/bin/bash", kCreate, home.Path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // A new one gets its key store with the service parameters.
  std::string fresh = home.File("second");
  r = RunProgram({"/bin/bash", kCreate, fresh});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Created the installation " + fresh + "\n");
  EXPECT_TRUE(Contains(ReadFile(fresh + "/Settings/registry.ini"), "Start=dword:0"));
}

TEST(Installation, CreateInstallationFailsLoudly) {
  TempHome home;
  WriteFile(home.File("blocked"), "a file where the installation should go");
  RunResult r = RunProgram({"/bin/bash", kCreate, home.File("blocked")});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
