// Automation values: a variant holding nothing, a number, a text, a date, a truth value, an
// automation object or a two-dimensional array of variants, with the type codes the automation
// world gives them. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vauto {

class IDispatch;
class SafeArray;

// Type codes of a variant (the values other programs know them by).
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_ARRAY = 0x2000 | 12,  // an array of variants
};

// Result codes of the automation calls.
using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);

class Variant {
 public:
  Variant() = default;
  static Variant Empty() { return Variant(); }
  static Variant Null() { Variant v; v.type_ = VT_NULL; return v; }
  // An optional argument left out of a call.
  static Variant Missing() { Variant v; v.type_ = VT_ERROR; v.code_ = DISP_E_PARAMNOTFOUND; return v; }
  static Variant Error(HRESULT code) { Variant v; v.type_ = VT_ERROR; v.code_ = code; return v; }
  static Variant I2(int16_t n) { Variant v; v.type_ = VT_I2; v.int_ = n; return v; }
  static Variant I4(int32_t n) { Variant v; v.type_ = VT_I4; v.int_ = n; return v; }
  static Variant R8(double d) { Variant v; v.type_ = VT_R8; v.real_ = d; return v; }
  // A date as the automation world counts it: days since 1899-12-30, the time as the fraction.
  static Variant Date(double days) { Variant v; v.type_ = VT_DATE; v.real_ = days; return v; }
  static Variant Bool(bool b) { Variant v; v.type_ = VT_BOOL; v.int_ = b ? -1 : 0; return v; }
  static Variant Str(std::string s) { Variant v; v.type_ = VT_BSTR; v.text_ = std::move(s); return v; }
  static Variant Object(std::shared_ptr<IDispatch> d);
  static Variant Array(std::shared_ptr<SafeArray> a);

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VT_EMPTY; }
  bool IsMissing() const { return type_ == VT_ERROR && code_ == DISP_E_PARAMNOTFOUND; }
  bool IsNumber() const { return type_ == VT_I2 || type_ == VT_I4 || type_ == VT_R8 || type_ == VT_DATE; }

  // The value converted as automation converts it; a text that is no number gives 0.
  double AsDouble() const;
  int32_t AsInt() const;
  bool AsBool() const { return AsInt() != 0; }
  // Numbers as the shortest text that reads back the same; empty for VT_EMPTY.
  std::string AsText() const;
  const std::string& Text() const { return text_; }
  HRESULT ErrorCode() const { return code_; }
  const std::shared_ptr<IDispatch>& Dispatch() const { return object_; }
  const std::shared_ptr<SafeArray>& ArrayValue() const { return array_; }

  // Same type and value (objects and arrays: the same one).
  bool operator==(const Variant& o) const;

 private:
  VarType type_ = VT_EMPTY;
  int32_t int_ = 0;
  double real_ = 0;
  HRESULT code_ = 0;
  std::string text_;
  std::shared_ptr<IDispatch> object_;
  std::shared_ptr<SafeArray> array_;
};

// A two-dimensional array of variants with lower and upper bounds per dimension (dimension 1
// first), laid out as the automation world lays it out.
class SafeArray {
 public:
  SafeArray(int32_t lower1, int32_t count1, int32_t lower2, int32_t count2);

  int32_t Lower(int dim) const { return dim == 1 ? lower1_ : lower2_; }
  int32_t Upper(int dim) const { return (dim == 1 ? lower1_ + count1_ : lower2_ + count2_) - 1; }
  int32_t Count(int dim) const { return dim == 1 ? count1_ : count2_; }

  // Elements by their indices; out of bounds throws std::out_of_range.
  Variant& At(int32_t i, int32_t j);
  const Variant& At(int32_t i, int32_t j) const;

 private:
  size_t Index(int32_t i, int32_t j) const;
  int32_t lower1_, count1_, lower2_, count2_;
  std::vector<Variant> items_;
};

// How test frameworks print a variant: its type code and text.
void PrintTo(const Variant& v, std::ostream* out);

// A new array with both lower bounds 0: rows x columns.
std::shared_ptr<SafeArray> NewArray(int32_t rows, int32_t columns);

}  // namespace vauto
