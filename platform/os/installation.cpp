// Installation folder lookup and folder creation.
#include "platform/os/installation.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace vos {

std::string VolmoraHome() {
  const char* env = std::getenv("VOLMORA_HOME");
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

std::string RunFolder() { return HomePath("run"); }

int MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string level = path.substr(0, pos);
    if (::mkdir(level.c_str(), 0775) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace vos
