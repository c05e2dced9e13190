// Formulas of preprocessors (a small recursive-descent parser into postfix code), the core's own
// function names, and the element lists of groupings.
#include "platform/core/archive/calc_formula.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>

#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

namespace vcore::calc {
namespace {

constexpr size_t kMaxText = 1000;
constexpr int kMaxDepth = 64;
// Room for 64 * 2 + 8 = 136 values. A nesting level can leave two operands waiting, as in "1+2*(",
// hence the factor of two.
constexpr size_t kStack = kMaxDepth * 2 + 8;

// Each method consumes its part of the text at `at` and appends postfix code to `out`, operands
// before their operator: "1+2*3" gives 1 2 3 * +. A false result means `error` is set, and callers
// pass it straight up.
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
  // Keeps the first fault only and returns false, so that a caller can write `return Fail(...)`.
  // The position shown counts from 1.
  bool Fail(const std::string& why) {
    if (error.empty()) error = why + " (позиция " + std::to_string(at + 1) + ")";
    return false;
  }
  // The operator is emitted right after its second operand, which makes equal operators group from
  // the left: 8-3-2 becomes 8 3 - 2 -, that is 3. Products bind tighter because Term consumes them
  // first.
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
  // Every parenthesis and every unary sign passes through here again, so this one counter bounds
  // the recursion for "((((" as well as for "----".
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
      // The negation follows its operand and applies to that factor alone: -@1*@2 is (-@1)*@2. A
      // unary plus leaves no code.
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
      // The character after the digit is checked so that "@12" is refused, not read as @1 followed
      // by a stray 2.
      if (at + 1 < text.size() && (text[at + 1] == '1' || text[at + 1] == '2') &&
          (at + 2 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at + 2])))) {
        out.push_back({text[at + 1], 0});
        // Bit n stands for @n: @1 sets 2, @2 sets 4, both give 6. Formula::Uses tests the same
        // bits.
        uses |= 1 << (text[at + 1] - '0');
        at += 2;
        return true;
      }
      return Fail("допустимы только @1 и @2");
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      double v = 0;
      // from_chars expects a point whatever the locale and also takes an exponent, so "1e3" is
      // 1000. It stops at the first character that does not fit: "1.2.3" yields 1.2, and Parse
      // then refuses the rest.
      auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), v);
      if (ec != std::errc() || !std::isfinite(v)) return Fail("неверное число");
      at = static_cast<size_t>(end - text.data());
      out.push_back({'n', v});
      return true;
    }
    return Fail(std::string("непонятный знак '") + c + "'");
  }
};

constexpr NamedFunction kPreprocessor[] = {
    {"SUM", 1, "сумма @1+@2"},
    {"DIFF", 2, "разность @1-@2"},
    {"MUL", 3, "произведение @1*@2"},
    {"DIV", 4, "частное @1/@2"},
    {"FORMULA", kFormulaFunction, "формула над @1 и @2, записанная после \":=\""}};
// Indexed by function code; entry 0 only keeps the codes aligned.
constexpr const char* kPreprocessorFormula[] = {"", "@1+@2", "@1-@2", "@1*@2", "@1/@2"};

constexpr NamedFunction kAggregate[] = {
    {"MIN", FN_MIN, "минимальное значение"},
    {"MAX", FN_MAX, "максимальное значение"},
    {"AVG", FN_AVG, "среднее значение"},
    {"INTG", FN_INTG, "интеграл значений по времени, в единицах·час"},
    {"AVGTM", FN_AVGTM, "среднее, взвешенное по времени"},
    {"FIRST", FN_FIRST, "первое значение"},
    {"LAST", FN_LAST, "последнее значение"},
    {"SUM", FN_SUM, "сумма значений"},
    {"CNT", FN_CNT, "количество значений"},
    {"CNT0", FN_CNT0, "количество нулевых значений"},
    {"CNT1", FN_CNT1, "количество ненулевых значений"},
    {"TM0", FN_TM0, "время (с) нулевого значения"},
    {"TM1", FN_TM1, "время (с) ненулевого значения"},
    {"DIF", FN_DIF, "приращение: последнее минус первое"},
    {"TM_FIRST", FN_TM_FIRST, "время первого значения"},
    {"TM_LAST", FN_TM_LAST, "время последнего значения"},
    {"POINT_CNT", FN_POINT_CNT, "количество записей архива, включая пустые"},
    {"ROUND", FN_ROUND, "сумма, округлённая до целого"},
    {"PROJ", FN_PROJ, "прогноз на конец интервала по тренду"},
    {"SHARP", FN_SHARP, "наибольшее изменение между соседними значениями"},
    {"VALUE", FN_VALUE, "значение на начало интервала"}};

// The whole text must be the number: "12a" and "" are refused, and so is a leading '+'.
bool Number(std::string_view s, int* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool Formula::Parse(std::string_view text, std::string* error) {
  // Cleared first, so that after a failed Parse the object is empty and Uses is false for both
  // parameters.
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
  // Replays the code's effect on the stack: an operand adds one, a negation nothing, a binary
  // operator takes one away (adding size_t(-1) wraps round to a subtraction). "@1*(@2+3)" goes 1,
  // 2, 3, 2, 1, so its deepest point is 3.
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

// Does not check bounds itself. It relies on Parse having limited the depth and produced
// well-formed code.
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
        // The right operand is on top. The left one is changed in place and so becomes the result:
        // for 5-3, b is 3 and the slot holding 5 becomes 2.
        double b = stack[--n];
        double& a = stack[n - 1];
        if (op.kind == '+') a += b;
        if (op.kind == '-') a -= b;
        if (op.kind == '*') a *= b;
        // A zero divisor gives NAN, which the remaining operations carry through to the result, so
        // the caller needs to test only the final value.
        if (op.kind == '/') a = b == 0 ? NAN : a / b;
      }
    }
  }
  // An empty formula leaves nothing on the stack and yields NAN.
  return n == 1 ? stack[0] : NAN;
}

std::vector<NamedFunction> PreprocessorFunctions() { return {std::begin(kPreprocessor), std::end(kPreprocessor)}; }

std::vector<NamedFunction> AggregateFunctions() { return {std::begin(kAggregate), std::end(kAggregate)}; }

// Names are tried before numbers. A decimal code is returned without checking that the function
// exists; PreprocessorFormula gives "" for one it does not know.
int PreprocessorCode(std::string_view name) {
  name = vos::Trim(name);
  for (const NamedFunction& n : kPreprocessor) {
    if (vos::EqualNoCase(name, n.name)) return n.code;
  }
  int code = 0;
  return Number(name, &code) ? code : -1;
}

// The prefix is dropped before both lookups, so "FN_AVG", "avg" and a bare number are all
// accepted. The number is not checked here; AggregateOf does that.
int AggregateCode(std::string_view name) {
  name = vos::Trim(name);
  if (vos::StartsWithNoCase(name, "FN_")) name.remove_prefix(3);
  for (const NamedFunction& n : kAggregate) {
    if (vos::EqualNoCase(name, n.name)) return n.code;
  }
  int code = 0;
  return Number(name, &code) ? code : -1;
}

const char* PreprocessorFormula(int code) {
  return code >= 1 && code <= 4 ? kPreprocessorFormula[code] : "";
}

void SplitPreprocessor(std::string_view formula, std::string* name, std::string* text) {
  // Without ":=" find returns npos, and substr(0, npos) takes the whole text as the name.
  size_t at = formula.find(":=");
  *name = std::string(vos::Trim(formula.substr(0, at)));
  *text = at == std::string_view::npos ? "" : std::string(vos::Trim(formula.substr(at + 2)));
}

// "+12-34" gives {1, 12} and {-1, 34}. On false `out` may hold the elements read before the fault,
// so a caller must not use it. Empty or blank text is also false.
bool ParseGrouping(std::string_view text, std::vector<Element>* out) {
  out->clear();
  size_t at = 0;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size()) return !out->empty();
    int sign = 1;
    if (text[at] == '+' || text[at] == '-') sign = text[at++] == '-' ? -1 : 1;
    uint32_t id = 0;
    // The unsigned conversion takes neither blanks nor a second sign, so "+ 12" and "--12" fail,
    // as does an id over 32 bits.
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), id);
    if (ec != std::errc() || end == text.data() + at) return false;
    at = static_cast<size_t>(end - text.data());
    out->push_back({sign, id});
  }
}

}  // namespace vcore::calc
