// The install step and the Debian package: what they put where, the unit they ship (checked by
// systemd-analyze), and the package installed into a throw-away root, whose service user and
// installation folder its script makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/readme.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kBuild = VOLMORA_BUILD_DIR;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The programs of the README's table of programs: a table the README cannot lose unnoticed.
std::vector<std::string> ReadmePrograms() {
  std::vector<std::string> programs = testing_support::ReadmePrograms(VOLMORA_README);
  EXPECT_GE(programs.size(), 20u) << "the README's table of programs";
  return programs;
}

// What the README says `systemd-analyze security` rates the installed unit: "rates it N.N".
std::string ReadmeExposure() {
  const std::string text = ReadFile(VOLMORA_README);
  const std::string marker = "`systemd-analyze security` rates it ";
  size_t at = text.find(marker);
  return at == std::string::npos ? "" : text.substr(at + marker.size(), 3);
}

double SecurityExposure(const std::string& unit) {
  RunResult r = RunProgram({"/usr/bin/systemd-analyze", "security", "--offline=yes", unit});
  size_t at = r.out.find("Overall exposure level for ");
  if (at == std::string::npos) {
    ADD_FAILURE() << r.out << r.err;
    return 10;
  }
  return std::stod(r.out.substr(r.out.find(": ", at) + 2));
}

TEST(Packaging, CmakeInstallPutsTheProgramsAndAUnitForTheInstalledPath) {
  std::string root = MakeTempFolder("prefix");
  std::string prefix = root + "/usr/local";
  RunResult r = RunProgram({VOLMORA_CMAKE, "--install", kBuild, "--prefix", prefix}, {}, 600s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* file : {"bin/VolmoraHost", "bin/volmora-status", "bin/volmora-demo", "bin/volmora-users",
                           "bin/Quillfen", "bin/Tarnwick", "bin/Orrisdane", "bin/Brannock", "bin/VolmoraXML",
                           "bin/Tolmen", "bin/Quendal", "bin/Pravik", "bin/Quarvis", "bin/Dravent",
                           "lib/libvolmora_comm.so", "share/polkit-1/rules.d/volmora.rules", "bin/volmora-rtd",
                           "bin/volmora-x", "lib/VolmoraRTD.so", "lib/VolmoraX.so", "bin/VolmoraOPC", "bin/volmora-opc",
                           "share/volmora/create-installation.sh", "share/volmora/webroot/tree/tree.js",
                           "share/volmora/webroot/tree/prototype.js", "share/volmora/webroot/tree/treedefault.css",
                           "lib/systemd/system/VolmoraHost.service"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;
  }
  std::string unit = prefix + "/lib/systemd/system/VolmoraHost.service";
  std::string text = ReadFile(unit);
  EXPECT_TRUE(Contains(text, "ExecStart=\"" + prefix + "/bin/VolmoraHost\"\n")) << text;
  EXPECT_TRUE(Contains(text, "Environment=\"VOLMORA_HOME=/var/lib/volmora\"\n"));
  EXPECT_TRUE(Contains(text, "User=volmora\nGroup=volmora\n"));
  EXPECT_TRUE(Contains(text, "WantedBy=multi-user.target"));
  double exposure = SecurityExposure(unit);
  std::printf("systemd-analyze security of the installed unit: %.1f\n", exposure);
  EXPECT_LT(exposure, 5.0);
  char rated[8];
  std::snprintf(rated, sizeof rated, "%.1f", exposure);
  EXPECT_EQ(ReadmeExposure(), rated) << "the README states another exposure than the unit's";
  // The printer devices of the printer service (parallel and USB printers) may be written.
  EXPECT_TRUE(Contains(text, "DeviceAllow=char-lp w\n")) << text;
  EXPECT_TRUE(Contains(text, "DeviceAllow=char-usb w\n")) << text;

  // Every program of the README is installed, and answers. (The install manifest in the build
  // folder is no witness here: the package's test writes it too, at the same time.)
  for (const std::string& program : ReadmePrograms()) {
    const std::string path = prefix + "/bin/" + program;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << program;
    RunResult help = RunProgram({path, "--help"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 120s);
    EXPECT_EQ(help.status, 0) << program << help.out << help.err;
    EXPECT_TRUE(help.out.starts_with(program + ": ")) << program << ": " << help.out;
  }
  // The foreground runner runs the installed host beside it, which ends at once without an
  // installation (and is not started again).
  RunResult run = RunProgram({prefix + "/bin/volmora-run-host"}, {{"VOLMORA_HOME", root + "/none"}}, 120s);
  EXPECT_EQ(run.status, 78) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "VolmoraHost: No installation in " + root + "/none")) << run.err;
  // The installed program finds its library and answers.
  RunResult v = RunProgram({prefix + "/bin/VolmoraHost", "-v"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_TRUE(Contains(v.out, "VolmoraHost Version 1.0")) << v.out;
  // The windowed programs find every library they need.
  for (const char* program : {"Tolmen", "Quarvis"}) {
    RunResult libs = RunProgram({"/usr/bin/ldd", prefix + "/bin/" + program}, {}, 120s);
    EXPECT_EQ(libs.status, 0) << libs.err;
    EXPECT_TRUE(Contains(libs.out, "libQt6Widgets.so.6 => /")) << libs.out;
    EXPECT_FALSE(Contains(libs.out, "not found")) << libs.out;
  }
  // The data servers' clients find their libraries beside them; the OPC server registers its path.
  {
    TempHome home;
    for (const char* client : {"volmora-rtd", "volmora-x"}) {
      RunResult reg = RunProgram({prefix + "/bin/" + client, "--register"});
      EXPECT_EQ(reg.status, 0) << client << reg.out << reg.err;
    }
    EXPECT_TRUE(Contains(ReadFile(home.File("Settings/registry.ini")), prefix + "/lib/VolmoraX.so"));
    RunResult opc = RunProgram({prefix + "/bin/VolmoraOPC", "/r"});
    EXPECT_EQ(opc.status, 0) << opc.out << opc.err;
    EXPECT_TRUE(Contains(ReadFile(home.File("Settings/registry.ini")), prefix + "/bin/VolmoraOPC"));
  }
  RemoveTree(root);
}

// An empty root that dpkg can install into: its database and the account files.
void MakeRoot(const std::string& root) {
  for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                          "etc", "var/lib"}) {
    std::filesystem::create_directories(root + "/" + dir);
  }
  WriteFile(root + "/var/lib/dpkg/status", "");
  WriteFile(root + "/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  WriteFile(root + "/etc/group", "root:x:0:\ndialout:x:20:\n");
  WriteFile(root + "/etc/shadow", "root:*:19000:0:99999:7:::\n");
  WriteFile(root + "/etc/gshadow", "root:*::\ndialout:*::\n");
  std::filesystem::permissions(root + "/etc/shadow", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
}

TEST(Packaging, TheDebianPackageInstallsTheServiceUserAndItsInstallation) {
  std::string out = MakeTempFolder("package");
  RunResult r = RunProgram({VOLMORA_CPACK, "--config", kBuild + "/CPackConfig.cmake", "-B", out}, {}, 900s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string deb;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    if (e.path().extension() == ".deb") deb = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << r.out;
  RunResult info = RunProgram({"/usr/bin/dpkg-deb", "--info", deb});
  // Its file list holds every program of the README.
  RunResult contents = RunProgram({"/usr/bin/dpkg-deb", "--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const std::string& program : ReadmePrograms()) {
    EXPECT_TRUE(Contains(contents.out, " ./usr/bin/" + program + "\n")) << program << " is not in the package";
  }
  EXPECT_TRUE(Contains(info.out, "Package: volmora")) << info.out;
  EXPECT_TRUE(Contains(info.out, "postinst")) << info.out;
  EXPECT_TRUE(Contains(info.out, "libqt6widgets6")) << info.out;  // the operator tools' windows
  EXPECT_TRUE(Contains(info.out, "libqt6charts6")) << info.out;

  std::string root = out + "/root";
  MakeRoot(root);
  r = RunProgram({"/usr/bin/dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends",
                  "--force-not-root", "--install", deb},
                 {}, 300s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A new installation has no user: the installer says how to give it its administrator.
  EXPECT_TRUE(Contains(r.out, "create-installation.sh --admin NAME /var/lib/volmora")) << r.out;
  for (const char* file : {"usr/bin/VolmoraHost", "usr/bin/volmora-status", "usr/bin/VolmoraXML", "usr/bin/Tolmen",
                           "usr/bin/Quendal", "usr/bin/Pravik", "usr/bin/Quarvis", "usr/bin/Dravent", "usr/lib/libvolmora_comm.so",
                           "usr/bin/volmora-rtd", "usr/lib/VolmoraRTD.so", "usr/bin/volmora-x", "usr/lib/VolmoraX.so",
                           "usr/bin/VolmoraOPC", "usr/bin/volmora-opc",
                           "usr/share/volmora/create-installation.sh"}) {
    EXPECT_TRUE(std::filesystem::exists(root + "/" + file)) << file;
  }
  std::string unit = ReadFile(root + "/usr/lib/systemd/system/VolmoraHost.service");
  EXPECT_TRUE(Contains(unit, "ExecStart=\"/usr/bin/VolmoraHost\"\n")) << unit;
  EXPECT_TRUE(Contains(unit, "User=volmora\n")) << unit;

  // The service user: a system account with its own group, in dialout, without a login.
  std::string passwd = ReadFile(root + "/etc/passwd");
  size_t at = passwd.find("\nvolmora:x:");
  ASSERT_NE(at, std::string::npos) << passwd;
  std::string line = passwd.substr(at + 1, passwd.find('\n', at + 1) - at - 1);
  int uid = std::stoi(line.substr(std::string("volmora:x:").size()));
  EXPECT_LT(uid, 1000) << line;
  EXPECT_TRUE(line.ends_with(":/var/lib/volmora:/usr/sbin/nologin")) << line;
  EXPECT_TRUE(Contains(ReadFile(root + "/etc/group"), "\nvolmora:x:")) << ReadFile(root + "/etc/group");
  EXPECT_TRUE(Contains(ReadFile(root + "/etc/group"), "dialout:x:20:volmora"));

  // Its installation, owned by it and closed to others.
  struct stat st {};
  ASSERT_EQ(::stat((root + "/var/lib/volmora").c_str(), &st), 0);
  EXPECT_EQ(static_cast<int>(st.st_uid), uid);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_TRUE(Contains(ReadFile(root + "/var/lib/volmora/Settings/registry.ini"), "Start=dword:0"));
  EXPECT_TRUE(Contains(ReadFile(root + "/var/lib/volmora/WebRoot/tree/tree.js"), "PelvoTree"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/var/lib/volmora/Logs"));

  // Installed again (an upgrade), the user and the installation are kept.
  r = RunProgram({"/usr/bin/dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends",
                  "--force-not-root", "--install", deb},
                 {}, 300s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "--admin")) << r.out;
  EXPECT_EQ(ReadFile(root + "/etc/passwd"), passwd);
  RemoveTree(out);
}

}  // namespace
