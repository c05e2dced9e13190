// Log files for the control console: the listing and the tail of a file.
#include "host/console/console_logs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace vhost {

// Lists a folder's log files, extracts the end of one and rewrites a line for display. LastLines
// reads the whole file forward, because its line numbers count from the start, but holds only a
// sliding window of the newest lines. The functions share no state, so a caller applies
// ShownLogLine to each returned text itself.
std::vector<std::string> ListLogFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    if (fnmatch("*.log*", e->d_name, FNM_CASEFOLD) != 0) continue;
    struct stat st {};
    std::string path = folder + "/" + e->d_name;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return names;
}

bool LastLines(const std::string& path, size_t count, size_t width,
               std::vector<std::pair<long, std::string>>* lines) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::deque<std::pair<long, std::string>> ring;
  std::string current;
  long number = 0;
  bool open_line = false;  // bytes of a line whose line feed has not come yet
  auto finish = [&] {
    ++number;
    while (!current.empty() && current.back() == '\r') current.pop_back();
    if (current.size() > width) current.resize(width);
    ring.emplace_back(number, std::move(current));
    if (ring.size() > count) ring.pop_front();
    current.clear();
    open_line = false;
  };
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      // Keep at most a little beyond the width: the rest of a long line is not shown.
      size_t room = current.size() < width + 1 ? width + 1 - current.size() : 0;
      // A line can span several reads, so the room depends on what earlier buffers left in
      // current. At width 127 at most 128 characters are kept, and finish cuts them to 127.
      current.append(p, std::min(room, static_cast<size_t>(stop - p)));
      open_line = true;
      if (lf == nullptr) break;
      finish();
      p = lf + 1;
    }
  }
  // read returns 0 at the end of the file and a negative value on an error, which leaves *lines
  // untouched.
  bool ok = n == 0;
  ::close(fd);
  if (!ok) return false;
  // After a final line feed open_line is false, so no extra empty line is counted.
  if (open_line) finish();
  lines->assign(count > ring.size() ? count - ring.size() : 0, {0, std::string()});
  lines->insert(lines->end(), ring.begin(), ring.end());
  return true;
}

std::string ShownLogLine(std::string_view line) {
  // "YYYY-MM-DD HH:MM:SS [" is 21 characters.
  static constexpr char kStamp[] = "dddd-dd-dd dd:dd:dd [";
  constexpr size_t kStampLength = sizeof kStamp - 1;
  if (line.size() <= kStampLength) return std::string(line);
  for (size_t i = 0; i < kStampLength; ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (kStamp[i] == 'd' ? !digit : line[i] != kStamp[i]) return std::string(line);
  }
  size_t end = kStampLength;
  while (end < line.size() && end < kStampLength + 3 && line[end] >= '0' && line[end] <= '9') ++end;
  // One to three digits and the bracket must follow: [7] becomes [info 7], while [1234] and
  // [error] stay.
  if (end == kStampLength || end >= line.size() || line[end] != ']') return std::string(line);
  return std::string(line.substr(0, kStampLength)) + "info " + std::string(line.substr(kStampLength));
}

}  // namespace vhost
