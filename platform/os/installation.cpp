// Installation folder lookup and folder creation.
#include "platform/os/installation.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace vos {

std::string VolmoraHome() {
  const char* env = std::getenv("VOLMORA_HOME");
  // An empty variable counts as unset. Trailing slashes go, so "/srv/v//" becomes "/srv/v".
  std::string home = (env != nullptr && *env != '\0') ? env : kDefaultHome;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string HomePath(std::string_view relative) {
  std::string path = VolmoraHome();
  path += '/';
  path += relative;
  return path;
}

std::string InstallationMissing() {
  const std::string home = VolmoraHome();
  const std::string settings = HomePath(kInstallationSettings);
  struct stat st {};
  std::string what;
  // stat follows symbolic links, so a link to a folder is accepted as the installation folder, and
  // a link to a regular file as its settings.
  if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    what = "no such folder";
  } else if (::stat(settings.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    what = std::string("the folder has no ") + kInstallationSettings;
  } else {
    return "";
  }
  const char* env = std::getenv("VOLMORA_HOME");
  return "No installation in " + home +
         (env != nullptr && *env != '\0' ? " (the folder that VOLMORA_HOME names)"
                                          : " (VOLMORA_HOME is not set; this is the default)") +
         ": " + what + "; set VOLMORA_HOME to the installation folder, or create one with "
         "create-installation.sh";
}

std::string RunFolder() { return HomePath("run"); }

int MakeFolders(const std::string& path) {
  // Starting at 1 skips the leading '/' of an absolute path: "/a/b" creates "/a", then "/a/b", the
  // last level being reached at pos == size().
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string level = path.substr(0, pos);
    if (::mkdir(level.c_str(), 0775) != 0 && errno != EEXIST) return errno;
  }
  // EEXIST also comes back when a plain file has the name, so the last level is checked to be a
  // folder. An empty path skips the loop and fails here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace vos
