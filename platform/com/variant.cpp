// Variants, their conversions and arrays of variants.
#include "platform/com/variant.h"

#include <strings.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

namespace vauto {

// Converts, compares and indexes automation values. The type code selects which member holds the
// payload, so integers and truth values share one 64-bit field and reals and dates another. The As
// readers report no failure and fall back to zero or an empty text, while ChangeType returns an
// error code and leaves its output untouched on failure. Arrays keep their elements in one flat
// vector, reached through a single bounds-checked index calculation.
Variant Variant::Object(std::shared_ptr<IDispatch> d) {
  Variant v;
  v.type_ = VT_DISPATCH;
  v.object_ = std::move(d);
  return v;
}

Variant Variant::Array(std::shared_ptr<SafeArray> a) {
  Variant v;
  v.type_ = VT_ARRAY;
  v.array_ = std::move(a);
  return v;
}

// Looks at the variant's own type without following a reference, so callers deal with VT_BYREF
// first. Truth values count here, though not in IsNumber.
bool Variant::IsInteger() const {
  return type_ == VT_I2 || type_ == VT_I4 || type_ == VT_BOOL || type_ == VT_UI4 || type_ == VT_I8 || type_ == VT_UI8;
}

bool Variant::IsNumber() const {
  const Variant& v = Deref();
  return v.type_ == VT_I2 || v.type_ == VT_I4 || v.type_ == VT_R4 || v.type_ == VT_R8 || v.type_ == VT_DATE ||
         v.type_ == VT_UI4 || v.type_ == VT_I8 || v.type_ == VT_UI8;
}

namespace {

// A text as a number: the whole text (blanks around it allowed) must be one.
bool ParseNumber(const std::string& text, double* out) {
  const char* s = text.c_str();
  char* end = nullptr;
  double d = std::strtod(s, &end);
  // Nothing was consumed, as for an empty text. Below, " 12 " passes because only blanks follow
  // the number, while "12abc" fails.
  if (end == s) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *out = d;
  return true;
}

std::string Shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

double Variant::AsDouble() const {
  switch (type_) {
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_I8:
    case VT_UI4:
      return static_cast<double>(int_);
    case VT_UI8:
      // The bits are stored signed: 18446744073709551615 is held as -1 and needs this cast to read
      // as a large positive value.
      return static_cast<double>(static_cast<uint64_t>(int_));
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      return real_;
    case VT_BSTR: {
      const char* s = text_.c_str();
      char* end = nullptr;
      double d = std::strtod(s, &end);
      // A leading number is enough here: "12abc" gives 12, where ChangeType refuses the same text.
      return end == s ? 0.0 : d;
    }
    case VT_BYREF:
      return ref_ ? ref_->AsDouble() : 0.0;
    default:
      return 0.0;
  }
}

int64_t Variant::AsInt64() const {
  if (type_ == VT_BYREF) return ref_ ? ref_->AsInt64() : 0;
  // A negative field under VT_UI8 means a value of 2^63 or more, which has no signed 64-bit form
  // and gives 0.
  if (IsInteger()) return type_ == VT_UI8 && int_ < 0 ? 0 : int_;
  double d = AsDouble();
  // As doubles both limits round to 2^63 and -2^63, so the first is excluded with >= and the
  // second, which fits, is let through.
  if (!std::isfinite(d) || d >= 9223372036854775807.0 || d < -9223372036854775807.0) return 0;
  // Halves go away from zero, so 2.5 gives 3 here but 2 through ChangeType.
  return std::llround(d);
}

int32_t Variant::AsInt() const {
  if (type_ == VT_BYREF) return ref_ ? ref_->AsInt() : 0;
  if (IsInteger()) {
    int64_t n = AsInt64();
    return n > INT32_MAX || n < INT32_MIN ? 0 : static_cast<int32_t>(n);
  }
  double d = AsDouble();
  if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0) return 0;
  return static_cast<int32_t>(std::lround(d));
}

std::string Variant::AsText() const {
  switch (type_) {
    case VT_BSTR:
      return text_;
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI4:
      return std::to_string(int_);
    case VT_UI8:
      return std::to_string(static_cast<uint64_t>(int_));
    case VT_BOOL:
      return int_ ? "True" : "False";
    case VT_R4: {
      char buf[64];
      // Formatted as a float to keep the text short: 0.1f gives "0.1", where its double value
      // would give "0.10000000149011612".
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(real_));
      return std::string(buf, r.ptr);
    }
    case VT_R8:
    case VT_DATE:
      return Shortest(real_);
    case VT_BYREF:
      return ref_ ? ref_->AsText() : std::string();
    default:
      return std::string();
  }
}

// No conversion takes place: I2(1) differs from I4(1), and a truth value stored as 1 differs from
// one stored as -1. A reference is compared by its target's address, not by the value there.
bool Variant::operator==(const Variant& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_I8:
    case VT_UI4:
    case VT_UI8:
      return int_ == o.int_;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      return real_ == o.real_;
    case VT_ERROR:
      return code_ == o.code_;
    case VT_BSTR:
      return text_ == o.text_;
    case VT_DISPATCH:
      return object_ == o.object_;
    case VT_ARRAY:
      return array_ == o.array_;
    case VT_BYREF:
      return ref_ == o.ref_;
    default:
      return false;
  }
}

// The output is written only after the source has been read, so both may be the same variant.
HRESULT ChangeType(const Variant& source, VarType to, Variant* out) {
  const Variant& from = source.Deref();
  if (out == nullptr) return E_POINTER;
  if (to == VT_EMPTY) {
    *out = Variant();
    return S_OK;
  }
  const VarType t = from.Type();
  // VT_BYREF can still appear after Deref, which follows one level only: the target is null or
  // itself a reference.
  if (t == VT_NULL || t == VT_ERROR || t == VT_DISPATCH || t == VT_ARRAY || t == VT_BYREF) return DISP_E_TYPEMISMATCH;
  if (to == VT_BSTR) {
    *out = Variant::Str(from.AsText());
    return S_OK;
  }
  // The source as an exact integer where it is one, else as a real.
  const bool integral = t == VT_EMPTY || t == VT_I2 || t == VT_I4 || t == VT_BOOL || t == VT_UI4 || t == VT_I8 || t == VT_UI8;
  // A long double with a 64-bit mantissa, as on x86, holds each 64-bit integer exactly; a double
  // would turn 9223372036854775807 into 2^63.
  long double value = 0;
  if (t == VT_BSTR) {
    double d = 0;
    if (strcasecmp(from.Text().c_str(), "True") == 0) d = -1;
    else if (strcasecmp(from.Text().c_str(), "False") == 0) d = 0;
    else if (!ParseNumber(from.Text(), &d)) return DISP_E_TYPEMISMATCH;
    value = d;
  } else if (t == VT_UI8) {
    // Read unsigned, because AsInt64 gives 0 for values above the signed range.
    value = static_cast<long double>(from.AsUint64());
  } else if (integral) {
    value = static_cast<long double>(from.AsInt64());
  } else {
    value = from.AsDouble();
  }
  // The value as a whole number within [low, high], reals rounded half to even.
  auto whole = [&](long double low, long double high, long double* w) {
    // NaN compares false with both limits and would otherwise pass the range check and reach an
    // integer cast.
    if (std::isnan(value)) return false;
    // Rounding comes before the range check: for VT_I2, 32767.4 becomes 32767 and fits, while
    // 32767.5 becomes 32768 and overflows.
    long double r = integral ? value : std::nearbyint(value);
    if (r < low || r > high) return false;
    *w = r;
    return true;
  };
  long double w = 0;
  switch (to) {
    case VT_I2:
      if (!whole(-32768.0L, 32767.0L, &w)) return DISP_E_OVERFLOW;
      *out = Variant::I2(static_cast<int16_t>(w));
      return S_OK;
    case VT_I4:
      if (!whole(-2147483648.0L, 2147483647.0L, &w)) return DISP_E_OVERFLOW;
      *out = Variant::I4(static_cast<int32_t>(w));
      return S_OK;
    case VT_UI4:
      if (!whole(0.0L, 4294967295.0L, &w)) return DISP_E_OVERFLOW;
      *out = Variant::UI4(static_cast<uint32_t>(w));
      return S_OK;
    case VT_I8:
      if (!whole(-9223372036854775808.0L, 9223372036854775807.0L, &w)) return DISP_E_OVERFLOW;
      *out = Variant::I8(static_cast<int64_t>(w));
      return S_OK;
    case VT_UI8:
      if (!whole(0.0L, 18446744073709551615.0L, &w)) return DISP_E_OVERFLOW;
      *out = Variant::UI8(static_cast<uint64_t>(w));
      return S_OK;
    case VT_R4:
      // Only finite values can overflow; an infinity or NaN is carried over as it is.
      if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return DISP_E_OVERFLOW;
      *out = Variant::R4(static_cast<float>(value));
      return S_OK;
    case VT_R8:
      *out = Variant::R8(static_cast<double>(value));
      return S_OK;
    case VT_DATE:
      // The negated form also turns NaN away, since both comparisons are then false. The open
      // upper limit admits a last day with a time, such as 2958465.75.
      if (!(value >= -657434.0L && value < 2958466.0L)) return DISP_E_OVERFLOW;
      *out = Variant::Date(static_cast<double>(value));
      return S_OK;
    case VT_BOOL:
      *out = Variant::Bool(value != 0);
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

// The unused second dimension gets one element at lower bound 0, so Index can use the same formula
// for both shapes. A negative count becomes 0.
SafeArray::SafeArray(int32_t lower, int32_t count)
    : dims_(1), lower1_(lower), count1_(count < 0 ? 0 : count), lower2_(0), count2_(1) {
  items_.resize(static_cast<size_t>(count1_));
}

SafeArray::SafeArray(int32_t lower1, int32_t count1, int32_t lower2, int32_t count2)
    : dims_(2), lower1_(lower1), count1_(count1 < 0 ? 0 : count1), lower2_(lower2), count2_(count2 < 0 ? 0 : count2) {
  // Widened before multiplying, as 70000 x 70000 exceeds 32 bits.
  items_.resize(static_cast<size_t>(count1_) * static_cast<size_t>(count2_));
}

size_t SafeArray::Index(int dims, int32_t i, int32_t j) const {
  if (dims != dims_) throw std::out_of_range("array of " + std::to_string(dims_) + " dimensions");
  // Subtracted in 64 bits, since a large index minus a negative lower bound can overflow 32 bits.
  int64_t a = int64_t(i) - lower1_, b = int64_t(j) - lower2_;
  if (a < 0 || a >= count1_ || b < 0 || b >= count2_) throw std::out_of_range("array index out of bounds");
  // In a zero-based 2 x 3 array, element (1, 2) lands at 1 * 3 + 2 = 5, the last one.
  return static_cast<size_t>(a) * static_cast<size_t>(count2_) + static_cast<size_t>(b);
}

Variant& SafeArray::At(int32_t i) { return items_[Index(1, i, lower2_)]; }
const Variant& SafeArray::At(int32_t i) const { return items_[Index(1, i, lower2_)]; }
Variant& SafeArray::At(int32_t i, int32_t j) { return items_[Index(2, i, j)]; }
const Variant& SafeArray::At(int32_t i, int32_t j) const { return items_[Index(2, i, j)]; }

void PrintTo(const Variant& v, std::ostream* out) { *out << "Variant(" << v.Type() << ", \"" << v.AsText() << "\")"; }

std::shared_ptr<SafeArray> NewArray(int32_t rows, int32_t columns) {
  return std::make_shared<SafeArray>(0, rows, 0, columns);
}

Variant ArrayOf(const std::vector<Variant>& items) {
  auto a = std::make_shared<SafeArray>(0, static_cast<int32_t>(items.size()));
  // Replaces the empty elements with the same number of items, which keeps the vector in step with
  // the array's count.
  a->Items() = items;
  return Variant::Array(a);
}

// Returns a copy, so changing the list leaves the array as it was.
std::vector<Variant> ArrayItems(const Variant& v) {
  const Variant& a = v.Deref();
  if (a.Type() != VT_ARRAY || !a.ArrayValue() || a.ArrayValue()->Dims() != 1) return {};
  return a.ArrayValue()->Items();
}

}  // namespace vauto
