// Installations as an operator meets them: only create-installation.sh creates one, and it
// completes a half-made one; every other program names the missing installation (no folder, or a
// folder without its key store) and ends. Every program answers --help and refuses an argument it
// does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/readme.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

const std::string kCreate = std::string(VOLMORA_SCRIPTS) + "/create-installation.sh";
const std::string kRunHost = std::string(VOLMORA_SCRIPTS) + "/run-host.sh";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The programs as an operator calls them: every program of the README's table, by its name.
std::vector<std::string> Program(const std::string& name, std::vector<std::string> args = {}) {
  args.insert(args.begin(), name == "volmora-run-host" ? kRunHost : ProgramPath(name));
  return args;
}

// Every file and folder below `folder`, for "nothing was created".
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) all.push_back(e.path().string());
  std::sort(all.begin(), all.end());
  return all;
}

// The table below must hold every program the README lists.
void ExpectEveryReadmeProgram(const std::set<std::string>& covered) {
  std::vector<std::string> listed = ReadmePrograms(VOLMORA_README);
  ASSERT_GE(listed.size(), 20u) << "the README's table of programs";
  for (const std::string& program : listed) EXPECT_EQ(covered.count(program), 1u) << program << " has no row";
}

const EnvChanges kWindowless = {{"QT_QPA_PLATFORM", "offscreen"}, {"INVOCATION_ID", "test"}};

// The README's command lines name programs that the build makes, and run those of an
// installation (a line that sets VOLMORA_HOME) from the build that scripts/demo.sh makes.
TEST(Readme, CommandsNameBuiltProgramsAndTheDemosBuild) {
  const std::vector<std::string> listed = ReadmePrograms(VOLMORA_README);
  const std::set<std::string> programs(listed.begin(), listed.end());
  const std::regex named(R"((build(-release)?)/bin/([A-Za-z][A-Za-z0-9_-]*))");
  std::istringstream in(ReadFile(VOLMORA_README));
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    for (auto m = std::sregex_iterator(line.begin(), line.end(), named); m != std::sregex_iterator(); ++m) {
      EXPECT_EQ(programs.count((*m)[3]), 1u) << line;
      if (Contains(line, "VOLMORA_HOME=")) {
        EXPECT_EQ((*m)[1], "build-release") << line;
      }
      ++lines;
    }
  }
  EXPECT_GE(lines, 20u);
}

// Two folders that are no installation: one that is not there (a mistyped VOLMORA_HOME) and one
// that is, without the installation's key store (someone's own folder). Every program names the
// folder and what it lacks and ends with 78; neither folder nor its parent gets a file.
TEST(Installation, ProgramsRefuseAFolderThatIsNoInstallationAndCreateNothing) {
  std::string parent = MakeTempFolder("parent");
  WriteFile(parent + "/day1.txt", "a maket file that stays unread\n");
  WriteFile(parent + "/m1.xml", "<MeterData/>\n");
  const struct {
    std::string folder;
    std::string lacks;
  } homes[] = {
      {parent + "/missing", "no such folder"},
      {parent + "/own", "the folder has no Settings/registry.ini"},
  };
  WriteFile(parent + "/own/notes.txt", "not an installation\n");
  std::filesystem::create_directory(parent + "/own/Settings");
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"VolmoraHost", {"-i"}},
      {"VolmoraHost", {"-u"}},
      {"VolmoraHost", {}},
      {"volmora-run-host", {ProgramPath("VolmoraHost")}},
      {"volmora-status", {"list"}},
      {"volmora-status", {"set", "A%B", "1"}},
      {"volmora-demo", {}},
      {"volmora-users", {"add", "chief"}},
      {"volmora-users", {"export", parent + "/users.xml"}},
      {"Stavlin", {}},
      {"Tavrin", {}},
      {"Tavrin", {"RID=1", "HTML=1"}},
      {"Kalvor", {"RID=1", "XLS=" + parent + "/r.xls"}},
      {"VolmoraXML", {parent + "/job.xml"}},
      {"Quarvis", {"OID=1"}},
      {"Quendal", {"FROM=DAY3"}},
      {"Pravik", {"DEV=1", "AUTORUN=1"}},
      {"Tolmen", {}},
      {"Dravent", {}},
      {"Quillfen", {"ACTION=1", "OUTPUT=" + parent + "/cnf.xml"}},
      {"Tarnwick", {parent + "/*.txt", "IMPORT"}},
      {"Orrisdane", {parent + "/m1.xml", "IMPORT"}},
      {"Brannock", {}},
      {"VolmoraOPC", {}},
      {"VolmoraOPC", {"/r"}},
      {"volmora-opc", {"browse"}},
      {"volmora-rtd", {"--register"}},
      {"volmora-x", {"--register"}},
  };
  const std::vector<std::string> before = Tree(parent);
  std::set<std::string> covered;
  for (const auto& home : homes) {
    for (const Case& c : cases) {
      EnvChanges env = kWindowless;
      env["VOLMORA_HOME"] = home.folder;
      env["VOLMORA_UNIT_DIR"] = parent;
      RunResult r = RunProgram(Program(c.program, c.args), env);
      std::string what = c.program + (c.args.empty() ? "" : " " + c.args[0]) + " in " + home.folder;
      covered.insert(c.program);
      EXPECT_EQ(r.status, vos::kExitNoInstallation) << what << r.out << r.err;
      EXPECT_TRUE(Contains(r.err, "No installation in " + home.folder)) << what << r.err;
      EXPECT_TRUE(Contains(r.err, home.lacks)) << what << r.err;
      EXPECT_TRUE(Contains(r.err, "VOLMORA_HOME")) << what << r.err;
      EXPECT_TRUE(Contains(r.err, "create-installation.sh")) << what << r.err;
      EXPECT_EQ(Tree(parent), before) << what;
    }
    // The CGI mode of the report generator, as the web server starts it.
    EnvChanges cgi = kWindowless;
    cgi["VOLMORA_HOME"] = home.folder;
    cgi["QUERY_STRING"] = "RID=1";
    RunResult r = RunProgram(Program("Kalvor"), cgi);
    EXPECT_EQ(r.status, vos::kExitNoInstallation) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, home.lacks)) << r.err;
    EXPECT_EQ(Tree(parent), before);
  }
  ExpectEveryReadmeProgram(covered);

  // The version query needs no installation.
  RunResult v = RunProgram({ProgramPath("VolmoraHost"), "-v"},
                           {{"VOLMORA_HOME", homes[0].folder}, {"VOLMORA_UNIT_DIR", parent}});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(Tree(parent), before);
  RemoveTree(parent);
}

// --help says what the program is and how it is called, and needs no installation; an argument
// the program does not take is refused with the usage before the program does anything.
TEST(Installation, EveryProgramAnswersHelpAndRefusesAnUnknownArgument) {
  struct Case {
    std::string program;
    int unknown;          // the status for --bogus-option
    std::string usage;    // how its usage begins
  };
  const Case cases[] = {
      // Only the first argument counts; any other starts the service, which outside the
      // service manager is refused with the usage.
      {"VolmoraHost", 107, "usage: VolmoraHost"},
      {"volmora-run-host", 2, "usage: volmora-run-host"},
      {"volmora-status", 2, "usage: volmora-status"},
      {"volmora-users", 2, "usage: volmora-users"},
      {"volmora-demo", 2, "usage: volmora-demo"},
      {"Stavlin", 2, "usage: Stavlin"},
      {"Tavrin", 2, "usage: Tavrin"},
      {"Kalvor", 2, "usage: Kalvor"},
      {"VolmoraXML", 2, "usage: VolmoraXML"},
      {"Quarvis", 2, "usage: Quarvis"},
      {"Quendal", 2, "usage: Quendal"},
      {"Pravik", 2, "usage: Pravik"},
      {"Tolmen", 2, "usage: Tolmen"},
      {"Dravent", 2, "usage: Dravent"},
      {"Quillfen", 2, "usage: Quillfen"},
      {"Tarnwick", 2, "usage: Tarnwick"},
      {"Orrisdane", 2, "usage: Orrisdane"},
      {"Brannock", 2, "usage: Brannock"},
      {"VolmoraOPC", 2, "usage: VolmoraOPC"},
      {"volmora-opc", 2, "usage: volmora-opc"},
      {"volmora-rtd", 2, "usage: volmora-rtd"},
      {"volmora-x", 2, "usage: volmora-x"},
  };
  std::string parent = MakeTempFolder("parent");
  std::string missing = parent + "/missing";
  std::set<std::string> covered;
  for (const Case& c : cases) {
    covered.insert(c.program);
    EnvChanges env = kWindowless;
    env["VOLMORA_HOME"] = missing;
    RunResult help = RunProgram(Program(c.program, {"--help"}), env);
    EXPECT_EQ(help.status, 0) << c.program << help.out << help.err;
    EXPECT_TRUE(help.out.starts_with(c.program + ": ")) << c.program << ": " << help.out;  // what it is
    EXPECT_TRUE(Contains(help.out, c.usage)) << c.program << ": " << help.out;
    EXPECT_EQ(help.err, "") << c.program;
    EXPECT_FALSE(std::filesystem::exists(missing)) << c.program;
  }
  ExpectEveryReadmeProgram(covered);

  // Unknown arguments, in an installation (what the program would otherwise go on to do there):
  // refused before the program does anything there. (The host's refusal to start outside the
  // service manager is an event record of the installation.)
  TempHome home;
  for (const Case& c : cases) {
    EnvChanges env = kWindowless;
    env.erase("INVOCATION_ID");
    const std::vector<std::string> before = Tree(home.Path());
    RunResult r = RunProgram(Program(c.program, {"--bogus-option"}), env);
    EXPECT_EQ(r.status, c.unknown) << c.program << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, c.program == "VolmoraHost" ? "Ключи: -i" : c.usage)) << c.program << ": " << r.err;
    if (c.program != "VolmoraHost") {
      EXPECT_EQ(Tree(home.Path()), before) << c.program;
    }
  }
  RemoveTree(parent);
}

TEST(Installation, CreateInstallationCompletesAHalfMadeOne) {
  TempHome home(TempHome::kEmptyFolder);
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
  TempHome home(TempHome::kEmptyFolder);
  WriteFile(home.File("blocked"), "a file where the installation should go");
  RunResult r = RunProgram({"/bin/bash", kCreate, home.File("blocked")});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
