// The key store: our place for what the original kept in the system registry (service
// parameters, the core library's settings). A tree of keys named by '\'-separated paths, each
// with named, typed values; key and value names compare without regard to ASCII case.
//
// It lives in one text file, shared by every process of an installation: writers take an
// exclusive lock on "<file>.lock", read the file again, change it and rename a complete new copy
// into place, so readers never see half a file and no writer loses another's change. Every read
// parses the file again: it is small, and another process may have changed it.
//
// File format (UTF-8, one item per line):
//   [SOFTWARE\Volmora]
//   DataPath=sz:/var/lib/volmora
//   Start=dword:5
//   Dependencies=multi_sz:postgresql.service\0
// Values are escaped with \\, \n, \r, \t, \0 (and \= inside names); ';' starts a comment line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vos {

struct RegValue {
  enum Type { kText = 1, kDword = 4, kMultiText = 7 };
  Type type = kText;
  // kText: the text; kDword: the number; kMultiText: the items.
  std::string text;
  uint32_t dword = 0;
  std::vector<std::string> items;

  static RegValue Text(std::string_view t) { RegValue v; v.type = kText; v.text = t; return v; }
  static RegValue Dword(uint32_t d) { RegValue v; v.type = kDword; v.dword = d; return v; }
  static RegValue Multi(std::vector<std::string> i) {
    RegValue v; v.type = kMultiText; v.items = std::move(i); return v;
  }
};

class KeyStore {
 public:
  // Limits of what is read back: a larger file or line is refused as damaged.
  static constexpr size_t kMaxFileBytes = 16u << 20;
  static constexpr size_t kMaxLineBytes = 1u << 20;

  explicit KeyStore(std::string file) : file_(std::move(file)) {}

  const std::string& File() const { return file_; }

  // The value, or nothing when the key or value is absent or the file cannot be read
  // (LastError() then says why).
  std::optional<RegValue> Get(std::string_view key, std::string_view name);
  bool KeyExists(std::string_view key);
  // Names of the values of a key, in file order.
  std::vector<std::string> ValueNames(std::string_view key);

  // Writers: true when the change is on disk. A key path may not hold ']' or a line break.
  bool CreateKey(std::string_view key);
  bool Set(std::string_view key, std::string_view name, const RegValue& value);
  bool DeleteValue(std::string_view key, std::string_view name);
  // Deletes the key and every key below it.
  bool DeleteKey(std::string_view key);

  const std::string& LastError() const { return error_; }

  struct Parsed;  // the file's contents, read into memory

 private:
  template <class Change> bool Modify(Change change);
  bool Load(Parsed* out);

  std::string file_;
  std::string error_ = "NO ERROR";
};

// The installation's key store: <home>/Settings/registry.ini.
KeyStore InstallationKeyStore();

}  // namespace vos
