// The script host of volmora-x: runs lines of calls on one automation object and prints what
// each call gave.
//
// A line is one call: a member's name and its arguments separated by blanks (a method or a
// property read), or "Name = value" (a property write). Arguments are numbers (123, -4, 2.5,
// 1e3), texts in double quotes (a doubled quote inside stands for one), or names of variables,
// which are handed by reference: the member may write them, and their values are printed after
// the call. The line "rows" fetches every row of the current result and prints its columns
// (Fetch, ncol and GetString). Blank lines and lines beginning with '#' are skipped. A line is at
// most 64 KiB.
//
// Output: "Member(arguments) = result" for each call, "  name = value" for each variable the
// call wrote, the rows tab-separated.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"

namespace vxclient {

inline constexpr size_t kMaxLine = 64 * 1024;

class ScriptHost {
 public:
  ScriptHost(std::shared_ptr<vauto::IDispatch> object, FILE* out, FILE* err)
      : object_(std::move(object)), out_(out), err_(err) {}

  // Runs one line: false (with the reason on `err`) when it does not read or its call failed.
  bool RunLine(const std::string& line);

 private:
  struct Token {
    enum Kind { kName, kNumber, kText, kEquals } kind;
    std::string text;
  };
  bool Tokenize(const std::string& line, std::vector<Token>* tokens);
  bool Rows();

  std::shared_ptr<vauto::IDispatch> object_;
  FILE* out_;
  FILE* err_;
  std::map<std::string, vauto::Variant> variables_;
};

// The text of a value as the host prints it (texts as they are, a missing result as "(none)").
std::string Shown(const vauto::Variant& v);

}  // namespace vxclient
