// The persistent file of the status store, "<home>/Settings/status.txt": every value node that is
// not runtime state, one a line in tree order, so that values survive restarts of the programs
// and of the machine. Written whole to a temporary file and renamed into place; read when a
// mapping is built.
//
// Format (UTF-8): ";" comment lines, then "path<TAB>type<TAB>code<TAB>value" with the type "none",
// "text", "int" or "time", the last MyRegCntrl code other than a state code, and the value;
// names and texts escape '\' '\t' '\n' '\r' as \\ \t \n \r.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/thread_log.h"
#include "platform/core/status/status_tree.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"
#include "platform/os/text_escape.h"

using namespace vcommon;

namespace vcore::status {
namespace {

constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxLineBytes = 64u << 10;
constexpr const char* kTypeNames[] = {"none", "text", "time", "int"};

bool ParseNumber(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// One line into the tree; an error text when it cannot be taken.
const char* TakeLine(Shared* s, std::string_view line) {
  std::string_view field[4];
  for (int i = 0; i < 3; ++i) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return "fewer than four fields";
    field[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  field[3] = line;
  std::string path, value, code = std::string(field[2]);
  if (!vos::UnescapeText(field[0], &path) || !vos::UnescapeText(field[3], &value)) return "bad escape";
  int type = -1;
  for (int t = 0; t < 4; ++t) {
    if (field[1] == kTypeNames[t]) type = t;
  }
  if (type < 0) return "unknown type";
  long long mark = 0, number = 0;
  if (!ParseNumber(code, 0, UINT32_MAX, &mark)) return "bad code";
  if (type == kInt && !ParseNumber(value, INT32_MIN, INT32_MAX, &number)) return "bad integer";
  if (type == kTime && !ParseNumber(value, 0, UINT32_MAX, &number)) return "bad time mark";
  if (path.empty()) return "empty path";
  int32_t idx = Walk(s, 0, path, true);
  if (idx == kFull) return "no room for the node";
  if (idx < 0) return "bad path";
  if (type != kNone)
    SetValue(s, idx, static_cast<uint8_t>(type), static_cast<int32_t>(number), value);
  s->nodes[idx].mark = static_cast<uint32_t>(mark);
  return nullptr;
}

// Keeps a copy of a file that could not be read whole, so a later save loses nothing of it.
void KeepDamaged(const std::string& file, const std::string& text) {
  std::string copy = file + ".damaged";
  int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return;
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

void Complain(const std::string& file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Complain(const std::string& file, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char line[1024];
  std::snprintf(line, sizeof line, "@2status store %s: %s", file.c_str(), text);
  Log(2, line);
}

// The persistent nodes in tree order, as the lines of the file.
std::string Format(const TreeCopy& copy) {
  std::string out = "; Volmora status store: path<TAB>type<TAB>code<TAB>value\n";
  std::vector<int32_t> pending, children;
  auto push_children = [&](int32_t parent) {
    children.clear();
    for (int32_t c = copy.items[parent].first; c >= 0; c = copy.items[c].next)
      children.push_back(c);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  };
  push_children(0);
  while (!pending.empty()) {
    int32_t idx = pending.back();
    pending.pop_back();
    const TreeCopy::Item& n = copy.items[idx];
    if (n.runtime) continue;
    out += vcore::StatusEscape(copy.PathOf(idx));
    char head[48];
    std::snprintf(head, sizeof head, "\t%s\t0x%" PRIX32 "\t", kTypeNames[n.type & 3], n.mark);
    out += head;
    if (n.type == kText) out += vcore::StatusEscape(copy.Text(n));
    if (n.type == kInt) out += std::to_string(n.number);
    if (n.type == kTime) out += std::to_string(static_cast<uint32_t>(n.number));
    out += '\n';
    push_children(idx);
  }
  return out;
}

}  // namespace

void LoadFile(Shared* s, const std::string& file) {
  std::string text;
  int err = vos::ReadWholeFile(file, kMaxFileBytes, &text);
  if (err == EFBIG) {
    Complain(file, "larger than %zu bytes, not read (kept as .damaged)", kMaxFileBytes);
    std::string copy = file + ".damaged";
    ::rename(file.c_str(), copy.c_str());
    return;
  }
  if (err != 0) return;  // a new installation: nothing stored yet
  int bad = 0, number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    const char* error = line.size() > kMaxLineBytes ? "line too long" : TakeLine(s, line);
    if (error != nullptr) {
      if (bad++ < 10) Complain(file, "line %d ignored: %s", number, error);
    }
  }
  if (bad > 0) KeepDamaged(file, text);
  s->saved_gen = s->change_gen;
}

int SaveFile(Shared* s, const std::string& home) {
  std::string folder = home + "/Settings";
  std::string file = folder + "/status.txt";
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0) return 0;  // the installation is gone
  if (vos::MakeFolders(folder) != 0) return kUnavailable;
  int lockfd = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (lockfd < 0) return kUnavailable;
  while (::flock(lockfd, LOCK_EX) != 0 && errno == EINTR) {
  }
  uint64_t gen;
  bool changed;
  TreeCopy copy;
  {
    Locked lock(s);
    gen = s->change_gen;
    changed = gen != s->saved_gen;
    if (changed) CopyTree(s, &copy);
  }
  std::string text = changed ? Format(copy) : std::string();
  int result = 0;
  if (!text.empty()) {
    if (int err = vos::ReplaceFile(file, text, 0660); err == 0) {
      Locked lock(s);
      if (gen > s->saved_gen) s->saved_gen = gen;
      result = 1;
    } else {
      DebugMsg("status store: cannot write %s (errno %d)", file.c_str(), err);
      result = kUnavailable;
    }
  }
  ::flock(lockfd, LOCK_UN);
  ::close(lockfd);
  return result;
}

}  // namespace vcore::status

std::string vcore::StatusEscape(std::string_view text) { return vos::EscapeText(text); }
