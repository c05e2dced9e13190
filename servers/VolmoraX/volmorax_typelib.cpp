// VOLMORAXLib: the member table of IVolmoraCOM by which scripts reach it (dispatch ids 1 to 21
// in member order, each with the call of its method).
#include "servers/VolmoraX/volmora_com.h"

namespace vx {

using vauto::ArgReader;
using vauto::CallKind;
using vauto::HRESULT;
using vauto::Variant;

namespace {

// Each row of the table pairs a dispatch id and name with a thunk that turns a generic call into a
// typed one. The thunk gets the object as void* and X casts it back, so p must have been made from
// an IVolmoraCOM* itself: a cast from void* adjusts no base offset. ArgReader is given the
// expected argument count, and a status other than S_OK is returned before the object is touched.
// Otherwise the method runs, its outputs are packed into variants and its HRESULT goes back
// unchanged.
IVolmoraCOM* X(void* p) { return static_cast<IVolmoraCOM*>(p); }

// Thunks of the common shapes: a long result of no or one argument, a text result of a column.
#define VX_LONG0(method)                                                        \
  [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {            \
    ArgReader in(a, 0);                                                         \
    if (in.Status() != vauto::S_OK) return in.Status();                         \
    int32_t v = 0;                                                              \
    HRESULT hr = X(p)->method(&v);                                              \
    *r = Variant::I4(v);                                                        \
    return hr;                                                                  \
  }
// The text is read before the status is checked, so s reaches the method only once the status is
// S_OK. v starts at 0, which is what the script gets if the method leaves it unwritten.
#define VX_LONG_OF_TEXT(method)                                                 \
  [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {            \
    ArgReader in(a, 1);                                                         \
    std::string s = in.Text(0);                                                 \
    if (in.Status() != vauto::S_OK) return in.Status();                         \
    int32_t v = 0;                                                              \
    HRESULT hr = X(p)->method(s, &v);                                           \
    *r = Variant::I4(v);                                                        \
    return hr;                                                                  \
  }
// Type is the C++ type the method fills and Make the Variant factory that wraps it: GetDouble with
// double and R8 ends in Variant::R8(v). Type v{} gives 0 or an empty string when the method writes
// nothing. The shape fits one integer in and one value out, so Mrk2OLE uses it too.
#define VX_OF_COLUMN(method, Type, Make)                                        \
  [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {            \
    ArgReader in(a, 1);                                                         \
    int32_t n = in.Int(0);                                                      \
    if (in.Status() != vauto::S_OK) return in.Status();                         \
    Type v{};                                                                   \
    HRESULT hr = X(p)->method(n, &v);                                           \
    *r = Variant::Make(v);                                                      \
    return hr;                                                                  \
  }

// The call kinds as plain ints for the rows below; row 13, the one property put, names its flag in
// full.
constexpr int kMethod = vauto::DISPATCH_METHOD;
constexpr int kGet = vauto::DISPATCH_PROPERTYGET;

// Built once when the library is loaded and constant after that. A lambda without captures suits
// each row, since the object arrives as p on every call. The ids are what callers use to reach a
// member, so an existing one must keep its number.
const vauto::TypeLibrary kLibrary{
    LIBID_VOLMORAXLib, 1, 0, "VOLMORAXLib", "VolmoraX 1.0 Type Library",
    {vauto::TypeInfo(
        IID_IVolmoraCOM, "IVolmoraCOM",
        {
            {1, "Open", kMethod, VX_LONG_OF_TEXT(Open)},
            {2, "Close", kMethod, VX_LONG0(Close)},
            {3, "Execute", kMethod, VX_LONG_OF_TEXT(Execute)},
            {4, "Fetch", kMethod, VX_LONG0(Fetch)},
            {5, "GetString", kMethod, VX_OF_COLUMN(GetString, std::string, Str)},
            {6, "NRow", kGet, VX_LONG0(get_NRow)},
            {7, "ncol", kGet, VX_LONG0(get_ncol)},
            {8, "ColName", kGet,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // Written out instead of using VX_OF_COLUMN because of the result: the macro stores
               // it whatever the method returned.
               ArgReader in(a, 1);
               int32_t n = in.Int(0);
               if (in.Status() != vauto::S_OK) return in.Status();
               std::string name;
               HRESULT hr = X(p)->get_ColName(n, &name);
               // Only S_OK sets the result; with any other code, S_FALSE included, *r stays as the
               // caller left it.
               if (hr == vauto::S_OK) *r = Variant::Str(name);
               return hr;
             }},
            {9, "Seconds", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // Six integers, handed on in the order in which they came; one status check after
               // the loop covers all six reads.
               ArgReader in(a, 6);
               int32_t f[6];
               for (size_t i = 0; i < 6; ++i) f[i] = in.Int(i);
               if (in.Status() != vauto::S_OK) return in.Status();
               int32_t v = 0;
               HRESULT hr = X(p)->Seconds(f[0], f[1], f[2], f[3], f[4], f[5], &v);
               *r = Variant::I4(v);
               return hr;
             }},
            {10, "GetInt", kMethod, VX_OF_COLUMN(GetInt, int32_t, I4)},
            {11, "GetDouble", kMethod, VX_OF_COLUMN(GetDouble, double, R8)},
            {12, "Nearest", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // Nine arguments: three plain inputs, then three pairs of an integer and a real
               // that are written back.
               ArgReader in(a, 9);
               int32_t oid = in.Int(0), tm = in.Int(1), lim = in.Int(2);
               Variant* out[6];
               // Arguments 3 to 8 land in out[0] to out[5], so out[5] is the ninth argument. The
               // pointers are followed only after the status check.
               for (size_t i = 0; i < 6; ++i) out[i] = in.Out(3 + i);
               if (in.Status() != vauto::S_OK) return in.Status();
               // The first pair goes both ways: t1 and v1 start from the caller's values, while
               // the other two pairs start at 0 and only carry results out.
               int32_t t1 = out[0]->AsInt(), t2 = 0, t3 = 0, v = 0;
               double v1 = out[1]->AsDouble(), v2 = 0, v3 = 0;
               HRESULT hr = X(p)->Nearest(oid, tm, lim, &t1, &v1, &t2, &v2, &t3, &v3, &v);
               *out[0] = Variant::I4(t1);
               *out[1] = Variant::R8(v1);
               *out[2] = Variant::I4(t2);
               *out[3] = Variant::R8(v2);
               *out[4] = Variant::I4(t3);
               *out[5] = Variant::R8(v3);
               *r = Variant::I4(v);
               return hr;
             }},
            {13, "Server", vauto::DISPATCH_PROPERTYPUT,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant*) {
               // A property put yields no value, so the result pointer is left unnamed and
               // untouched.
               ArgReader in(a, 1);
               std::string name = in.Text(0);
               return in.Status() != vauto::S_OK ? in.Status() : X(p)->put_Server(name);
             }},
            {14, "Trend", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // The result is the long the method writes to v, not the points themselves.
               ArgReader in(a, 3);
               int32_t oid = in.Int(0), from = in.Int(1), to = in.Int(2);
               if (in.Status() != vauto::S_OK) return in.Status();
               int32_t v = 0;
               HRESULT hr = X(p)->Trend(oid, from, to, &v);
               *r = Variant::I4(v);
               return hr;
             }},
            {15, "Mrk2OLE", kMethod, VX_OF_COLUMN(Mrk2OLE, double, R8)},
            {16, "Add2Trend", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // The third argument is read as a real and the others as integers, matching the
               // parameter types of the method.
               ArgReader in(a, 4);
               int32_t oid = in.Int(0), t = in.Int(1);
               double val = in.Real(2);
               int32_t attr = in.Int(3);
               if (in.Status() != vauto::S_OK) return in.Status();
               int32_t v = 0;
               HRESULT hr = X(p)->Add2Trend(oid, t, val, attr, &v);
               *r = Variant::I4(v);
               return hr;
             }},
            {17, "OLE2Mrk", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // The reverse shape of Mrk2OLE, a real in and an integer out, which none of the
               // macros covers.
               ArgReader in(a, 1);
               double date = in.Real(0);
               if (in.Status() != vauto::S_OK) return in.Status();
               int32_t v = 0;
               HRESULT hr = X(p)->OLE2Mrk(date, &v);
               *r = Variant::I4(v);
               return hr;
             }},
            {18, "ErrTxt", kGet,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // Takes no argument; the text is stored whatever the HRESULT, unlike ColName.
               ArgReader in(a, 0);
               if (in.Status() != vauto::S_OK) return in.Status();
               std::string text;
               HRESULT hr = X(p)->get_ErrTxt(&text);
               *r = Variant::Str(text);
               return hr;
             }},
            {19, "Aggregate", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               ArgReader in(a, 6);
               int32_t oid = in.Int(0), t1 = in.Int(1), t2 = in.Int(2), func = in.Int(3);
               // Arguments 4 and 5 are outputs. The method fills locals first and these are copied
               // over after the call, so both arguments are overwritten even when it fails, with 0
               // if it wrote nothing.
               Variant* t = in.Out(4);
               Variant* val = in.Out(5);
               if (in.Status() != vauto::S_OK) return in.Status();
               int32_t mark = 0, v = 0;
               double value = 0;
               HRESULT hr = X(p)->Aggregate(oid, t1, t2, func, &mark, &value, &v);
               *t = Variant::I4(mark);
               *val = Variant::R8(value);
               *r = Variant::I4(v);
               return hr;
             }},
            {20, "Current", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               ArgReader in(a, 3);
               int32_t oid = in.Int(0);
               Variant* t = in.Out(1);
               Variant* val = in.Out(2);
               if (in.Status() != vauto::S_OK) return in.Status();
               // The mark is unsigned here and goes back as UI4, where Aggregate returns a signed
               // I4; a script sees a different variant type.
               uint32_t mark = 0;
               double value = 0;
               int32_t v = 0;
               HRESULT hr = X(p)->Current(oid, &mark, &value, &v);
               *t = Variant::UI4(mark);
               *val = Variant::R8(value);
               *r = Variant::I4(v);
               return hr;
             }},
            {21, "NewId", kMethod,
             [](void* p, CallKind, const std::vector<Variant>& a, Variant* r) {
               // Two texts, the table first and the column second; swapping them would still pass
               // the status check.
               ArgReader in(a, 2);
               std::string tbl = in.Text(0), col = in.Text(1);
               if (in.Status() != vauto::S_OK) return in.Status();
               int32_t v = 0;
               HRESULT hr = X(p)->NewId(tbl, col, &v);
               *r = Variant::I4(v);
               return hr;
             }},
        })}};

}  // namespace

// Hands out the one shared table by reference. The module's exports register and unregister from
// it and give out its address, so it has to live as long as the library is loaded.
const vauto::TypeLibrary& VolmoraxTypeLibrary() { return kLibrary; }

}  // namespace vx
