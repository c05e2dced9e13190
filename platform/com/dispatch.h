// Late-bound calls: an automation object answers members by name through two steps, the
// member's dispatch id by its name, then the call by that id with its arguments. `AutoCall` is
// the layer the programs call through; a failure raises `ComError` with its code and text.
//
// Objects of the COM contract (reference counted, asked for interfaces by identifier) give their
// late-bound part as IDispatchObject; their member tables stand where type libraries stood:
// a `TypeLibrary` of `TypeInfo` tables (names, dispatch ids and how to call each member), which
// a server module exports and which is found through its registration (LoadRegTypeLib) or its
// file (LoadTypeLib).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace vauto {

using DISPID = int32_t;

// Kinds of call, as the automation world numbers them. A script host that cannot tell a method
// from a property asks for DISPATCH_METHOD | DISPATCH_PROPERTYGET.
enum CallKind : uint16_t { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4 };
constexpr CallKind DISPATCH_METHOD_OR_GET = static_cast<CallKind>(DISPATCH_METHOD | DISPATCH_PROPERTYGET);

// What an object says about a failed call.
struct ExcepInfo {
  std::string source;
  std::string description;
  HRESULT scode = 0;  // the member's own result code, when it gave one
};

class IDispatch {
 public:
  virtual ~IDispatch() = default;
  // The id of a member; names compare without regard to ASCII case. DISP_E_UNKNOWNNAME when the
  // object has no such member.
  virtual HRESULT GetIDsOfNames(const std::string& name, DISPID* id) = 0;
  // Calls the member. `args` are in the member's parameter order (first parameter first); a
  // property put carries the new value as its last argument. DISP_E_EXCEPTION with `info`
  // filled when the member failed.
  virtual HRESULT Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                         ExcepInfo* info) = 0;
};

// A failed automation call: its result code and a description.
class ComError : public std::runtime_error {
 public:
  ComError(HRESULT code, const std::string& text) : std::runtime_error(text), code_(code) {}
  HRESULT Code() const { return code_; }

 private:
  HRESULT code_;
};

// The text the automation world gives for a result code ("Unknown name.", ...).
std::string DescribeResult(HRESULT code);

// Calls member `name` of `object` (arguments in parameter order). Raises ComError: no object
// (E_POINTER text "NULL object"), unknown member, or the member's failure with its description.
Variant AutoCall(IDispatch* object, CallKind kind, const std::string& name,
                 const std::vector<Variant>& args = {});

// Short forms.
inline Variant Get(const std::shared_ptr<IDispatch>& o, const std::string& name,
                   const std::vector<Variant>& args = {}) {
  return AutoCall(o.get(), DISPATCH_PROPERTYGET, name, args);
}
inline void Put(const std::shared_ptr<IDispatch>& o, const std::string& name, const Variant& value) {
  AutoCall(o.get(), DISPATCH_PROPERTYPUT, name, {value});
}
inline Variant Call(const std::shared_ptr<IDispatch>& o, const std::string& name,
                    const std::vector<Variant>& args = {}) {
  return AutoCall(o.get(), DISPATCH_METHOD, name, args);
}
// The object that a property or method gives; ComError with DISP_E_TYPEMISMATCH when the
// result is no object.
std::shared_ptr<IDispatch> GetObject(const std::shared_ptr<IDispatch>& o, const std::string& name,
                                     const std::vector<Variant>& args = {});

// Helper for objects written in this process: members in a table, ids by position.
class DispatchTable : public IDispatch {
 public:
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override;
  HRESULT Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                 ExcepInfo* info) override;

 protected:
  // The object's member names; a name's position is its id (from 1).
  virtual const std::vector<std::string>& Members() const = 0;
  // The call of a known member. Throws ComError (or any std::exception) to fail.
  virtual Variant Call(const std::string& member, CallKind kind, const std::vector<Variant>& args) = 0;
};

// ---- Objects of the COM contract ---------------------------------------------------------------

// The late-bound part of a reference-counted object (QueryInterface for IID_IDispatch gives it).
class IDispatchObject : public IUnknown, public IDispatch {
 public:
  // 1 when the object describes itself by a type information, else 0.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;

 protected:
  ~IDispatchObject() override = default;
};

// A holder of the late-bound interface for the calls above: it takes a reference of its own and
// gives it back when the last copy goes.
std::shared_ptr<IDispatch> SharedDispatch(IDispatchObject* object);
// The object of the COM contract behind such a holder (nullptr for an object of this process
// that has none); no reference is taken.
IDispatchObject* DispatchObjectOf(const std::shared_ptr<IDispatch>& holder);

// An object of the COM contract written in this process: counted references (it goes at 0), IUnknown and
// IDispatch its interfaces, members in a table as DispatchTable
// has them.
class AutomationObject : public IDispatchObject {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override;
  HRESULT Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                 ExcepInfo* info) override;
  // A reference for a holder that finds the object in a table of its own: false (and none) when
  // its last reference is already going.
  bool AddRefIfAlive();

 protected:
  ~AutomationObject() override = default;
  virtual const std::vector<std::string>& Members() const = 0;
  virtual Variant Call(const std::string& member, CallKind kind, const std::vector<Variant>& args) = 0;

 private:
  std::atomic<uint32_t> refs_{0};
};

// ---- Member tables (type information) --------------------------------------------------------

// Calls one member on the interface `iface` with the arguments in parameter order; the member's
// own HRESULT. Thunks convert the arguments with ArgReader.
using MemberThunk = HRESULT (*)(void* iface, CallKind kind, const std::vector<Variant>& args, Variant* result);

struct MemberInfo {
  DISPID id;
  const char* name;
  int kinds;  // the CallKind bits the member answers
  MemberThunk call;
};

// The members of one interface.
class TypeInfo {
 public:
  TypeInfo(IID iid, std::string name, std::vector<MemberInfo> members)
      : iid_(iid), name_(std::move(name)), members_(std::move(members)) {}
  const IID& Iid() const { return iid_; }
  const std::string& Name() const { return name_; }
  const std::vector<MemberInfo>& Members() const { return members_; }
  // The id of a member (names without regard to ASCII case), or DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) const;
  // Calls the member on `iface`: DISP_E_MEMBERNOTFOUND for an unknown id or a kind the member
  // does not answer; the thunk's argument errors (DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH,
  // DISP_E_PARAMNOTFOUND) as they are; a member that fails gives DISP_E_EXCEPTION with its code
  // in `info`; a member's success code (S_FALSE) is S_OK to the caller.
  HRESULT Invoke(void* iface, DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                 ExcepInfo* info) const;

 private:
  IID iid_;
  std::string name_;
  std::vector<MemberInfo> members_;
};

// A type library: an identity, a version and the tables of its interfaces.
struct TypeLibrary {
  Guid libid;
  uint16_t major = 1, minor = 0;
  std::string name;
  std::string help;
  std::vector<TypeInfo> infos;
  // The table of an interface, or nullptr.
  const TypeInfo* InfoOfGuid(const IID& iid) const;
};

// The entry point by which a server module gives its type library ("resource TYPELIB 1").
extern "C" {
using TypeLibraryProc = const TypeLibrary* (*)();
}
inline constexpr const char* kTypeLibraryEntry = "VautoTypeLibrary";

// The type library registered under its identity and version (key TypeLib\{libid}\maj.min\0\win32
// names the module): TYPE_E_LIBNOTREGISTERED when it is not registered, TYPE_E_CANTLOADLIBRARY
// when its module cannot be loaded or has none.
HRESULT LoadRegTypeLib(const Guid& libid, uint16_t major, uint16_t minor, const TypeLibrary** out);
// The type library of a module file: a path, or a bare file name looked for where the dynamic
// loader looks for libraries. TYPE_E_CANTLOADLIBRARY when it cannot be loaded or has none.
HRESULT LoadTypeLib(const std::string& file, const TypeLibrary** out);
// Registers / removes the library's keys (TypeLib\{libid}\maj.min with its name, \0\win32 the
// module's path, \FLAGS "0", \HELPDIR the module's folder; Interface\{iid} with its name and
// TypeLib): S_OK, or E_ACCESSDENIED when the key store cannot be written.
HRESULT RegisterTypeLib(const TypeLibrary& lib, const std::string& module_path);
HRESULT UnRegisterTypeLib(const TypeLibrary& lib);

// Reads and converts the arguments of a member call for a thunk: a count that does not match
// sets DISP_E_BADPARAMCOUNT, a value that does not convert DISP_E_TYPEMISMATCH, an output
// argument that is no reference DISP_E_TYPEMISMATCH; the first error is kept in Status().
class ArgReader {
 public:
  ArgReader(const std::vector<Variant>& args, size_t count);
  int32_t Int(size_t i);
  uint32_t Uint(size_t i);
  double Real(size_t i);
  std::string Text(size_t i);
  // The caller's variant behind a reference argument.
  Variant* Out(size_t i);
  HRESULT Status() const { return status_; }

 private:
  bool Convert(size_t i, VarType type, Variant* out);
  const std::vector<Variant>& args_;
  HRESULT status_ = S_OK;
};

}  // namespace vauto
