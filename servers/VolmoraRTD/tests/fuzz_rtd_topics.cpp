// Fuzz target: what a spreadsheet hands a VolmoraRTD object through its member table: calls by
// member id with arguments of any type, the topic strings of ConnectData among them, on a small
// configuration. The input is a list of calls, each
//   u8 member (0..5 ServerStart, ConnectData, RefreshData, DisconnectData, Heartbeat,
//      ServerTerminate; 6 any id, read next as i32), u8 argument count (% 6), then per argument
//      u8 by-reference (bit 0) and a variant;
// a variant is u8 type (% 11: empty, I4, R8, text of u16 length, bool, missing, null, an array
// of one dimension (i32 lower bound, u8 count % 17), of two (i32, u8 % 5, i32, u8 % 9), UI4,
// the client's update callback) and its value. Every call must end with a result and leave the
// object consistent: RefreshData reports as many values as topics.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/rtd.h"
#include "servers/VolmoraRTD/rtd_server.h"
#include "tests/support/fuzz_home.h"

namespace {

using vauto::Variant;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool AtEnd() const { return p_ == end_; }
  uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64() {
    uint64_t bits = U32();
    bits |= static_cast<uint64_t>(U32()) << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::string Text() {
    size_t n = U8();
    n |= static_cast<size_t>(U8()) << 8;
    n = n < static_cast<size_t>(end_ - p_) ? n : static_cast<size_t>(end_ - p_);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The spreadsheet's update callback.
class Events final : public vauto::RtdUpdateEventBase {
 public:
  vauto::HRESULT UpdateNotify() override { return vauto::S_OK; }
  vauto::HRESULT Disconnect() override { return vauto::S_OK; }
};

Variant Value(Input& in, int depth) {
  static Events events;
  const int type = in.U8() % 11;
  switch (type) {
    case 0: return Variant();
    case 1: return Variant::I4(in.I32());
    case 2: return Variant::R8(in.F64());
    case 3: return Variant::Str(in.Text());
    case 4: return Variant::Bool(in.U8() & 1);
    case 5: return Variant::Missing();
    case 6: return Variant::Null();
    case 7:
    case 8: {
      const bool two = type == 8;
      const int32_t lower1 = in.I32();
      const int32_t count1 = in.U8() % (two ? 5 : 17);
      const int32_t lower2 = two ? in.I32() : 0;
      const int32_t count2 = two ? in.U8() % 9 : 1;
      if (depth > 2) return Variant();
      auto a = two ? std::make_shared<vauto::SafeArray>(lower1, count1, lower2, count2)
                   : std::make_shared<vauto::SafeArray>(lower1, count1);
      for (auto& item : a->Items()) item = Value(in, depth + 1);
      return Variant::Array(std::move(a));
    }
    case 9: return Variant::UI4(in.U32());
    default: return Variant::Object(vauto::SharedDispatch(&events));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vauto::TypeInfo* members = [] {
    testing_support::FuzzInstallation();
    return vrtd::RtdTypeLibrary().InfoOfGuid(vauto::IID_IRtdServer);
  }();
  vrtd::RtdClassFactory factory(&vrtd::Counts(), vauto::CLASS_E_NOAGGREGATION);
  vauto::ComPtr<vauto::IRtdServer> server;
  if (factory.CreateInstance(nullptr, vauto::IID_IRtdServer, server.OutVoid()) != vauto::S_OK) __builtin_trap();
  Input in(data, size);
  std::vector<Variant> kept;
  while (!in.AtEnd()) {
    const uint8_t member = in.U8() % 7;
    const vauto::DISPID id = member < 6 ? vauto::kDispServerStart + member : in.I32();
    const size_t count = in.U8() % 6;
    std::vector<Variant> values(count), args(count);
    for (size_t i = 0; i < count; ++i) {
      const bool by_reference = in.U8() & 1;
      values[i] = Value(in, 0);
      args[i] = by_reference ? Variant::Ref(&values[i]) : values[i];
    }
    Variant result;
    vauto::ExcepInfo info;
    const vauto::HRESULT hr = members->Invoke(static_cast<vauto::IRtdServer*>(server.Get()), id,
                                              vauto::DISPATCH_METHOD, args, &result, &info);
    if (id == vauto::kDispRefreshData && hr == vauto::S_OK) {
      // Topic ids in row 0 and values in row 1, as many as the count says.
      const auto& a = result.ArrayValue();
      if (!a || a->Dims() != 2 || a->Count(1) != 2 || a->Count(2) != args[0].Deref().AsInt()) __builtin_trap();
    }
    kept.push_back(std::move(result));
    for (auto& v : values) kept.push_back(std::move(v));
  }
  server->ServerTerminate();
  return 0;
}
