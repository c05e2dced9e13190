// volmora-status: the operator's view of the core's status store (what the registry editor was
// for): lists the tree, reads a value and sets one, in the installation of VOLMORA_HOME.
//
//   volmora-status list [PATH]                        the tree below PATH (the whole tree)
//   volmora-status get PATH                           the value alone
//   volmora-status set [--text|--int|--time] [--create] PATH VALUE
//   volmora-status --help
//
// "list" writes one line per node: path, type (none, text, time, int), value, and when present
// "state=0x..." (a running service's state), "mark=0x..." and "runtime" (live state of a
// program, not kept across restarts), separated by tabs; tabs, line breaks and back-slashes in
// texts are written as \t, \n, \r and \\. "set" keeps the value's type unless one is given; a new
// value is an integer when it reads as one, else a text. A value set here is saved at once. A
// new node is made only under an existing one (and said so), or anywhere with --create: a
// mistyped path does not become a kept node unnoticed. Times are written and read as local dates
// "YYYY-MM-DD HH:MM:SS"; a time may also be given as seconds since 1970.
// Exit status: 0 done, 1 no such value or a value that does not fit its type, 2 wrong use, 78
// no installation.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "appbase/program_start/program_start.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"

namespace {

const char* const kTypes[] = {"none", "text", "time", "int"};

constexpr const char* kUsage =
    "usage: volmora-status list [PATH]\n"
    "       volmora-status get PATH\n"
    "       volmora-status set [--text|--int|--time] [--create] PATH VALUE\n"
    "Times are local dates \"YYYY-MM-DD HH:MM:SS\" (or seconds since 1970 when set).\n"
    "A new node is made under an existing one; --create makes the missing ones above it too.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

std::string TimeText(uint32_t t) {
  char text[vcommon::kFormatTimeSize];
  vcommon::FormatTime(text, "%Y-%m-%d %H:%M:%S", static_cast<time_t>(t));
  return text;
}

// A time given as a local date "YYYY-MM-DD HH:MM[:SS]" (or with a 'T'); false when it is none.
bool DateTime(const char* text, int32_t* out) {
  struct tm tm {};
  const char* end = nullptr;
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M"}) {
    tm = {};
    end = strptime(text, format, &tm);
    if (end != nullptr && *end == '\0') break;
    end = nullptr;
  }
  if (end == nullptr) return false;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t < 0 || t > static_cast<time_t>(UINT32_MAX)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(t));
  return true;
}

// The path of the node above (empty at the top).
std::string Parent(const std::string& path) {
  size_t at = path.rfind('%');
  return at == std::string::npos ? "" : path.substr(0, at);
}

bool NodeExists(const std::string& path) { return !vcore::StatusList(path.c_str()).empty(); }

std::string ValueText(const vcore::StatusValue& v) {
  switch (v.type) {
    case 1: return v.text;
    case 2: return TimeText(static_cast<uint32_t>(v.number));
    case 3: return std::to_string(v.number);
    default: return "";
  }
}

int List(const char* path) {
  auto entries = vcore::StatusList(path);
  if (entries.empty() && path != nullptr && *path != '\0') {
    std::fprintf(stderr, "volmora-status: no node %s\n", path);
    return 1;
  }
  for (const auto& e : entries) {
    std::string line =
        e.path + "\t" + kTypes[e.value.type & 3] + "\t" + vcore::StatusEscape(ValueText(e.value));
    char code[32];
    if (e.state != 0) {
      std::snprintf(code, sizeof code, "\tstate=0x%" PRIX32, e.state);
      line += code;
    }
    if (e.mark != 0) {
      std::snprintf(code, sizeof code, "\tmark=0x%" PRIX32, e.mark);
      line += code;
    }
    if (e.runtime) line += "\truntime";
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int Get(const char* path) {
  vcore::StatusValue v;
  if (vcore::StatusRead(0, path, &v) != 1) {
    std::fprintf(stderr, "volmora-status: no value %s\n", path);
    return 1;
  }
  std::printf("%s\n", ValueText(v).c_str());
  return 0;
}

bool Number(const char* text, long long lo, long long hi, int32_t* out) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 0);
  if (*text == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

int Set(int type, bool create, const char* path, const char* value) {
  std::string text(path);
  bool well_formed = !text.empty() && text.front() != '%' && text.back() != '%' &&
                     text.find("%%") == std::string::npos;  // else the store says what is wrong
  if (well_formed && !NodeExists(path)) {
    std::string parent = Parent(path);
    if (!create && !parent.empty() && !NodeExists(parent)) {
      std::fprintf(stderr, "volmora-status: no node %s; --create makes it and %s\n",
                   parent.c_str(), path);
      return 1;
    }
    std::fprintf(stderr, "volmora-status: new node %s\n", path);
  }
  vcore::StatusValue old;
  if (type == 0) {
    int32_t ignored;
    if (vcore::StatusRead(0, path, &old) == 1) {
      type = old.type;
    } else {
      type = Number(value, INT32_MIN, INT32_MAX, &ignored) ? 3 : 1;
    }
  }
  vcore::StatusValue v;
  v.type = type;
  if (type == 1) {
    v.text = value;
  } else if (!Number(value, type == 3 ? INT32_MIN : 0, type == 3 ? INT32_MAX : UINT32_MAX,
                     &v.number) &&
             (type != 2 || !DateTime(value, &v.number))) {
    std::fprintf(stderr, "volmora-status: '%s' is not %s\n", value,
                 type == 3 ? "a 32-bit integer"
                           : "a time (YYYY-MM-DD HH:MM:SS, or seconds 0..4294967295)");
    return 1;
  }
  int32_t node = vcore::StatusPut(0, path, v);
  if (node < 0) {
    std::fprintf(stderr, "volmora-status: cannot set %s (%d)\n", path, node);
    return node == -1 ? 2 : 1;
  }
  if (vcore::StatusSave() < 0) {
    std::fprintf(stderr, "volmora-status: the value is set but could not be saved\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const vapp::ProgramUse use{"volmora-status",
                             "the operator's view of the core's status store: lists the tree, reads a value, sets one.",
                             kUsage};
  if (argc >= 2 && std::strcmp(argv[1], "-h") == 0) {
    std::fputs(vapp::HelpText(use).c_str(), stdout);
    return 0;
  }
  if (argc < 2) return Usage();
  if (int end = vapp::StartProgram(use, argc, argv); end != vapp::kGoOn) return end;
  std::string verb = argv[1];
  if (verb == "list" && argc <= 3) return List(argc == 3 ? argv[2] : nullptr);
  if (verb == "get" && argc == 3) return Get(argv[2]);
  if (verb == "set") {
    int type = 0;
    bool create = false;
    int i = 2;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
      std::string option = argv[i];
      if (option == "--create") {
        create = true;
        continue;
      }
      type = option == "--text" ? 1 : option == "--time" ? 2 : option == "--int" ? 3 : -1;
      if (type < 0) return Usage();
    }
    if (argc - i != 2) return Usage();
    return Set(type, create, argv[i], argv[i + 1]);
  }
  return Usage();
}
