// The COM-like layer: variants and arrays, calls by name, activation by ProgID.
#include <gtest/gtest.h>

#include "platform/com/activation.h"
#include "platform/com/dispatch.h"

namespace vauto {
namespace {

TEST(Variant, ConvertsAsAutomationDoes) {
  struct Case { Variant v; double d; int i; std::string text; };
  const Case cases[] = {
      {Variant::R8(2.5), 2.5, 3, "2.5"},
      {Variant::I2(-7), -7, -7, "-7"},
      {Variant::Str("12.25"), 12.25, 12, "12.25"},
      {Variant::Str("abc"), 0, 0, "abc"},
      {Variant::Bool(true), -1, -1, "True"},
      {Variant(), 0, 0, ""},
      {Variant::R8(1e300), 1e300, 0, "1e+300"},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.v.AsDouble(), c.d) << c.text;
    EXPECT_EQ(c.v.AsInt(), c.i) << c.text;
    EXPECT_EQ(c.v.AsText(), c.text);
  }
  EXPECT_TRUE(Variant::Missing().IsMissing());
  EXPECT_FALSE(Variant::Error(DISP_E_EXCEPTION).IsMissing());
}

TEST(SafeArray, KeepsBoundsAndRefusesIndicesOutside) {
  SafeArray a(1, 2, 1, 3);
  EXPECT_EQ(a.Lower(1), 1);
  EXPECT_EQ(a.Upper(1), 2);
  EXPECT_EQ(a.Upper(2), 3);
  a.At(2, 3) = Variant::I4(5);
  EXPECT_EQ(a.At(2, 3).AsInt(), 5);
  EXPECT_THROW(a.At(0, 1), std::out_of_range);
  EXPECT_THROW(a.At(1, 4), std::out_of_range);
  EXPECT_THROW(a.At(3, 1), std::out_of_range);
}

class Counter : public DispatchTable {
 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Value", "Add", "Fail"};
    return m;
  }
  Variant Call(const std::string& member, CallKind kind, const std::vector<Variant>& args) override {
    if (member == "Value" && kind == DISPATCH_PROPERTYGET) return Variant::I4(value_);
    if (member == "Value" && kind == DISPATCH_PROPERTYPUT) { value_ = args.at(0).AsInt(); return {}; }
    if (member == "Add") { value_ += args.at(0).AsInt(); return Variant::I4(value_); }
    throw ComError(DISP_E_EXCEPTION, "the counter refused");
  }
  int value_ = 0;
};

TEST(AutoCall, CallsMembersByNameWithoutCaseAndRaisesFailures) {
  auto c = std::make_shared<Counter>();
  Put(c, "value", Variant::I4(4));
  EXPECT_EQ(Call(c, "ADD", {Variant::I4(3)}).AsInt(), 7);
  EXPECT_EQ(Get(c, "Value").AsInt(), 7);
  try {
    Call(c, "Missing");
    FAIL();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), DISP_E_UNKNOWNNAME);
    EXPECT_STREQ(e.what(), "Missing: Unknown name.");
  }
  try {
    Call(c, "Fail");
    FAIL();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), DISP_E_EXCEPTION);
    EXPECT_STREQ(e.what(), "Fail: the counter refused");
  }
  EXPECT_THROW(AutoCall(nullptr, DISPATCH_METHOD, "Add"), ComError);
  EXPECT_THROW(GetObject(c, "Value"), ComError);  // a number is no object
}

TEST(Activation, AProgIdNobodyRegisteredIsAnInvalidClassString) {
  try {
    CreateObject("Nobody.Here");
    FAIL();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), CO_E_CLASSSTRING);
    EXPECT_STREQ(e.what(), "Invalid class string");
  }
  {
    ScopedClass cls("Test.Counter", [] { return std::make_shared<Counter>(); });
    EXPECT_NE(CreateObject("test.counter"), nullptr);
  }
  EXPECT_THROW(CreateObject("Test.Counter"), ComError);
}

}  // namespace
}  // namespace vauto
