// Late-bound calls by member name, and the member table of objects written in this process.
#include "platform/com/dispatch.h"

#include <cstdio>
#include <strings.h>

namespace vauto {

std::string DescribeResult(HRESULT code) {
  switch (code) {
    case DISP_E_UNKNOWNNAME: return "Unknown name.";
    case DISP_E_EXCEPTION: return "Exception occurred.";
    case DISP_E_PARAMNOTFOUND: return "Parameter not found.";
    case DISP_E_TYPEMISMATCH: return "Type mismatch.";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters.";
    case DISP_E_MEMBERNOTFOUND: return "Member not found.";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case E_FAIL: return "Unspecified error";
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "Error 0x%08x", static_cast<unsigned>(code));
  return buf;
}

Variant AutoCall(IDispatch* object, CallKind kind, const std::string& name, const std::vector<Variant>& args) {
  if (!object) throw ComError(static_cast<HRESULT>(0x80004003), "NULL object: " + name);
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(name, &id);
  if (hr != S_OK) throw ComError(hr, name + ": " + DescribeResult(hr));
  Variant result;
  ExcepInfo info;
  hr = object->Invoke(id, kind, args, &result, &info);
  if (hr != S_OK) {
    std::string text = hr == DISP_E_EXCEPTION && !info.description.empty() ? info.description : DescribeResult(hr);
    throw ComError(hr, name + ": " + text);
  }
  return result;
}

std::shared_ptr<IDispatch> GetObject(const std::shared_ptr<IDispatch>& o, const std::string& name,
                                     const std::vector<Variant>& args) {
  Variant v = AutoCall(o.get(), DISPATCH_PROPERTYGET, name, args);
  if (v.Type() != VT_DISPATCH || !v.Dispatch()) throw ComError(DISP_E_TYPEMISMATCH, name + ": " + DescribeResult(DISP_E_TYPEMISMATCH));
  return v.Dispatch();
}

HRESULT DispatchTable::GetIDsOfNames(const std::string& name, DISPID* id) {
  const auto& members = Members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (strcasecmp(members[i].c_str(), name.c_str()) == 0) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchTable::Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                              ExcepInfo* info) {
  const auto& members = Members();
  if (id < 1 || static_cast<size_t>(id) > members.size()) return DISP_E_MEMBERNOTFOUND;
  try {
    Variant r = Call(members[static_cast<size_t>(id) - 1], kind, args);
    if (result) *result = std::move(r);
    return S_OK;
  } catch (const ComError& e) {
    HRESULT c = e.Code();
    if (c == DISP_E_MEMBERNOTFOUND || c == DISP_E_TYPEMISMATCH || c == DISP_E_BADPARAMCOUNT ||
        c == DISP_E_PARAMNOTFOUND)
      return c;
    if (info) info->description = e.what();
    return DISP_E_EXCEPTION;
  } catch (const std::exception& e) {
    if (info) info->description = e.what();
    return DISP_E_EXCEPTION;
  }
}

}  // namespace vauto
