// Line reader, folder path creation and mask deletion.
#include "common/base/files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/base/thread_log.h"

namespace vcommon {

int ReadStr(int fd, char* buffer, int size) {
  if (size <= 0) return -1;
  int len = 0;
  bool got = false;
  // A line longer than size - 1 comes back in pieces: with size 4, "abcdef" and LF give "abc",
  // "def" and then an empty line.
  while (len < size - 1) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got = true;
    if (c == '\r' || c == '\n') break;
    buffer[len++] = c;
  }
  buffer[len] = '\0';
  // `got` separates an empty line (0) from the end of the file (-1), since `len` is 0 in both
  // cases.
  return (got || size == 1) ? len : -1;
}

int CreatePath(char* path) {
  for (char* p = path; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
  char* first = std::strchr(path, '/');
  if (first == nullptr) return 0;
  size_t len = std::strlen(path);
  // The part before the first '/' is created unless it is empty (a rooted path) or a drive.
  size_t start = (first == path || first[-1] == ':') ? static_cast<size_t>(first - path) + 1 : 1;
  // `i` reaches `len` so that the end of the string closes the last level: "a/b" makes "a" at i =
  // 1 and "a/b" at i = 3. Parents come first because mkdir makes one level only.
  for (size_t i = start; i <= len; ++i) {
    if (i < len && path[i] != '/') continue;
    std::string level(path, i);
    // A doubled or trailing '/' gives a prefix whose level was already handled.
    if (level.empty() || level.back() == '/') continue;
    if (::mkdir(level.c_str(), 0775) != 0 && errno != EEXIST) {
      DebugMsg("CreatePath(): _mkdir(%s) errno=(%d)", level.c_str(), errno);
      return -1;
    }
  }
  return 0;
}

int RemoveByMask(const char* mask) {
  std::string m(mask);
  for (char& c : m) {
    if (c == '\\') c = '/';
  }
  size_t slash = m.rfind('/');
  std::string folder = slash == std::string::npos ? "." : m.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? m : m.substr(slash + 1);
  std::string dir_prefix = slash == std::string::npos ? "" : folder;
  // A trailing ".*" also matches a name without an extension.
  std::string bare;
  // "log.*" leaves "log" in `bare`. It is tried only on names without a dot; otherwise "*1.*"
  // would also take "x.b1".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    bare = pattern.substr(0, pattern.size() - 2);
  }
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as no match.
  if (dir == nullptr) return 0;
  int deleted = 0;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool match = ::fnmatch(pattern.c_str(), e->d_name, FNM_CASEFOLD) == 0 ||
                 (!bare.empty() && std::strchr(e->d_name, '.') == nullptr &&
                  ::fnmatch(bare.c_str(), e->d_name, FNM_CASEFOLD) == 0);
    if (!match) continue;
    std::string file = dir_prefix + e->d_name;
    // unlink refuses a folder, which therefore stays and is not counted; a failure does not stop
    // the loop.
    if (::unlink(file.c_str()) == 0) ++deleted;
  }
  ::closedir(dir);
  return deleted;
}

}  // namespace vcommon
