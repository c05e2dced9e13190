// Automation values: a variant holding nothing, a number (16/32/64-bit, unsigned, 4- or 8-byte
// real), a text, a date, a truth value, an error code, an automation object, an array of
// variants (one or two dimensions) or a reference to the caller's variant (an argument the callee
// writes), with the type codes the automation world gives them. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace vauto {

class IDispatch;
class SafeArray;

// Type codes of a variant (the values other programs know them by).
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_ARRAY = 0x2000 | 12,  // an array of variants
  VT_BYREF = 0x4000 | 12,  // a reference to a variant of the caller
};

// VARIANT_BOOL: a truth value as 16 bits, true -1.
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

class Variant {
 public:
  Variant() = default;
  static Variant Empty() { return Variant(); }
  static Variant Null() { Variant v; v.type_ = VT_NULL; return v; }
  // An optional argument left out of a call.
  static Variant Missing() { Variant v; v.type_ = VT_ERROR; v.code_ = DISP_E_PARAMNOTFOUND; return v; }
  static Variant Error(HRESULT code) { Variant v; v.type_ = VT_ERROR; v.code_ = code; return v; }
  static Variant I2(int16_t n) { return Integer(VT_I2, n); }
  static Variant I4(int32_t n) { return Integer(VT_I4, n); }
  static Variant UI4(uint32_t n) { return Integer(VT_UI4, n); }
  static Variant I8(int64_t n) { return Integer(VT_I8, n); }
  static Variant UI8(uint64_t n) { return Integer(VT_UI8, static_cast<int64_t>(n)); }
  static Variant R4(float f) { Variant v; v.type_ = VT_R4; v.real_ = f; return v; }
  static Variant R8(double d) { Variant v; v.type_ = VT_R8; v.real_ = d; return v; }
  // A date as the automation world counts it: days since 1899-12-30, the time as the fraction.
  static Variant Date(double days) { Variant v; v.type_ = VT_DATE; v.real_ = days; return v; }
  static Variant Bool(bool b) { return Integer(VT_BOOL, b ? -1 : 0); }
  // A truth value with the bits a server stored (some store 1 rather than -1 for true).
  static Variant BoolBits(int16_t bits) { return Integer(VT_BOOL, bits); }
  static Variant Str(std::string s) { Variant v; v.type_ = VT_BSTR; v.text_ = std::move(s); return v; }
  static Variant Object(std::shared_ptr<IDispatch> d);
  static Variant Array(std::shared_ptr<SafeArray> a);
  // A reference to the caller's variant, which the callee may read and write during the call.
  static Variant Ref(Variant* target) { Variant v; v.type_ = VT_BYREF; v.ref_ = target; return v; }

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VT_EMPTY; }
  bool IsMissing() const { return type_ == VT_ERROR && code_ == DISP_E_PARAMNOTFOUND; }
  bool IsNumber() const;
  bool IsRef() const { return type_ == VT_BYREF; }

  // The value converted as automation converts it; a text that is no number gives 0. A
  // reference gives the value it refers to.
  double AsDouble() const;
  int32_t AsInt() const;  // 0 when the value does not fit
  int64_t AsInt64() const;
  // The 64 bits of an unsigned 64-bit value as they are (other values: AsInt64).
  uint64_t AsUint64() const { return type_ == VT_UI8 ? static_cast<uint64_t>(int_) : static_cast<uint64_t>(AsInt64()); }
  bool AsBool() const { return AsInt() != 0; }
  // Numbers as the shortest text that reads back the same; empty for VT_EMPTY.
  std::string AsText() const;
  const std::string& Text() const { return text_; }
  HRESULT ErrorCode() const { return code_; }
  const std::shared_ptr<IDispatch>& Dispatch() const { return object_; }
  const std::shared_ptr<SafeArray>& ArrayValue() const { return array_; }
  // The variant a reference refers to (nullptr for any other variant).
  Variant* RefTarget() const { return ref_; }
  // The variant itself, or the one it refers to.
  const Variant& Deref() const { return type_ == VT_BYREF && ref_ ? *ref_ : *this; }

  // Same type and value (objects, arrays and references: the same one).
  bool operator==(const Variant& o) const;

 private:
  static Variant Integer(VarType t, int64_t n) { Variant v; v.type_ = t; v.int_ = n; return v; }
  bool IsInteger() const;

  VarType type_ = VT_EMPTY;
  int64_t int_ = 0;
  double real_ = 0;
  HRESULT code_ = 0;
  std::string text_;
  std::shared_ptr<IDispatch> object_;
  std::shared_ptr<SafeArray> array_;
  Variant* ref_ = nullptr;
};

// Converts `from` into a variant of type `to` as VariantChangeType does for the scalar types
// (EMPTY, I2, I4, UI4, I8, UI8, R4, R8, DATE, BSTR, BOOL): S_OK; DISP_E_OVERFLOW for a number
// that does not fit, DISP_E_TYPEMISMATCH for a text that is no number, a NULL, an object or an
// array, DISP_E_BADVARTYPE for a target type it does not make. Reals become integers rounded
// half to even; a truth value is -1 or 0 as a number.
HRESULT ChangeType(const Variant& from, VarType to, Variant* out);

// An array of variants of one or two dimensions, with a lower bound and an element count per
// dimension (dimension 1 first), laid out as the automation world lays it out.
class SafeArray {
 public:
  // One dimension.
  SafeArray(int32_t lower, int32_t count);
  // Two dimensions.
  SafeArray(int32_t lower1, int32_t count1, int32_t lower2, int32_t count2);

  int Dims() const { return dims_; }
  int32_t Lower(int dim) const { return dim == 1 ? lower1_ : lower2_; }
  // The last index, lower + count - 1, in 64 bits: an array may end at the largest 32-bit index,
  // and an empty one at the smallest has its last index below it.
  int64_t Upper(int dim) const { return int64_t{dim == 1 ? lower1_ : lower2_} + (dim == 1 ? count1_ : count2_) - 1; }
  int32_t Count(int dim) const { return dim == 1 ? count1_ : count2_; }
  size_t Size() const { return items_.size(); }

  // Elements by their indices; an index out of bounds, or the wrong number of them, throws
  // std::out_of_range.
  Variant& At(int32_t i);
  const Variant& At(int32_t i) const;
  Variant& At(int32_t i, int32_t j);
  const Variant& At(int32_t i, int32_t j) const;
  // Elements in their order in memory (the last index moving fastest).
  const std::vector<Variant>& Items() const { return items_; }
  std::vector<Variant>& Items() { return items_; }

 private:
  size_t Index(int dims, int32_t i, int32_t j) const;
  int dims_;
  int32_t lower1_, count1_, lower2_, count2_;
  std::vector<Variant> items_;
};

// How test frameworks print a variant: its type code and text.
void PrintTo(const Variant& v, std::ostream* out);

// A new array with both lower bounds 0: rows x columns.
std::shared_ptr<SafeArray> NewArray(int32_t rows, int32_t columns);
// A one-dimensional array (lower bound 0) of the items, and the items of one (also through a
// reference; nothing for a variant that holds no one-dimensional array).
Variant ArrayOf(const std::vector<Variant>& items);
std::vector<Variant> ArrayItems(const Variant& v);

}  // namespace vauto
