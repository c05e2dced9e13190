// Formulas and function names of computed parameters. A preprocessor's Formula column holds a
// function's name, or the name, ":=" and a formula over its two base parameters ("@1*@2+100");
// an aggregation's holds the name of an aggregate function; a grouping's the signed list of its
// elements ("+12-34").
//
// Names are found (without regard to case) in TB_Strings first, the way the editor lists them:
// rows with Part=5 give the preprocessor function's code as TextId, rows with Part=4 the
// aggregate function's code as TextId - 1 (the numbering of the report links). A name that is no row there
// may be one of the core's own names below, or the code as a decimal number.
//
//   preprocessor: 1 SUM (@1+@2), 2 DIFF (@1-@2), 3 MUL (@1*@2), 4 DIV (@1/@2),
//                 32 FORMULA (the formula after ":=", which any name may carry);
//   aggregation:  the afunc names of volmora.h with or without "FN_" (MIN, MAX, AVG, ..., VALUE).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcore::calc {

// A formula over @1 and @2: decimal numbers (with '.'), + - * /, unary minus and parentheses.
// At most 1,000 characters and 64 levels of nesting.
class Formula {
 public:
  // false with the reason in `error` (the text is not kept then).
  bool Parse(std::string_view text, std::string* error);
  // The value for @1 and @2; not finite when it has none (a division by zero).
  double Eval(double a1, double a2) const;
  // Whether @n (1 or 2) appears.
  bool Uses(int n) const { return (uses_ & (1 << n)) != 0; }
  bool empty() const { return code_.empty(); }

 private:
  struct Op {
    char kind;  // 'n' number, '1' @1, '2' @2, '~' negate, + - * /
    double value;
  };
  std::vector<Op> code_;  // postfix
  int uses_ = 0;
};

inline constexpr int kFormulaFunction = 32;

// A function of the core by its own name, with what it computes.
struct NamedFunction {
  const char* name;
  int code;
  const char* description;
};
// Every preprocessor function and every aggregate function, by code.
std::vector<NamedFunction> PreprocessorFunctions();
std::vector<NamedFunction> AggregateFunctions();

// The core's own names: the code, or -1.
int PreprocessorCode(std::string_view name);
int AggregateCode(std::string_view name);
// The formula of a preprocessor function code other than 32 ("@1+@2" for 1, ...); "" when the
// code is not one of ours.
const char* PreprocessorFormula(int code);

// A preprocessor Formula split at ":=" into the name and the formula text.
void SplitPreprocessor(std::string_view formula, std::string* name, std::string* text);

// One element of a grouping: +1 or -1 and the object id.
struct Element {
  int sign;
  uint32_t id;
};
// Reads "+12-34" (blanks allowed between elements; a first element without a sign counts as
// '+'). false when the text is not such a list.
bool ParseGrouping(std::string_view text, std::vector<Element>* out);

}  // namespace vcore::calc
