// The web root's files: confined lookup, content types, the Temp folder's cleanup.
#include "web/server/web_root.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace webserver {

std::string FindNoCase(const std::string& folder, const std::string& name) {
  struct stat st;
  if (::lstat((folder + "/" + name).c_str(), &st) == 0) return name;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string ConfinedFile(const std::string& root, const std::string& page_name) {
  if (page_name.empty() || page_name[0] == '/') return {};
  for (unsigned char c : page_name) {
    if (c < 0x20 || c == 0x7F || c == ':' || c == '\\') return {};
  }
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= page_name.size()) {
    size_t end = page_name.find('/', start);
    if (end == std::string::npos) end = page_name.size();
    std::string element = page_name.substr(start, end - start);
    if (element == "..") return {};
    if (!element.empty() && element != ".") elements.push_back(element);
    start = end + 1;
  }
  if (elements.empty()) return {};
  std::string path = root;
  struct stat st;
  for (size_t i = 0; i < elements.size(); ++i) {
    // The exact name of the last element is the usual case: one stat answers it.
    if (i + 1 == elements.size() && ::stat((path + "/" + elements[i]).c_str(), &st) == 0) {
      return S_ISREG(st.st_mode) ? path + "/" + elements[i] : std::string();
    }
    std::string found = FindNoCase(path, elements[i]);
    if (found.empty()) return {};
    path += "/" + found;
  }
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

const char* ContentTypeOf(const char* upper_name) {
  static constexpr struct {
    const char* ext;
    const char* type;
  } kTypes[] = {{".XLS", "application/vnd.ms-excel"}, {".XML", "text/xml"},
                {".CSS", "text/css"},                 {".ZIP", "application/zip"},
                {".OCX", "application/octet-stream"}, {".RAR", "application/octet-stream"},
                {".GIF", "image/gif"}};
  for (const auto& t : kTypes) {
    if (std::strstr(upper_name, t.ext) != nullptr) return t.type;
  }
  return nullptr;
}

int DeleteFiles(const char* folder, uint32_t age, time_t now) {
  if (now == 0) now = ::time(nullptr);
  const time_t limit = now - static_cast<time_t>(age);  // both sides in UTC seconds
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  int count = 0;
  for (const std::string& name : names) {
    std::string path = std::string(folder) + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (st.st_mtime > limit) continue;
    if (S_ISDIR(st.st_mode)) {
      count += DeleteFiles(path.c_str(), age, now);
      if (::rmdir(path.c_str()) == 0) ++count;
    } else if (::unlink(path.c_str()) == 0) {
      ++count;
    }
  }
  return count;
}

}  // namespace webserver
