// Key store file: parsing, caching and atomic rewrite under a lock file.
#include "platform/os/keystore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/ascii_text.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"
#include "platform/os/text_escape.h"

namespace vos {
namespace {

// Key names are written between the brackets without escaping, so a ']' or a line break in one
// would make a key line that ParseLine refuses or splits. Value names need no such test because
// Serialize escapes them.
bool ValidKey(std::string_view key) {
  return !key.empty() && key.find_first_of("]\r\n") == std::string_view::npos;
}

}  // namespace

// The whole store in memory. Sections and values stay in file order and are searched one after the
// other without regard to case, so a rewrite keeps the order and the spelling first used. Comment
// lines are not held here and therefore do not survive a rewrite.
struct KeyStore::Parsed {
  struct Entry { std::string name; RegValue value; };
  struct Section { std::string key; std::vector<Entry> values; };
  std::vector<Section> sections;

  Section* Find(std::string_view key) {
    for (auto& s : sections) if (EqualNoCase(s.key, key)) return &s;
    return nullptr;
  }
  // The reference points into the vector, so it holds only until another section is added or
  // removed.
  Section& FindOrAdd(std::string_view key) {
    if (Section* s = Find(key)) return *s;
    sections.push_back({std::string(key), {}});
    return sections.back();
  }
};

namespace {

// Writes the form that ParseLine reads; a new value type needs a branch in both.
std::string Serialize(const KeyStore::Parsed& p) {
  std::string out = "; Volmora key store. Written by the programs; edit only while they are stopped.\n";
  for (const auto& s : p.sections) {
    out += '[';
    out += s.key;
    out += "]\n";
    for (const auto& e : s.values) {
      EscapeText(e.name, &out, '=');
      switch (e.value.type) {
        case RegValue::kText:
          out += "=sz:";
          EscapeText(e.value.text, &out);
          break;
        case RegValue::kDword:
          out += "=dword:" + std::to_string(e.value.dword);
          break;
        case RegValue::kMultiText:
          out += "=multi_sz:";
          for (const auto& item : e.value.items) {
            EscapeText(item, &out);
            // A terminator follows each item, the last included, so that empty items survive:
            // {"a", ""} is written as a\0\0 and read back as two items.
            out += "\\0";
          }
          break;
      }
      out += '\n';
    }
  }
  return out;
}

bool ParseLine(std::string_view line, KeyStore::Parsed* p, std::string* why) {
  if (line.empty() || line[0] == ';') return true;
  if (line[0] == '[') {
    size_t end = line.find(']');
    // The first ']' must end the line and the name must not be empty, so "[a", "[a]b" and "[]" are
    // all refused.
    if (end == std::string_view::npos || end + 1 != line.size() || end == 1) {
      *why = "bad key line";
      return false;
    }
    p->FindOrAdd(line.substr(1, end - 1));
    return true;
  }
  if (p->sections.empty()) { *why = "value outside a key"; return false; }
  std::string name, raw;
  size_t pos = 0;
  // On success pos stands at the '=' that ends the name, which is why the rest starts at pos + 1.
  if (!UnescapeText(line, &pos, '=', &name)) { *why = "value line without '='"; return false; }
  std::string_view rest = line.substr(pos + 1);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) { *why = "value without a type"; return false; }
  std::string_view type = rest.substr(0, colon);
  size_t vpos = colon + 1;
  if (!UnescapeText(rest, &vpos, 0, &raw)) { *why = "bad escape"; return false; }
  RegValue v;
  if (type == "sz") {
    v = RegValue::Text(raw);
  } else if (type == "dword") {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(raw.c_str(), &end, 0);
    // Base 0 accepts decimal, "0x10" (16) and "010" (octal, 8). An empty text would otherwise pass
    // as 0, and errno, cleared before the call, reveals numbers too large even for strtoull.
    if (raw.empty() || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull) {
      *why = "bad dword";
      return false;
    }
    v = RegValue::Dword(static_cast<uint32_t>(n));
  } else if (type == "multi_sz") {
    v.type = RegValue::kMultiText;
    size_t start = 0;
    // The loop runs one step past the end to catch a last item without a terminator. At that step
    // an empty rest is not an item, so "a" followed by one NUL gives one item, and by two NULs
    // gives "a" and an empty one.
    for (size_t i = 0; i <= raw.size(); ++i) {
      if (i == raw.size() || raw[i] == '\0') {
        if (i > start || i < raw.size()) v.items.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
  } else {
    *why = "unknown type '" + std::string(type) + "'";
    return false;
  }
  auto& values = p->sections.back().values;
  for (auto& e : values) {
    // A repeated name replaces the earlier value but keeps its place and spelling.
    if (EqualNoCase(e.name, name)) { e.value = std::move(v); return true; }
  }
  values.push_back({std::move(name), std::move(v)});
  return true;
}

}  // namespace

// Reads and parses the file anew on each call, so a reader sees what other processes have written
// since. Lines are collected in a local Parsed that is moved to `out` only after the last one
// succeeds; a bad line therefore leaves `out` untouched and its number in error_.
bool KeyStore::Load(Parsed* out) {
  std::string text;
  switch (int err = ReadWholeFile(file_, kMaxFileBytes, &text)) {
    case 0: break;
    case ENOENT: *out = Parsed{}; return true;  // an empty store
    case EFBIG:
      error_ = file_ + ": larger than " + std::to_string(kMaxFileBytes) + " bytes, not read";
      return false;
    default: error_ = file_ + ": " + std::strerror(err); return false;
  }
  Parsed parsed;
  size_t line_no = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_no;
    std::string why;
    // A reason set here also keeps ParseLine from running on the line, through the short circuit
    // below.
    if (line.size() > kMaxLineBytes) why = "line too long";
    if (!why.empty() || !ParseLine(line, &parsed, &why)) {
      error_ = file_ + " line " + std::to_string(line_no) + ": " + why;
      return false;
    }
    start = end + 1;
  }
  *out = std::move(parsed);
  return true;
}

// nullopt stands for a missing key, a missing value and a failed load alike; of these, only the
// failed load sets error_.
std::optional<RegValue> KeyStore::Get(std::string_view key, std::string_view name) {
  Parsed p;
  if (!Load(&p)) return std::nullopt;
  if (Parsed::Section* s = p.Find(key)) {
    for (auto& e : s->values) {
      if (EqualNoCase(e.name, name)) return e.value;
    }
  }
  return std::nullopt;
}

bool KeyStore::KeyExists(std::string_view key) {
  Parsed p;
  return Load(&p) && p.Find(key) != nullptr;
}

std::vector<std::string> KeyStore::ValueNames(std::string_view key) {
  std::vector<std::string> names;
  Parsed p;
  if (Load(&p)) {
    if (Parsed::Section* s = p.Find(key)) {
      for (auto& e : s->values) names.push_back(e.name);
    }
  }
  return names;
}

// Runs load, change and replace under one exclusive lock, so that two writers cannot both start
// from the same old text and lose a change. The lock is on a separate file because ReplaceFile
// renames a new file over the store, and a lock on the store would stay with the replaced one. It
// also keeps writers from sharing the ".tmp" file. Readers take no lock, since the rename shows
// them the old text or the new.
template <class Change>
bool KeyStore::Modify(Change change) {
  std::string folder = file_.substr(0, file_.find_last_of('/'));
  // Without a '/' the search gives npos and folder equals file_, so there is nothing to create;
  // for a file directly under the root it is empty.
  if (!folder.empty() && folder != file_) {
    if (int err = MakeFolders(folder)) {
      error_ = folder + ": " + std::strerror(err);
      return false;
    }
  }
  std::string lock_name = file_ + ".lock";
  int lock_fd = ::open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0) {
    error_ = lock_name + ": " + std::strerror(errno);
    if (lock_fd >= 0) ::close(lock_fd);
    return false;
  }
  bool ok = false;
  Parsed p;
  if (Load(&p)) {  // a damaged file is left as it is
    change(&p);
    int err = ReplaceFile(file_, Serialize(p), 0660);
    ok = err == 0;
    if (!ok) error_ = file_ + ": " + std::strerror(err);
  }
  ::close(lock_fd);  // releases the lock
  return ok;
}

bool KeyStore::CreateKey(std::string_view key) {
  if (!ValidKey(key)) { error_ = "bad key name"; return false; }
  return Modify([&](Parsed* p) { p->FindOrAdd(key); });
}

bool KeyStore::Set(std::string_view key, std::string_view name, const RegValue& value) {
  if (!ValidKey(key)) { error_ = "bad key name"; return false; }
  return Modify([&](Parsed* p) {
    auto& values = p->FindOrAdd(key).values;
    for (auto& e : values) {
      if (EqualNoCase(e.name, name)) { e.value = value; return; }
    }
    values.push_back({std::string(name), value});
  });
}

// Find rather than FindOrAdd, so that deleting from a missing key does not create it. Nothing to
// delete still counts as success, and the file is rewritten all the same.
bool KeyStore::DeleteValue(std::string_view key, std::string_view name) {
  return Modify([&](Parsed* p) {
    if (Parsed::Section* s = p->Find(key)) {
      std::erase_if(s->values, [&](const Parsed::Entry& e) { return EqualNoCase(e.name, name); });
    }
  });
}

bool KeyStore::DeleteKey(std::string_view key) {
  // The added backslash limits the prefix match to subkeys: deleting "A\B" also removes "A\B\C"
  // but leaves "A\BC".
  std::string below = std::string(key) + "\\";
  return Modify([&](Parsed* p) {
    std::erase_if(p->sections, [&](const Parsed::Section& s) {
      return EqualNoCase(s.key, key) || StartsWithNoCase(s.key, below);
    });
  });
}

// This must stay the same path as kInstallationSettings, the file InstallationMissing looks for.
KeyStore InstallationKeyStore() { return KeyStore(HomePath("Settings/registry.ini")); }

}  // namespace vos
