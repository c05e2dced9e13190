// The script host: lines into tokens, tokens into calls, results into text.
#include "servers/VolmoraX/client/x_script.h"

#include <cctype>
#include <cstdlib>

#include "platform/os/text_escape.h"

namespace vxclient {

// Follows a reference first, so a variable handed to a member prints the value it holds. An empty
// value, such as a variable no call has written, is told apart from a database null.
std::string Shown(const vauto::Variant& v) {
  const vauto::Variant& value = v.Deref();
  if (value.IsEmpty()) return "(none)";
  if (value.Type() == vauto::VT_NULL) return "(null)";
  return value.AsText();
}

// Splits by the first character of each token; blanks separate tokens but are not required.
// `Server="x"` gives a name, an equals sign and a text, just as it does with blanks. Tokens
// gathered before an error stay in the vector, so the caller drops them on false.
bool ScriptHost::Tokenize(const std::string& line, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '=') {
      tokens->push_back({Token::kEquals, "="});
      ++i;
    } else if (c == '"') {
      std::string text;
      // The cursor goes by pointer because the reader has to move it past the closing quote; this
      // branch does not advance it.
      if (!vos::ReadDoubledQuotes(line, &i, &text)) {
        std::fprintf(err_, "volmora-x: a text without its closing quote: %s\n", line.c_str());
        return false;
      }
      tokens->push_back({Token::kText, std::move(text)});
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      const char* start = line.c_str() + i;
      char* end = nullptr;
      // strtod decides where the number ends: "2.5x" gives the number 2.5 and then the name x,
      // while a lone "-" converts nothing and is refused.
      std::strtod(start, &end);
      if (end == start) {
        std::fprintf(err_, "volmora-x: not a number at \"%s\"\n", start);
        return false;
      }
      tokens->push_back({Token::kNumber, std::string(start, static_cast<const char*>(end))});
      i += static_cast<size_t>(end - start);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
      tokens->push_back({Token::kName, line.substr(start, i - start)});
    } else {
      std::fprintf(err_, "volmora-x: unexpected '%c' in: %s\n", c, line.c_str());
      return false;
    }
  }
  return true;
}

namespace {

// Picks the argument's type from its spelling. "123" becomes a 32-bit integer; "2.5" and "1e3"
// become reals because strtoll stops before their end; "5000000000" is a whole number too large
// for 32 bits and becomes a real as well. "3000000000" fits 32 unsigned bits and turns into the
// integer -1294967296.
vauto::Variant NumberOf(const std::string& text) {
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (*end == '\0' && n >= INT32_MIN && n <= INT32_MAX) return vauto::Variant::I4(static_cast<int32_t>(n));
  // A mark above 2^31 travels as the 32 bits of a script's long.
  if (*end == '\0' && n > INT32_MAX && n <= UINT32_MAX) return vauto::Variant::I4(static_cast<int32_t>(n));
  return vauto::Variant::R8(std::strtod(text.c_str(), nullptr));
}

// Doubles the quotes inside a text, so the printed argument can be typed back as a line's token.
// Numbers are shown after conversion, so 3000000000 appears as -1294967296.
std::string ArgumentText(const vauto::Variant& v, bool text) {
  if (!text) return Shown(v);
  std::string out = "\"";
  for (char c : v.Text()) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

bool ScriptHost::RunLine(const std::string& line) {
  if (line.size() > kMaxLine) {
    std::fprintf(err_, "volmora-x: a line of %zu bytes, at most %zu\n", line.size(), kMaxLine);
    return false;
  }
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || line[first] == '#') return true;
  std::vector<Token> tokens;
  if (!Tokenize(line, &tokens)) return false;
  // There is a token to look at: the line has a character that is not blank, and Tokenize either
  // made a token of it or failed.
  if (tokens[0].kind != Token::kName) {
    std::fprintf(err_, "volmora-x: a call begins with a member's name: %s\n", line.c_str());
    return false;
  }
  const std::string member = tokens[0].text;
  // Just the bare word is special; "rows" with arguments is called as a member of that name.
  if (tokens.size() == 1 && member == "rows") return Rows();
  const bool put = tokens.size() > 1 && tokens[1].kind == Token::kEquals;
  if (put && tokens.size() != 3) {
    std::fprintf(err_, "volmora-x: a property write is \"Name = value\": %s\n", line.c_str());
    return false;
  }
  std::vector<vauto::Variant> args;
  std::vector<std::string> shown, refs;
  // A property write starts behind its equals sign. An equals sign met in this loop is out of
  // place, as in `Open x = 1`, where the second token is a name.
  for (size_t i = put ? 2 : 1; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == Token::kEquals) {
      std::fprintf(err_, "volmora-x: '=' only after a property's name: %s\n", line.c_str());
      return false;
    }
    if (t.kind == Token::kName) {
      // Variables live as long as the host, so a value written by one line can be an argument of a
      // later one. A new name starts out empty.
      auto& v = variables_[t.text];  // std::map keeps its elements where they are
      args.push_back(vauto::Variant::Ref(&v));
      refs.push_back(t.text);
      shown.push_back(t.text);
    } else {
      args.push_back(t.kind == Token::kText ? vauto::Variant::Str(t.text) : NumberOf(t.text));
      shown.push_back(ArgumentText(args.back(), t.kind == Token::kText));
    }
  }
  // The call's text is made before the call, for both the result line and the error message; it
  // shows variables by name, and their values follow below it.
  std::string call = member;
  if (put) {
    call += " = " + shown[0];
  } else {
    call += "(";
    for (size_t i = 0; i < shown.size(); ++i) call += (i ? ", " : "") + shown[i];
    call += ")";
  }
  try {
    vauto::Variant result =
        vauto::AutoCall(object_.get(), put ? vauto::DISPATCH_PROPERTYPUT : vauto::DISPATCH_METHOD_OR_GET, member, args);
    if (put) {
      std::fprintf(out_, "%s\n", call.c_str());
    } else {
      std::fprintf(out_, "%s = %s\n", call.c_str(), Shown(result).c_str());
    }
    // Read after the call, so these are the values the member left behind.
    for (const auto& name : refs) std::fprintf(out_, "  %s = %s\n", name.c_str(), Shown(variables_[name]).c_str());
  } catch (const vauto::ComError& e) {
    std::fprintf(err_, "volmora-x: %s: %s\n", call.c_str(), e.what());
    return false;
  }
  return true;
}

// Reads the column count once, then fetches until the result is neither 0 nor 1. That last code is
// printed and counts as success, so both the 100 after the last row and a -1 end with "Fetch() =
// ..." and let the next line run. Only a thrown ComError makes the line fail.
bool ScriptHost::Rows() {
  try {
    const int columns = vauto::AutoCall(object_.get(), vauto::DISPATCH_PROPERTYGET, "ncol").AsInt();
    for (;;) {
      const int fetched = vauto::AutoCall(object_.get(), vauto::DISPATCH_METHOD, "Fetch").AsInt();
      if (fetched != 0 && fetched != 1) {
        std::fprintf(out_, "Fetch() = %d\n", fetched);
        return true;
      }
      std::string row;
      // Columns are numbered from 1.
      for (int c = 1; c <= columns; ++c) {
        if (c > 1) row += '\t';
        row += vauto::AutoCall(object_.get(), vauto::DISPATCH_METHOD, "GetString", {vauto::Variant::I4(c)}).AsText();
      }
      std::fprintf(out_, "%s\n", row.c_str());
    }
  } catch (const vauto::ComError& e) {
    std::fprintf(err_, "volmora-x: rows: %s\n", e.what());
    return false;
  }
}

}  // namespace vxclient
