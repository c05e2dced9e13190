// Late-bound calls by member name, the member table of objects written in this process, and
// the member tables of objects of the COM contract (type libraries).
#include "platform/com/dispatch.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>

#include "platform/com/registry.h"

namespace vauto {

// Carries late-bound calls from a member name to the code that answers it, and turns failures into
// result codes, texts and ComError. AutoCall asks an object for the member's id and then invokes
// it; objects written here answer from a list of names through TableId and TableInvoke, while
// TypeInfo answers from rows of thunks that read their arguments with ArgReader. Type libraries
// holding such rows are found by file or by registration. Reference counts decide how long COM
// objects live, and SharedDispatch ties them to shared_ptr holders.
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
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_OUTOFMEMORY: return "Not enough memory";
    case E_ACCESSDENIED: return "Access is denied.";
    case DISP_E_OVERFLOW: return "Out of present range.";
    case DISP_E_BADVARTYPE: return "Bad variable type.";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation";
    case CLASS_E_CLASSNOTAVAILABLE: return "Class not available";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case CO_E_DLLNOTFOUND: return "DLL for class not found";
    case CO_E_ERRORINDLL: return "Error in the DLL";
    case CO_E_SERVER_EXEC_FAILURE: return "Server execution failed";
    case RPC_E_DISCONNECTED: return "The object invoked has disconnected from its clients.";
    case RPC_E_SERVER_DIED: return "The server died";
  }
  // Other codes are shown as their 32 bits in hexadecimal: 1 becomes "Error 0x00000001", which is
  // 16 characters and fits the buffer.
  char buf[48];
  std::snprintf(buf, sizeof buf, "Error 0x%08x", static_cast<unsigned>(code));
  return buf;
}

Variant AutoCall(IDispatch* object, CallKind kind, const std::string& name, const std::vector<Variant>& args) {
  if (!object) throw ComError(static_cast<HRESULT>(0x80004003), "NULL object: " + name);
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(name, &id);
  // Anything but S_OK raises, even another success code, so an implementation of IDispatch has to
  // answer a successful call with exactly S_OK.
  if (hr != S_OK) throw ComError(hr, name + ": " + DescribeResult(hr));
  Variant result;
  ExcepInfo info;
  hr = object->Invoke(id, kind, args, &result, &info);
  if (hr != S_OK) {
    // The object's own description is used only with DISP_E_EXCEPTION; other codes, or an empty
    // description, get the standard text.
    std::string text = hr == DISP_E_EXCEPTION && !info.description.empty() ? info.description : DescribeResult(hr);
    throw ComError(hr, name + ": " + text);
  }
  return result;
}

std::shared_ptr<IDispatch> GetObject(const std::shared_ptr<IDispatch>& o, const std::string& name,
                                     const std::vector<Variant>& args) {
  Variant v = AutoCall(o.get(), DISPATCH_PROPERTYGET, name, args);
  // A VT_DISPATCH value that holds no object counts as a type mismatch too, so callers never
  // receive a null pointer.
  if (v.Type() != VT_DISPATCH || !v.Dispatch()) throw ComError(DISP_E_TYPEMISMATCH, name + ": " + DescribeResult(DISP_E_TYPEMISMATCH));
  return v.Dispatch();
}

namespace {

// Members in a table: the id of a name (its position from 1), and the call of an id.
HRESULT TableId(const std::vector<std::string>& members, const std::string& name, DISPID* id) {
  // The first match wins, so of two names that differ only in case the later cannot be reached.
  // Ids follow the order of the list: the third name has id 3, and reordering Members() between
  // the two steps would make an id call another member.
  for (size_t i = 0; i < members.size(); ++i) {
    if (strcasecmp(members[i].c_str(), name.c_str()) == 0) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

template <class CallMember>
HRESULT TableInvoke(const std::vector<std::string>& members, DISPID id, CallMember call, Variant* result,
                    ExcepInfo* info) {
  // With three members the ids 1 to 3 pass. Id 0 must be refused here, since the index below is id
  // - 1.
  if (id < 1 || static_cast<size_t>(id) > members.size()) return DISP_E_MEMBERNOTFOUND;
  try {
    Variant r = call(members[static_cast<size_t>(id) - 1]);
    if (result) *result = std::move(r);
    return S_OK;
  } catch (const ComError& e) {
    // These four codes tell the caller that the call itself did not fit the member, so they are
    // returned unchanged. Any other code counts as a failure inside the member: it goes into
    // info->scode, and the caller gets DISP_E_EXCEPTION. This handler has to stand before the one
    // for std::exception, from which ComError derives.
    HRESULT c = e.Code();
    if (c == DISP_E_MEMBERNOTFOUND || c == DISP_E_TYPEMISMATCH || c == DISP_E_BADPARAMCOUNT ||
        c == DISP_E_PARAMNOTFOUND)
      return c;
    if (info) {
      info->description = e.what();
      info->scode = c;
    }
    return DISP_E_EXCEPTION;
  } catch (const std::exception& e) {
    if (info) info->description = e.what();
    return DISP_E_EXCEPTION;
  }
}

}  // namespace

HRESULT DispatchTable::GetIDsOfNames(const std::string& name, DISPID* id) { return TableId(Members(), name, id); }

// The kind is not checked against the member here; Call receives it and has to refuse a kind it
// does not support.
HRESULT DispatchTable::Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                              ExcepInfo* info) {
  return TableInvoke(Members(), id, [&](const std::string& member) { return Call(member, kind, args); }, result, info);
}

HRESULT AutomationObject::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both identifiers give the same address, so comparing IUnknown pointers tells whether two
  // references mean one object. The cast fixes which base the untyped pointer stands for: the
  // receiver must read it back as IDispatchObject, as CreateObject does.
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *out = static_cast<IDispatchObject*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// A new object stands at 0, so its first holder must take a reference before anyone calls Release.
uint32_t AutomationObject::AddRef() { return ++refs_; }

// A plain increment could raise the count from 0 while Release is already deleting the object. A
// failed exchange reloads n, so the loop tests the new count each time and gives up at 0. The
// object's memory must still exist during the call, so the table that leads here has to keep
// destruction from finishing meanwhile.
bool AutomationObject::AddRefIfAlive() {
  uint32_t n = refs_.load();
  while (n != 0) {
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

uint32_t AutomationObject::Release() {
  // The atomic decrement gives each caller its own result, so just one sees 0 and deletes. The
  // count is returned from the local copy because the members are gone by then.
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT AutomationObject::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT AutomationObject::GetIDsOfNames(const std::string& name, DISPID* id) { return TableId(Members(), name, id); }

HRESULT AutomationObject::Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                                 ExcepInfo* info) {
  return TableInvoke(Members(), id, [&](const std::string& member) { return Call(member, kind, args); }, result, info);
}

// ---- Objects of the COM contract ---------------------------------------------------------------

std::shared_ptr<IDispatch> SharedDispatch(IDispatchObject* object) {
  if (object == nullptr) return nullptr;
  object->AddRef();
  // The deleter calls Release in place of delete, leaving the object's end to its own count.
  // Several holders made separately for one object are therefore fine, as each owns one reference.
  return std::shared_ptr<IDispatch>(static_cast<IDispatch*>(object), [object](IDispatch*) { object->Release(); });
}

IDispatchObject* DispatchObjectOf(const std::shared_ptr<IDispatch>& holder) {
  // The cast also gives nullptr for an empty holder. The pointer is good only while some reference
  // keeps the object alive.
  return dynamic_cast<IDispatchObject*>(holder.get());
}

// ---- Member tables ---------------------------------------------------------------------------

HRESULT TypeInfo::GetIDsOfNames(const std::string& name, DISPID* id) const {
  for (const auto& m : members_) {
    if (strcasecmp(m.name, name.c_str()) == 0) {
      // A null id is allowed and merely asks whether the name exists. Ids come from the row itself
      // and need not follow its position, unlike those of TableId.
      if (id) *id = m.id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT TypeInfo::Invoke(void* iface, DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                         ExcepInfo* info) const {
  for (const auto& m : members_) {
    // The first row with the id decides, so a property that can be both read and written needs one
    // row with both bits in kinds.
    if (m.id != id) continue;
    // One shared bit is enough: DISPATCH_METHOD_OR_GET (3) reaches a row that has only
    // DISPATCH_PROPERTYGET (2), and the thunk still receives the full 3.
    if ((m.kinds & kind) == 0) return DISP_E_MEMBERNOTFOUND;
    // Gives the thunk a place to write when the caller wants no result, so thunks need no null
    // test.
    Variant ignored;
    HRESULT hr = m.call(iface, kind, args, result ? result : &ignored);
    if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) return hr;
    if (Failed(hr)) {
      if (info) {
        info->source = name_;
        info->description = std::string(m.name) + ": " + DescribeResult(hr);
        info->scode = hr;
      }
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// The pointer leads into the infos vector and holds only while that vector is unchanged.
const TypeInfo* TypeLibrary::InfoOfGuid(const IID& iid) const {
  for (const auto& i : infos) {
    if (i.Iid() == iid) return &i;
  }
  return nullptr;
}

namespace {

// Both numbers are written in hexadecimal: version 1.0 gives "1.0", but 1.10 gives "1.a".
// Registering, loading and removing all build the key here, so they agree. The longest text,
// "ffff.ffff", fits the buffer.
std::string VersionKey(const Guid& libid, uint16_t major, uint16_t minor) {
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", major, minor);
  return "TypeLib\\" + GuidText(libid) + "\\" + version;
}

}  // namespace

HRESULT LoadTypeLib(const std::string& file, const TypeLibrary** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // A module loaded for its type library stays loaded, as every module of the layer does.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
  auto entry = reinterpret_cast<TypeLibraryProc>(dlsym(module, kTypeLibraryEntry));
  const TypeLibrary* lib = entry ? entry() : nullptr;
  // A module without the entry point and one whose entry returns null end alike. On success the
  // table belongs to the module, and the caller does not free it.
  if (lib == nullptr) return TYPE_E_CANTLOADLIBRARY;
  *out = lib;
  return S_OK;
}

HRESULT LoadRegTypeLib(const Guid& libid, uint16_t major, uint16_t minor, const TypeLibrary** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto path = ClassKeyValue(VersionKey(libid, major, minor) + "\\0\\win32");
  if (!path || path->empty()) return TYPE_E_LIBNOTREGISTERED;
  const TypeLibrary* lib = nullptr;
  HRESULT hr = LoadTypeLib(*path, &lib);
  if (Failed(hr)) return hr;
  // The registered path may lead to a module that now holds another library, so its identity is
  // compared before it is handed out.
  if (!(lib->libid == libid)) return TYPE_E_CANTLOADLIBRARY;
  *out = lib;
  return S_OK;
}

HRESULT RegisterTypeLib(const TypeLibrary& lib, const std::string& module_path) {
  const std::string key = VersionKey(lib.libid, lib.major, lib.minor);
  // "/opt/x/lib.so" gives "/opt/x"; a bare file name has no slash and gives an empty folder.
  const std::string folder = module_path.substr(0, module_path.find_last_of('/') == std::string::npos
                                                       ? 0 : module_path.find_last_of('/'));
  // The first write that fails stops those after it, and keys already written stay in place.
  bool ok = SetClassKey(key, lib.help.empty() ? lib.name : lib.help) && SetClassKey(key + "\\0\\win32", module_path) &&
            SetClassKey(key + "\\FLAGS", "0") && SetClassKey(key + "\\HELPDIR", folder);
  for (const auto& info : lib.infos) {
    const std::string iface = "Interface\\" + GuidText(info.Iid());
    ok = ok && SetClassKey(iface, info.Name()) && SetClassKey(iface + "\\TypeLib", GuidText(lib.libid));
  }
  return ok ? S_OK : E_ACCESSDENIED;
}

HRESULT UnRegisterTypeLib(const TypeLibrary& lib) {
  bool ok = DeleteClassKey(VersionKey(lib.libid, lib.major, lib.minor));
  // The deletion stands before "&& ok" so that it runs for every interface even after an earlier
  // one failed.
  for (const auto& info : lib.infos) ok = DeleteClassKey("Interface\\" + GuidText(info.Iid())) && ok;
  // The library's key goes with its last version.
  const std::string top = "TypeLib\\" + GuidText(lib.libid);
  if (ClassKeyExists(top) && !ClassKeyValue(top).has_value()) DeleteClassKey(top);
  return ok ? S_OK : TYPE_E_LIBNOTREGISTERED;
}

// ---- Arguments of member calls -----------------------------------------------------------------

ArgReader::ArgReader(const std::vector<Variant>& args, size_t count) : args_(args) {
  // The reader keeps a reference to the arguments, not a copy, so the vector must outlive it.
  if (args.size() != count) status_ = DISP_E_BADPARAMCOUNT;
}

bool ArgReader::Convert(size_t i, VarType type, Variant* out) {
  // Once an error is set no argument is touched any more. This keeps the first error and also
  // keeps args_[i] within bounds after a wrong count, provided i is below the count given to the
  // constructor.
  if (status_ != S_OK) return false;
  const Variant& v = args_[i].Deref();
  // Tested before the conversion so that an omitted argument is reported as such and not as a
  // wrong type.
  if (v.IsMissing()) {
    status_ = DISP_E_PARAMNOTFOUND;
    return false;
  }
  if (Failed(ChangeType(v, type, out))) {
    status_ = DISP_E_TYPEMISMATCH;
    return false;
  }
  return true;
}

// On an error the readers return 0 or an empty text, which looks like a real value; a thunk
// therefore checks Status() after reading its arguments and before acting on them.
int32_t ArgReader::Int(size_t i) {
  Variant v;
  return Convert(i, VT_I4, &v) ? v.AsInt() : 0;
}

// Accepts -2147483648 to 4294967295 by way of 64 bits: -1 becomes 4294967295, while 4294967296
// sets DISP_E_TYPEMISMATCH.
uint32_t ArgReader::Uint(size_t i) {
  Variant v;
  if (status_ != S_OK) return 0;
  // A script's long may carry a mark above 2^31 as a negative number: its 32 bits count.
  if (Failed(ChangeType(args_[i].Deref(), VT_I8, &v)) || v.AsInt64() < INT32_MIN || v.AsInt64() > UINT32_MAX) {
    status_ = args_[i].Deref().IsMissing() ? DISP_E_PARAMNOTFOUND : DISP_E_TYPEMISMATCH;
    return 0;
  }
  return static_cast<uint32_t>(v.AsInt64());
}

double ArgReader::Real(size_t i) {
  Variant v;
  return Convert(i, VT_R8, &v) ? v.AsDouble() : 0.0;
}

std::string ArgReader::Text(size_t i) {
  Variant v;
  return Convert(i, VT_BSTR, &v) ? v.Text() : std::string();
}

// Gives nullptr after any error, so a thunk must check Status() or the pointer before writing
// through it.
Variant* ArgReader::Out(size_t i) {
  if (status_ != S_OK) return nullptr;
  Variant* target = args_[i].RefTarget();
  if (target == nullptr) status_ = DISP_E_TYPEMISMATCH;
  return target;
}

}  // namespace vauto
