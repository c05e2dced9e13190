// The table of classes this process can create by ProgID, and activation through the
// installation's registrations.
#include "platform/com/activation.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <mutex>

#include "platform/com/local_server.h"
#include "platform/com/registry.h"
#include "platform/os/ascii_text.h"

namespace vauto {
namespace {

// Creates automation objects from a ProgID or a class identifier. CreateObject looks first in the
// process's own factory table; without an entry there it turns the ProgID into a CLSID and goes
// through CoCreateInstance and CoGetClassObject to a loaded library or a local server. One mutex
// guards the table and is released before an object is made. The library functions below serve
// both activation and the registering of a server module.
std::mutex& TableLock() {
  static std::mutex m;
  return m;
}

// Built on first use, so a registration made during static initialisation finds it ready. Callers
// hold TableLock() around every use of the reference.
std::map<std::string, ClassFactory>& Table() {
  static std::map<std::string, ClassFactory> t;
  return t;
}

std::string Key(std::string_view s) { return vos::LowerAscii(s); }

}  // namespace

void RegisterClass(const std::string& prog_id, ClassFactory factory) {
  std::lock_guard<std::mutex> lock(TableLock());
  if (factory) Table()[Key(prog_id)] = std::move(factory);
  else Table().erase(Key(prog_id));
}

std::shared_ptr<IDispatch> CreateObject(const std::string& prog_id) {
  ClassFactory f;
  {
    // The factory is copied out and runs after the lock is gone: the mutex is not recursive, so a
    // factory that itself calls CreateObject or RegisterClass would otherwise deadlock.
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(Key(prog_id));
    if (it != Table().end()) f = it->second;
  }
  if (f) {
    auto object = f();
    if (!object) throw ComError(E_FAIL, DescribeResult(E_FAIL));
    return object;
  }
  CLSID clsid;
  if (Failed(CLSIDFromProgID(prog_id, &clsid))) throw ComError(CO_E_CLASSSTRING, DescribeResult(CO_E_CLASSSTRING));
  ComPtr<IDispatchObject> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, object.OutVoid());
  if (Failed(hr)) throw ComError(hr, prog_id + ": " + DescribeResult(hr));
  return SharedDispatch(object.Get());
}

ScopedClass::ScopedClass(std::string prog_id, ClassFactory factory) : prog_id_(std::move(prog_id)) {
  RegisterClass(prog_id_, std::move(factory));
}

// Erases the ProgID whoever registered it last; a factory that this registration replaced does not
// come back.
ScopedClass::~ScopedClass() { RegisterClass(prog_id_, nullptr); }

// ---- Activation through the registrations ----------------------------------------------------

HRESULT CLSIDFromProgID(const std::string& prog_id, CLSID* out) {
  auto clsid = ClassOfProgId(prog_id);
  if (!clsid) return CO_E_CLASSSTRING;
  if (out) *out = *clsid;
  return S_OK;
}

void* LoadServerLibrary(const std::string& path, std::string* error) {
  // RTLD_NODELETE: a module stays loaded for the life of the process (activation.h says why).
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr && error) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* why = dlerror();
    *error = why ? why : path;
  }
  return library;
}

void* ServerLibraryEntry(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

HRESULT RegisterServerLibrary(const std::string& path, bool unregister, std::string* error) {
  void* library = LoadServerLibrary(path, error);
  if (library == nullptr) return CO_E_DLLNOTFOUND;
  // Both exports take no arguments and return an HRESULT, so one pointer type serves for either
  // name.
  auto entry = reinterpret_cast<DllRegisterServerProc>(
      ServerLibraryEntry(library, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
  if (entry == nullptr) {
    if (error) *error = path + ": no " + (unregister ? "DllUnregisterServer" : "DllRegisterServer");
    return CO_E_ERRORINDLL;
  }
  return entry();
}

std::string ModulePath(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  char resolved[PATH_MAX];
  // When the path cannot be resolved, the loader's own name for the module is returned as it
  // stands.
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const std::string key = "CLSID\\" + GuidText(clsid);
  // CLSCTX_SERVER (0x15) holds both 0x1 and 0x4, so the library is tried first. A missing or empty
  // InprocServer32 falls through to the local server, but a named library that fails to load ends
  // the call. CLSCTX_REMOTE_SERVER alone matches neither test and gives REGDB_E_CLASSNOTREG.
  if (context & CLSCTX_INPROC_SERVER) {
    if (auto path = ClassKeyValue(key + "\\InprocServer32"); path && !path->empty()) {
      void* library = LoadServerLibrary(*path);
      if (library == nullptr) return CO_E_DLLNOTFOUND;
      auto entry = reinterpret_cast<DllGetClassObjectProc>(ServerLibraryEntry(library, "DllGetClassObject"));
      if (entry == nullptr) return CO_E_ERRORINDLL;
      return entry(clsid, iid, out);
    }
  }
  if (context & CLSCTX_LOCAL_SERVER) return LocalServerClassObject(clsid, iid, out);
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, factory.OutVoid());
  if (Failed(hr)) return hr;
  return factory->CreateInstance(outer, iid, out);
}

}  // namespace vauto
