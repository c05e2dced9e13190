// Activation of objects by ProgID or class identifier.
//
// Two places know classes: the table of this process (RegisterClass: factories of objects
// written in the program itself), and the class registrations of the installation
// (platform/com/registry.h), through which a registered module (a loadable library named by
// "CLSID\{...}\InprocServer32") is loaded and asked for its class factory, or the program of a
// local server (named by "CLSID\{...}\LocalServer32") is reached (platform/com/local_server.h). A ProgID nobody
// registered fails as on a machine where that program is not installed.
//
// A module exports, with C linkage, what the automation world asks of a server library:
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer (types below).
// A module is loaded once and stays loaded for the life of the process: its code may run threads
// of its own (the core's), and unloading it under them would be unsafe; DllCanUnloadNow only
// reports whether anything still uses it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/com/dispatch.h"

namespace vauto {

using ClassFactory = std::function<std::shared_ptr<IDispatch>()>;

// Registers (or with an empty factory removes) the factory of a ProgID; compared without case.
void RegisterClass(const std::string& prog_id, ClassFactory factory);

// Creates the object of a ProgID: from this process's table, else through the installation's
// registrations (late-bound part of the object, any server kind). Raises ComError
// CO_E_CLASSSTRING "Invalid class string" when no such class is registered, and the failure of
// the activation otherwise.
std::shared_ptr<IDispatch> CreateObject(const std::string& prog_id);

// Registers a factory for the life of the object (tests).
class ScopedClass {
 public:
  ScopedClass(std::string prog_id, ClassFactory factory);
  ~ScopedClass();
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

 private:
  std::string prog_id_;
};

// ---- Activation through the registrations ----------------------------------------------------

// Where a class may run.
enum ClassContext : uint32_t {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_SERVER = 0x15,
};

// The exports of a server library.
extern "C" {
using DllGetClassObjectProc = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowProc = HRESULT (*)();
using DllRegisterServerProc = HRESULT (*)();
using DllUnregisterServerProc = HRESULT (*)();
}

// The class of a ProgID: S_OK, or CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(const std::string& prog_id, CLSID* out);
// The class factory (or `iid` of it) of a registered class: its in-process library first when
// `context` allows it, else its local server (platform/com/local_server.h). REGDB_E_CLASSNOTREG
// when the class has no registration for the context, CO_E_DLLNOTFOUND when the library cannot
// be loaded, CO_E_ERRORINDLL when it has no DllGetClassObject, else the factory's own result.
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** out);
// A new object of the class: CoGetClassObject, then the factory's CreateInstance.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out);

// A server library by its path (loaded when it is not yet): for registering it and asking its
// exports. Nullptr, with the loader's text in *error, when it cannot be loaded.
void* LoadServerLibrary(const std::string& path, std::string* error = nullptr);
// An export of a loaded server library, or nullptr.
void* ServerLibraryEntry(void* library, const char* name);
// Loads the library and calls its DllRegisterServer (or DllUnregisterServer), as the
// registration tool of the automation world does: its result; CO_E_DLLNOTFOUND (and the
// loader's text in *error) when it cannot be loaded, CO_E_ERRORINDLL when it lacks the entry.
HRESULT RegisterServerLibrary(const std::string& path, bool unregister, std::string* error = nullptr);

// The path of the module (program or library) that holds `address` (a function of it), or "".
std::string ModulePath(const void* address);

}  // namespace vauto
