// Texts and sequences across the office's bridge: UTF-8 on our side, the office's own strings on the other.
#pragma once

#include <string>
#include <initializer_list>

#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Sequence.hxx>

#include <rtl/string.hxx>
#include <rtl/ustring.hxx>

namespace vsheet {

using rtl::OString;
using rtl::OUString;

inline OUString U(const std::string& s) {
  return OUString(s.data(), static_cast<sal_Int32>(s.size()), RTL_TEXTENCODING_UTF8);
}

inline std::string S(const OUString& s) {
  OString o = rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8);
  return std::string(o.getStr(), static_cast<size_t>(o.getLength()));
}

// A sequence of the given items (the office's sequences take no initializer lists here).
template <class T>
css::uno::Sequence<T> SeqOf(std::initializer_list<T> items) {
  css::uno::Sequence<T> s(static_cast<sal_Int32>(items.size()));
  sal_Int32 i = 0;
  for (const auto& item : items) s.getArray()[i++] = item;
  return s;
}

}  // namespace vsheet
