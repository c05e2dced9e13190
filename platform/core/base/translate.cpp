// Translation of user-interface texts through an optional table in the data folder.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "common/base/files.h"
#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/text_escape.h"

using namespace vcommon;

namespace {

constexpr int kMaxLine = 8192;
constexpr int kMaxEntries = 100000;

// An entry with a bad escape is taken as it stands.
std::string Unescape(const std::string& s) {
  std::string out;
  return vos::UnescapeText(s, &out) ? out : s;
}

// The table: loaded on first use and kept for the life of the process, so that the texts that
// ML hands out stay valid.
const std::unordered_map<std::string, std::string>& Table() {
  static std::unordered_map<std::string, std::string> table;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string file = vcore::DataPath() + "/Settings/translation.txt";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string line(kMaxLine, '\0');
    int n;
    bool rest_of_long_line = false;
    while ((n = ReadStr(fd, line.data(), kMaxLine)) >= 0 &&
           table.size() < static_cast<size_t>(kMaxEntries)) {
      bool skip = rest_of_long_line;
      rest_of_long_line = n == kMaxLine - 1;  // the line goes on in the next read
      if (rest_of_long_line && !skip) DebugMsg("ML(): a line of %s is too long, skipped", file.c_str());
      if (skip || rest_of_long_line) continue;
      std::string text(line.data(), static_cast<size_t>(n));
      size_t tab = text.find('\t');
      if (n == 0 || text[0] == ';' || tab == std::string::npos) continue;
      table.emplace(Unescape(text.substr(0, tab)), Unescape(text.substr(tab + 1)));
    }
    ::close(fd);
    DebugMsg("ML(): %zu translations from %s", table.size(), file.c_str());
  });
  return table;
}

}  // namespace

const char* ML(const char* text) {
  if (text == nullptr) return nullptr;
  const auto& table = Table();
  auto it = table.find(text);
  return it == table.end() ? text : it->second.c_str();
}

std::string FillText(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char f = format[i + 1];
      if (f == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (f == 's' || f == 'd' || f == 'u') {
        if (next != values.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
