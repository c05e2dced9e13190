// Variants and two-dimensional arrays.
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

namespace vauto {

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

double Variant::AsDouble() const {
  switch (type_) {
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
      return int_;
    case VT_R8:
    case VT_DATE:
      return real_;
    case VT_BSTR: {
      const char* s = text_.c_str();
      char* end = nullptr;
      double d = std::strtod(s, &end);
      return end == s ? 0.0 : d;
    }
    default:
      return 0.0;
  }
}

int32_t Variant::AsInt() const {
  if (type_ == VT_I2 || type_ == VT_I4 || type_ == VT_BOOL) return int_;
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
      return std::to_string(int_);
    case VT_BOOL:
      return int_ ? "True" : "False";
    case VT_R8:
    case VT_DATE: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, real_);
      return std::string(buf, r.ptr);
    }
    default:
      return std::string();
  }
}

bool Variant::operator==(const Variant& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
      return int_ == o.int_;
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
  }
  return false;
}

SafeArray::SafeArray(int32_t lower1, int32_t count1, int32_t lower2, int32_t count2)
    : lower1_(lower1), count1_(count1 < 0 ? 0 : count1), lower2_(lower2), count2_(count2 < 0 ? 0 : count2) {
  items_.resize(static_cast<size_t>(count1_) * static_cast<size_t>(count2_));
}

size_t SafeArray::Index(int32_t i, int32_t j) const {
  int64_t a = int64_t(i) - lower1_, b = int64_t(j) - lower2_;
  if (a < 0 || a >= count1_ || b < 0 || b >= count2_) throw std::out_of_range("array index out of bounds");
  return static_cast<size_t>(a) * static_cast<size_t>(count2_) + static_cast<size_t>(b);
}

Variant& SafeArray::At(int32_t i, int32_t j) { return items_[Index(i, j)]; }
const Variant& SafeArray::At(int32_t i, int32_t j) const { return items_[Index(i, j)]; }

void PrintTo(const Variant& v, std::ostream* out) { *out << "Variant(" << v.Type() << ", \"" << v.AsText() << "\")"; }

std::shared_ptr<SafeArray> NewArray(int32_t rows, int32_t columns) {
  return std::make_shared<SafeArray>(0, rows, 0, columns);
}

}  // namespace vauto
