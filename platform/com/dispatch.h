// Late-bound calls: an automation object answers members by name through two steps, the
// member's dispatch id by its name, then the call by that id with its arguments. `AutoCall` is
// the layer the programs call through; a failure raises `ComError` with its code and text.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/variant.h"

namespace vauto {

using DISPID = int32_t;

// Kinds of call, as the automation world numbers them.
enum CallKind : uint16_t { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4 };

// What an object says about a failed call.
struct ExcepInfo {
  std::string source;
  std::string description;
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

}  // namespace vauto
