// The COM-like layer: variants and arrays, identifiers, calls by name and by member table,
// streams between threads, registrations and activation by ProgID.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/dispatch.h"
#include "platform/com/registry.h"
#include "tests/support/temp_home.h"

namespace vauto {
namespace {

// The accessors have no way to report a failure, so the table fixes what they fall back to: "abc"
// reads as 0, and 1e300, far beyond an int, reads as 0 too. AsInt takes 2.5 to 3, while ChangeType
// further down takes the same value to 2, so the two roundings must not be merged. True counts as
// -1.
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
  // Both values carry an error code, and IsMissing has to look at the code itself: an ordinary
  // failure passed as an argument must not pass for an omitted one.
  EXPECT_TRUE(Variant::Missing().IsMissing());
  EXPECT_FALSE(Variant::Error(DISP_E_EXCEPTION).IsMissing());
}

TEST(SafeArray, KeepsBoundsAndRefusesIndicesOutside) {
  // The arguments are a lower bound and a count per dimension, and dimensions are numbered from 1.
  // Here the first runs from 1 to 2 and the second from 1 to 3.
  SafeArray a(1, 2, 1, 3);
  EXPECT_EQ(a.Lower(1), 1);
  EXPECT_EQ(a.Upper(1), 2);
  EXPECT_EQ(a.Upper(2), 3);
  a.At(2, 3) = Variant::I4(5);
  EXPECT_EQ(a.At(2, 3).AsInt(), 5);
  // One index below the first dimension, one above the second, one above the first. With a flat
  // store an unchecked index could land on another valid element, so each dimension needs its own
  // check.
  EXPECT_THROW(a.At(0, 1), std::out_of_range);
  EXPECT_THROW(a.At(1, 4), std::out_of_range);
  EXPECT_THROW(a.At(3, 1), std::out_of_range);
}

// A minimal object called by name. Call compares names exactly, yet the tests reach it with
// "value" and "ADD", so the spelling it receives has to be the one listed in Members. State is
// kept in value_ between calls.
class Counter : public DispatchTable {
 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Value", "Add", "Fail"};
    return m;
  }
  Variant Call(const std::string& member, CallKind kind, const std::vector<Variant>& args) override {
    if (member == "Value" && kind == DISPATCH_PROPERTYGET) return Variant::I4(value_);
    // The new value of a property put arrives as the first argument; at() throws on an empty list
    // instead of reading past it.
    if (member == "Value" && kind == DISPATCH_PROPERTYPUT) { value_ = args.at(0).AsInt(); return {}; }
    if (member == "Add") { value_ += args.at(0).AsInt(); return Variant::I4(value_); }
    // "Fail" ends here, and so does "Value" with a call kind other than get or put.
    throw ComError(DISP_E_EXCEPTION, "the counter refused");
  }
  int value_ = 0;
};

// The counter carries the sequence: the put stores 4, adding 3 returns 7, and the get must then
// see the same 7.
TEST(AutoCall, CallsMembersByNameWithoutCaseAndRaisesFailures) {
  auto c = std::make_shared<Counter>();
  Put(c, "value", Variant::I4(4));
  EXPECT_EQ(Call(c, "ADD", {Variant::I4(3)}).AsInt(), 7);
  EXPECT_EQ(Get(c, "Value").AsInt(), 7);
  try {
    Call(c, "Missing");
    // FAIL records the failure and leaves the test. Without it a call that wrongly succeeds would
    // skip the catch block and go unnoticed.
    FAIL();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), DISP_E_UNKNOWNNAME);
    // The message starts with the member's name, so a script author can tell which call failed.
    // The same prefix stands before the object's own text in the "Fail" case.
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
    // The registration lasts as long as cls does. It needs a name and a block of its own, because
    // the lookup after the block expects the class to be gone again.
    ScopedClass cls("Test.Counter", [] { return std::make_shared<Counter>(); });
    EXPECT_NE(CreateObject("test.counter"), nullptr);
  }
  EXPECT_THROW(CreateObject("Test.Counter"), ComError);
}

// The refused texts each break one rule: no braces, an X among the hex digits, a C where the first
// dash belongs, and nothing at all. The one with the C has the full length of 38, so a check of
// length alone would let it through.
TEST(Guid, ReadsEitherCaseAndWritesUpperCase) {
  struct Case { const char* text; bool valid; const char* written; };
  const Case cases[] = {
      {"{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}", true, "{8D2EEA35-CBEB-49B1-8F3E-68C8F50F38D8}"},
      {"{00020400-0000-0000-c000-000000000046}", true, "{00020400-0000-0000-C000-000000000046}"},
      {"8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8", false, ""},
      {"{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38DX}", false, ""},
      {"{8D2EEA35CCBEB-49b1-8F3E-68C8F50F38D8}", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto g = ParseGuid(c.text);
    ASSERT_EQ(g.has_value(), c.valid) << c.text;
    if (g) {
      EXPECT_EQ(GuidText(*g), c.written);
    }
  }
  EXPECT_EQ(GuidText(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  EXPECT_FALSE(IID_IUnknown == IID_IClassFactory);
}

// Unlike the accessors, ChangeType reports what it cannot convert. Overflow rows lie just outside
// the target: 40000 is over 32767, -1 is under 0, and 1e39 is over the largest float, about
// 3.4e38. An empty variant becomes 0, but Null is a type mismatch.
TEST(Variant, ChangesTypeAsTheAutomationWorldDoes) {
  struct Case { Variant from; VarType to; HRESULT hr; std::string text; };
  const Case cases[] = {
      {Variant::R4(0), VT_I4, S_OK, "0"},
      {Variant::R4(0), VT_BOOL, S_OK, "False"},
      {Variant::R4(0), VT_DATE, S_OK, "0"},
      {Variant::R4(0), VT_DISPATCH, DISP_E_BADVARTYPE, ""},
      {Variant::R8(2.5), VT_I4, S_OK, "2"},  // half to even
      {Variant::R8(3.5), VT_I2, S_OK, "4"},
      {Variant::R8(40000), VT_I2, DISP_E_OVERFLOW, ""},
      {Variant::R8(-1), VT_UI4, DISP_E_OVERFLOW, ""},
      {Variant::R8(1e39), VT_R4, DISP_E_OVERFLOW, ""},
      {Variant::Str(" 12.5 "), VT_R8, S_OK, "12.5"},
      {Variant::Str("12x"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant::Str("true"), VT_I4, S_OK, "-1"},
      {Variant::I4(7), VT_BOOL, S_OK, "True"},
      {Variant::Bool(true), VT_I4, S_OK, "-1"},
      {Variant::UI8(18446744073709551615ull), VT_I8, DISP_E_OVERFLOW, ""},
      {Variant::I8(-5), VT_BSTR, S_OK, "-5"},
      {Variant(), VT_R8, S_OK, "0"},
      {Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant::R8(3000000.0), VT_DATE, DISP_E_OVERFLOW, ""},
  };
  for (const auto& c : cases) {
    Variant out;
    EXPECT_EQ(ChangeType(c.from, c.to, &out), c.hr) << c.from.AsText() << " -> " << c.to;
    // The output is compared after success alone; for a refused conversion the test makes no
    // demand on what is left in it.
    if (c.hr == S_OK) {
      EXPECT_EQ(out.Type(), c.to);
      EXPECT_EQ(out.AsText(), c.text);
    }
  }
}

// The number of indices must match the number of dimensions. one.At(1, 1) throws although 1 is a
// valid index of that array, and two.At(1) throws although 1 lies within the first dimension.
TEST(SafeArray, HasOneOrTwoDimensionsAndRefusesTheOtherIndexing) {
  SafeArray one(1, 3);
  EXPECT_EQ(one.Dims(), 1);
  EXPECT_EQ(one.Upper(1), 3);
  one.At(3) = Variant::Str("c");
  EXPECT_EQ(one.At(3).Text(), "c");
  EXPECT_THROW(one.At(0), std::out_of_range);
  EXPECT_THROW(one.At(1, 1), std::out_of_range);
  SafeArray two(0, 2, 0, 3);
  EXPECT_EQ(two.Dims(), 2);
  EXPECT_THROW(two.At(1), std::out_of_range);
}

// Bounds that peers and clients choose freely: an array may end at the largest 32-bit index,
// and an empty one may start at the smallest.
TEST(SafeArray, BoundsAtTheEndsOfTheIndexRange) {
  // The upper bound is lower + count - 1. For 2147483645 and 3 that is 2147483647, which fits, but
  // lower + count on the way does not. An empty array at the smallest index ends at -2147483649,
  // so bounds are compared in 64 bits.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  const struct {
    int32_t lower, count;
    int64_t upper;
  } cases[] = {{kMax, 1, kMax}, {kMax - 2, 3, kMax}, {kMin, 0, int64_t{kMin} - 1}, {kMin, 2, int64_t{kMin} + 1}};
  for (const auto& c : cases) {
    SafeArray one(c.lower, c.count);
    EXPECT_EQ(one.Upper(1), c.upper) << c.lower;
    SafeArray two(0, 1, c.lower, c.count);
    EXPECT_EQ(two.Upper(2), c.upper) << c.lower;
    // An empty array has no last element to write, and its upper bound may not fit the 32-bit
    // index, so the cast below is valid only with a count above zero.
    if (c.count > 0) {
      one.At(static_cast<int32_t>(c.upper)) = Variant::I4(7);
      // Reading through Items shows that the highest index maps to the last stored element, not
      // merely to some element that At finds again.
      EXPECT_EQ(one.Items().back().AsInt(), 7);
    }
  }
}

// The reference points at the caller's variant, so that variant must outlive it. Reads go through
// to the target, and a variant that is no reference has a null target, which callees use to
// recognise one.
TEST(Variant, AReferenceLetsTheCalleeWriteTheCallersVariant) {
  Variant mine = Variant::I4(1);
  Variant ref = Variant::Ref(&mine);
  EXPECT_EQ(ref.AsInt(), 1);
  *ref.RefTarget() = Variant::Str("two");
  EXPECT_EQ(mine.Text(), "two");
  EXPECT_EQ(Variant::I4(1).RefTarget(), nullptr);
}

// An interface with a member table, as a server module describes its interfaces.
class IAdder : public IDispatchObject {
 public:
  virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
  virtual HRESULT Split(double value, Variant* whole, Variant* fraction) = 0;
};

// The table is built on the first call and shared by all Adder objects, so its entries may hold no
// state of an object; they get the object as p on each call.
const TypeInfo& AdderInfo() {
  static const TypeInfo info(IID_IDispatch, "IAdder", {
      {1, "Add", DISPATCH_METHOD, [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
         // The reader is told how many arguments to expect. With one argument instead of two, the
         // caller gets DISP_E_BADPARAMCOUNT.
         ArgReader in(a, 2);
         // sum starts at 0 because Add leaves it untouched when it refuses a negative a.
         int32_t x = in.Int(0), y = in.Int(1), sum = 0;
         // The status is asked after the reads and before the call, so a bad argument, such as the
         // text "x" for an integer, never reaches the object.
         if (in.Status() != S_OK) return in.Status();
         HRESULT hr = static_cast<IAdder*>(p)->Add(x, y, &sum);
         *r = Variant::I4(sum);
         return hr;
       }},
      {2, "Split", DISPATCH_METHOD, [](void* p, CallKind, const std::vector<Variant>& a, Variant*) {
         ArgReader in(a, 3);
         double v = in.Real(0);
         // An output needs an argument passed by reference. A plain I4(0) here ends in
         // DISP_E_TYPEMISMATCH at the status check, before Split could write through the pointer.
         Variant* whole = in.Out(1);
         Variant* fraction = in.Out(2);
         if (in.Status() != S_OK) return in.Status();
         return static_cast<IAdder*>(p)->Split(v, whole, fraction);
       }},
  });
  return info;
}

// An object with its own reference count, which starts at 0: whoever creates it must take a
// reference before anything releases one. It deletes itself at the last release, so it has to come
// from new.
class Adder : public IAdder {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      // The reference added here belongs to the caller, who must release it. A refusal adds none
      // and hands back null.
      AddRef();
      *out = static_cast<IAdder*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    // The new count is kept in a local because the object, and refs with it, may be gone by the
    // time the count is returned.
    uint32_t n = --refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 1; return S_OK; }
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override { return AdderInfo().GetIDsOfNames(name, id); }
  HRESULT Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result, ExcepInfo* info) override {
    // The entries cast the void pointer back to IAdder*, so it must be an IAdder* that goes in; a
    // pointer of another type in the hierarchy might not survive the round trip.
    return AdderInfo().Invoke(static_cast<IAdder*>(this), id, kind, args, result, info);
  }
  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
    if (a < 0) return E_INVALIDARG;
    *sum = a + b;
    // Adding 0 gives a success code other than S_OK, which lets a test check that callers do not
    // mistake it for a failure.
    return b == 0 ? S_FALSE : S_OK;
  }
  HRESULT Split(double value, Variant* whole, Variant* fraction) override {
    *whole = Variant::I4(static_cast<int32_t>(value));
    *fraction = Variant::R8(value - static_cast<int32_t>(value));
    return S_OK;
  }
  // Atomic because the stream test releases a reference from a second thread; public so that tests
  // can read the count.
  std::atomic<uint32_t> refs{0};
};

TEST(TypeInfo, CallsMembersByTheirTableWithReferencesAndReportsTheirFailures) {
  auto* adder = new Adder;
  // The shared pointer takes a reference of its own, which moves the count from 0 to 1.
  std::shared_ptr<IDispatch> held = SharedDispatch(adder);
  EXPECT_EQ(adder->refs, 1u);
  EXPECT_EQ(DispatchObjectOf(held), static_cast<IDispatchObject*>(adder));
  // The text "3" is converted on the way to the integer parameter, giving 2 + 3 = 5.
  EXPECT_EQ(Call(held, "add", {Variant::I4(2), Variant::Str("3")}).AsInt(), 5);
  EXPECT_EQ(Call(held, "Add", {Variant::I4(2), Variant::I4(0)}).AsInt(), 2);  // S_FALSE is success
  Variant whole, fraction;
  Call(held, "Split", {Variant::R8(2.25), Variant::Ref(&whole), Variant::Ref(&fraction)});
  EXPECT_EQ(whole.AsInt(), 2);
  EXPECT_DOUBLE_EQ(fraction.AsDouble(), 0.25);
  // Errors found while reading arguments keep their own codes. In the last row the method itself
  // refuses -1, and the caller sees the general DISP_E_EXCEPTION.
  struct Bad { const char* member; std::vector<Variant> args; HRESULT hr; };
  const Bad bad[] = {
      {"Add", {Variant::I4(1)}, DISP_E_BADPARAMCOUNT},
      {"Add", {Variant::Str("x"), Variant::I4(1)}, DISP_E_TYPEMISMATCH},
      {"Add", {Variant::Missing(), Variant::I4(1)}, DISP_E_PARAMNOTFOUND},
      {"Split", {Variant::R8(1), Variant::I4(0), Variant::I4(0)}, DISP_E_TYPEMISMATCH},  // outputs by reference
      {"Add", {Variant::I4(-1), Variant::I4(1)}, DISP_E_EXCEPTION},
  };
  for (const auto& b : bad) {
    try {
      Call(held, b.member, b.args);
      ADD_FAILURE() << b.member;
    } catch (const ComError& e) {
      EXPECT_EQ(e.Code(), b.hr) << b.member << " " << e.what();
    }
  }
  DISPID id = 0;
  // Id 2 is Split, which the table offers as a method only, so asking for it as a property finds
  // no member.
  EXPECT_EQ(adder->Invoke(2, DISPATCH_PROPERTYGET, {}, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(adder->GetIDsOfNames("Nothing", &id), DISP_E_UNKNOWNNAME);
  ExcepInfo info;
  EXPECT_EQ(adder->Invoke(1, DISPATCH_METHOD, {Variant::I4(-1), Variant::I4(1)}, nullptr, &info), DISP_E_EXCEPTION);
  // The code the method returned is not lost behind DISP_E_EXCEPTION: it travels in scode.
  EXPECT_EQ(info.scode, E_INVALIDARG);
  held.reset();  // the object went with its last reference
}

// The test's own reference makes the count 1 and the one held by the stream makes it 2, so the
// object stays alive while neither thread has unpacked it.
TEST(InterfaceStream, CarriesAReferenceToAnotherThread) {
  auto* adder = new Adder;
  adder->AddRef();
  InterfaceStream* stream = nullptr;
  ASSERT_EQ(MarshalInterThread(IID_IDispatch, adder, &stream), S_OK);
  EXPECT_EQ(adder->refs, 2u);
  InterfaceStream* refused = nullptr;
  EXPECT_EQ(MarshalInterThread(IID_IClassFactory, adder, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, nullptr);
  int32_t sum = 0;
  std::thread([&] {
    IAdder* there = nullptr;
    // A failed ASSERT here leaves the lambda, not the test; sum then stays 0 and the check after
    // the join fails as well.
    ASSERT_EQ(UnmarshalFromStream(stream, IID_IDispatch, reinterpret_cast<void**>(&there)), S_OK);
    there->Add(20, 22, &sum);
    there->Release();
  }).join();
  EXPECT_EQ(sum, 42);
  // Reaching 0 shows that unpacking passed the stream's reference on to the thread, which released
  // it, and that the refused marshalling kept none.
  EXPECT_EQ(adder->Release(), 0u);
}

TEST(Registry, FindsAClassByItsProgIdDirectlyOrThroughItsCurrentVersion) {
  testing_support::TempHome home;
  const std::string clsid = "{8B4DEB34-1D7F-4154-becc-23028971C8D1}";
  ASSERT_TRUE(SetClassKey("Some.Thing.1\\CLSID", clsid));
  ASSERT_TRUE(SetClassKey("Some.Thing\\CurVer", "Some.Thing.1"));
  // Two names that point at each other: the lookup must give up without a class instead of
  // following them forever.
  ASSERT_TRUE(SetClassKey("Loop.A\\CurVer", "Loop.B"));
  ASSERT_TRUE(SetClassKey("Loop.B\\CurVer", "Loop.A"));
  // Key names are found in either case, but the value comes back as it was stored, with its
  // lower-case "becc".
  EXPECT_EQ(ClassKeyValue("some.thing.1\\clsid"), clsid);
  struct Case { const char* prog_id; bool found; };
  for (const Case& c : {Case{"Some.Thing.1", true}, Case{"SOME.THING", true}, Case{"Loop.A", false},
                        Case{"Other", false}, Case{"", false}}) {
    auto g = ClassOfProgId(c.prog_id);
    EXPECT_EQ(g.has_value(), c.found) << c.prog_id;
    if (g) {
      EXPECT_EQ(GuidText(*g), "{8B4DEB34-1D7F-4154-BECC-23028971C8D1}");
    }
  }
  CLSID found;
  EXPECT_EQ(CLSIDFromProgID("Other", &found), CO_E_CLASSSTRING);
  // Deleting a key takes its subkeys along, as the check for CurVer below shows.
  EXPECT_TRUE(DeleteClassKey("Some.Thing"));
  EXPECT_FALSE(DeleteClassKey("Some.Thing"));  // gone already
  EXPECT_FALSE(ClassKeyExists("Some.Thing\\CurVer"));
  // A class registered without a library to load.
  ASSERT_TRUE(SetClassKey("Broken\\CLSID", clsid));
  // The ProgID and class id resolve, and it is the loading that fails. The caller therefore gets
  // CO_E_DLLNOTFOUND, not the invalid class string of an unknown ProgID.
  ASSERT_TRUE(SetClassKey("CLSID\\" + clsid + "\\InprocServer32", "/nowhere/Broken.so"));
  try {
    CreateObject("Broken");
    FAIL();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), CO_E_DLLNOTFOUND);
  }
  const TypeLibrary* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(*ParseGuid(clsid), 1, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadTypeLib("/nowhere/Broken.so", &lib), TYPE_E_CANTLOADLIBRARY);
}

}  // namespace
}  // namespace vauto
