// The web root's files: confined lookup, content types, the Temp folder's cleanup.
#include "web/server/web_root.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/base/textcode.h"
#include "platform/os/ascii_text.h"

namespace webserver {

using vos::HexDigit;

std::string PercentDecode(std::string_view text, bool plus_is_blank, size_t limit, bool stop_at_nul) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < limit; ++i) {
    char c = text[i];
    // Both digits have to lie inside the text and be hexadecimal, otherwise the '%' is copied as
    // an ordinary byte: "%4" at the end stays "%4", and "%zz" stays "%zz".
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      c = static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      // Together with the loop's own step this passes all three characters, so a decoded '%' is
      // not decoded a second time: "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      c = ' ';
    }
    if (c == '\0' && stop_at_nul) break;
    out += c;
  }
  return out;
}

std::string CharsetOf(std::string_view page) {
  if (page.substr(0, 3) == "\xEF\xBB\xBF") return "utf-8";
  std::string head = vos::LowerAscii(page.substr(0, 2048));
  // A meta element that names no charset before its '>' is passed over and the search goes on at
  // the next one.
  for (size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
    size_t end = head.find('>', meta);
    size_t at = head.find("charset", meta);
    if (at == std::string::npos || (end != std::string::npos && at > end)) continue;
    at += 7;
    while (at < head.size() && (head[at] == ' ' || head[at] == '=' || head[at] == '"' || head[at] == '\'')) ++at;
    std::string name;
    while (at < head.size() && name.size() < 40 &&
           (std::isalnum(static_cast<unsigned char>(head[at])) || head[at] == '-' || head[at] == '_')) {
      name += head[at++];
    }
    if (!name.empty()) return name;
  }
  // The first byte beyond ASCII, looked for eight bytes at a time.
  size_t at = 0;
  // The mask tests the top bit of all eight bytes at once, whatever the machine's byte order;
  // memcpy is used because the page may start at any address. The loop after it finds the exact
  // byte, or goes through the last seven at most.
  for (uint64_t word; at + 8 <= page.size(); at += 8) {
    std::memcpy(&word, page.data() + at, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (at < page.size() && static_cast<unsigned char>(page[at]) < 0x80) ++at;
  // What lies before `at` is plain ASCII, so only the rest needs validating. A page wholly in
  // ASCII gets windows-1251, which reads those bytes alike.
  return at < page.size() && vcommon::IsValidUtf8(page.substr(at)) ? "utf-8" : "windows-1251";
}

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
  // The bound is inclusive so that the part after the last '/' is taken too. Empty and "."
  // elements fall away: "a//./b" gives a and b.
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
  // The names are gathered and the folder closed first: with deletions in between, readdir need
  // not list the rest reliably, and each level of the recursion would hold a descriptor.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    // This skips "." and ".." as well, without which the recursion would climb out of the folder.
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  int count = 0;
  for (const std::string& name : names) {
    std::string path = std::string(folder) + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    // With `age` 3600 and `now` 10000 the limit is 6400: an entry written at 6400 goes, one
    // written at 6401 stays. A folder is judged by its own time first, so one whose entries
    // changed lately is left whole.
    if (st.st_mtime > limit) continue;
    if (S_ISDIR(st.st_mode)) {
      count += DeleteFiles(path.c_str(), age, now);
      // rmdir fails on a folder that still holds something, which keeps one with newer or
      // dot-named entries.
      if (::rmdir(path.c_str()) == 0) ++count;
    } else if (::unlink(path.c_str()) == 0) {
      ++count;
    }
  }
  return count;
}

}  // namespace webserver
