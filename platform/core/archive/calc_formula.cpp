// Formulas of preprocessors (a small recursive-descent parser into postfix code), the core's own
// function names, and the element lists of groupings.
#include "platform/core/archive/calc_formula.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/os/ascii_text.h"

namespace vcore::calc {
namespace {

constexpr size_t kMaxText = 1000;
constexpr int kMaxDepth = 64;
constexpr size_t kStack = kMaxDepth * 2 + 8;

struct Parser {
  std::string_view text;
  size_t at = 0;
  int depth = 0;
  std::string error;
  std::vector<std::pair<char, double>> out;
  int uses = 0;

  void Blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
  bool Fail(const std::string& why) {
    if (error.empty()) error = why + " (позиция " + std::to_string(at + 1) + ")";
    return false;
  }
  bool Expr() {
    if (!Term()) return false;
    for (Blanks(); at < text.size() && (text[at] == '+' || text[at] == '-'); Blanks()) {
      char op = text[at++];
      if (!Term()) return false;
      out.push_back({op, 0});
    }
    return true;
  }
  bool Term() {
    if (!Factor()) return false;
    for (Blanks(); at < text.size() && (text[at] == '*' || text[at] == '/'); Blanks()) {
      char op = text[at++];
      if (!Factor()) return false;
      out.push_back({op, 0});
    }
    return true;
  }
  bool Factor() {
    if (++depth > kMaxDepth) return Fail("слишком глубокая вложенность");
    bool ok = Primary();
    --depth;
    return ok;
  }
  bool Primary() {
    Blanks();
    if (at >= text.size()) return Fail("формула обрывается");
    char c = text[at];
    if (c == '-' || c == '+') {
      ++at;
      if (!Factor()) return false;
      if (c == '-') out.push_back({'~', 0});
      return true;
    }
    if (c == '(') {
      ++at;
      if (!Expr()) return false;
      Blanks();
      if (at >= text.size() || text[at] != ')') return Fail("нет закрывающей скобки");
      ++at;
      return true;
    }
    if (c == '@') {
      if (at + 1 < text.size() && (text[at + 1] == '1' || text[at + 1] == '2') &&
          (at + 2 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at + 2])))) {
        out.push_back({text[at + 1], 0});
        uses |= 1 << (text[at + 1] - '0');
        at += 2;
        return true;
      }
      return Fail("допустимы только @1 и @2");
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      double v = 0;
      auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), v);
      if (ec != std::errc() || !std::isfinite(v)) return Fail("неверное число");
      at = static_cast<size_t>(end - text.data());
      out.push_back({'n', v});
      return true;
    }
    return Fail(std::string("непонятный знак '") + c + "'");
  }
};

struct Named {
  const char* name;
  int code;
};

constexpr Named kPreprocessor[] = {{"SUM", 1}, {"DIFF", 2}, {"MUL", 3}, {"DIV", 4}, {"FORMULA", kFormulaFunction}};
constexpr const char* kPreprocessorFormula[] = {"", "@1+@2", "@1-@2", "@1*@2", "@1/@2"};

constexpr Named kAggregate[] = {
    {"MIN", 0},      {"MAX", 1},       {"AVG", 2},        {"INTG", 3},      {"AVGTM", 4},     {"FIRST", 5},
    {"LAST", 6},     {"SUM", 7},       {"CNT", 8},        {"CNT0", 9},      {"CNT1", 10},     {"TM0", 11},
    {"TM1", 12},     {"DIF", 13},      {"TM_FIRST", 14},  {"TM_LAST", 15},  {"POINT_CNT", 16}, {"ROUND", 17},
    {"PROJ", 18},    {"SHARP", 19},    {"VALUE", 32}};

bool Number(std::string_view s, int* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool Formula::Parse(std::string_view text, std::string* error) {
  code_.clear();
  uses_ = 0;
  if (text.size() > kMaxText) {
    *error = "формула длиннее " + std::to_string(kMaxText) + " знаков";
    return false;
  }
  Parser p;
  p.text = text;
  bool ok = p.Expr();
  p.Blanks();
  if (ok && p.at != text.size()) ok = p.Fail("лишний текст после формулы");
  if (!ok) {
    *error = p.error;
    return false;
  }
  // The depth of the evaluation stack, which Eval holds in a fixed array.
  size_t depth = 0, deepest = 0;
  for (auto& [kind, value] : p.out) {
    depth += kind == 'n' || kind == '1' || kind == '2' ? 1 : kind == '~' ? 0 : static_cast<size_t>(-1);
    deepest = std::max(deepest, depth);
  }
  if (deepest > kStack) {
    *error = "формула слишком сложна";
    return false;
  }
  for (auto& [kind, value] : p.out) code_.push_back({kind, value});
  uses_ = p.uses;
  return true;
}

double Formula::Eval(double a1, double a2) const {
  double stack[kStack];
  size_t n = 0;
  for (const Op& op : code_) {
    switch (op.kind) {
      case 'n': stack[n++] = op.value; break;
      case '1': stack[n++] = a1; break;
      case '2': stack[n++] = a2; break;
      case '~': stack[n - 1] = -stack[n - 1]; break;
      default: {
        double b = stack[--n];
        double& a = stack[n - 1];
        if (op.kind == '+') a += b;
        if (op.kind == '-') a -= b;
        if (op.kind == '*') a *= b;
        if (op.kind == '/') a = b == 0 ? NAN : a / b;
      }
    }
  }
  return n == 1 ? stack[0] : NAN;
}

int PreprocessorCode(std::string_view name) {
  name = vos::Trim(name);
  for (const Named& n : kPreprocessor) {
    if (vos::EqualNoCase(name, n.name)) return n.code;
  }
  int code = 0;
  return Number(name, &code) ? code : -1;
}

int AggregateCode(std::string_view name) {
  name = vos::Trim(name);
  if (vos::StartsWithNoCase(name, "FN_")) name.remove_prefix(3);
  for (const Named& n : kAggregate) {
    if (vos::EqualNoCase(name, n.name)) return n.code;
  }
  int code = 0;
  return Number(name, &code) ? code : -1;
}

const char* PreprocessorFormula(int code) {
  return code >= 1 && code <= 4 ? kPreprocessorFormula[code] : "";
}

void SplitPreprocessor(std::string_view formula, std::string* name, std::string* text) {
  size_t at = formula.find(":=");
  *name = std::string(vos::Trim(formula.substr(0, at)));
  *text = at == std::string_view::npos ? "" : std::string(vos::Trim(formula.substr(at + 2)));
}

bool ParseGrouping(std::string_view text, std::vector<Element>* out) {
  out->clear();
  size_t at = 0;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size()) return !out->empty();
    int sign = 1;
    if (text[at] == '+' || text[at] == '-') sign = text[at++] == '-' ? -1 : 1;
    uint32_t id = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), id);
    if (ec != std::errc() || end == text.data() + at) return false;
    at = static_cast<size_t>(end - text.data());
    out->push_back({sign, id});
  }
}

}  // namespace vcore::calc
