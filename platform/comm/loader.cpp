// The loader that programs link: finds and loads libvolmora_comm.so at the first call and
// forwards every operation through its table. A failed load throws in the calling thread and is
// tried again at the next call, so a library installed later is still found.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/comm/comm_api.h"
#include "platform/os/process.h"

namespace vcomm {

namespace {

// Each exported V function asks Library() for the table and calls one entry in it. Library()
// returns the cached table or, under a mutex, tries the candidate paths through TryLoad and caches
// the first table it gets. LibraryPath() works out the preferred path.
constexpr const char* kLibraryName = "libvolmora_comm.so";

std::mutex load_mutex;
std::atomic<const Api*> loaded{nullptr};

const Api* TryLoad(const std::string& path, std::string* why) {
  // RTLD_NOW resolves the library's symbols here, so a missing one is a failed load with a reason
  // and not a crash at a later call.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = ::dlerror();
    *why += "\n  " + path + ": " + (e != nullptr ? e : "cannot be loaded");
    return nullptr;
  }
  auto entry = reinterpret_cast<const Api* (*)(int)>(::dlsym(lib, kApiSymbol));
  // The library is asked for this version's table; null means it has none.
  const Api* api = entry != nullptr ? entry(kApiVersion) : nullptr;
  if (api == nullptr) {
    *why += "\n  " + path + ": not a communications library of version " +
            std::to_string(kApiVersion);
    ::dlclose(lib);
  }
  return api;  // a loaded library stays loaded for the life of the process
}

const Api& Library() {
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the loaded table.
  if (const Api* api = loaded.load(std::memory_order_acquire)) return *api;
  std::lock_guard<std::mutex> lock(load_mutex);
  // Another thread may have finished the load while this one waited for the mutex.
  if (const Api* api = loaded.load(std::memory_order_acquire)) return *api;
  std::string why;
  const Api* api = nullptr;
  const char* forced = std::getenv("VOLMORA_COMM_LIBRARY");
  // A path set in the environment is the only candidate; there is no fallback if it fails.
  if (forced != nullptr && *forced != '\0') {
    api = TryLoad(forced, &why);
  } else {
    std::string beside = LibraryPath();
    if (!beside.empty()) api = TryLoad(beside, &why);
    // The bare name leaves the search to the dynamic linker.
    if (api == nullptr) api = TryLoad(kLibraryName, &why);
  }
  // Nothing is cached on this path, and `why` lists each path tried.
  if (api == nullptr) throw LoadError("the communications library cannot be loaded:" + why);
  loaded.store(api, std::memory_order_release);
  return *api;
}

}  // namespace

std::string LibraryPath() {
  const char* forced = std::getenv("VOLMORA_COMM_LIBRARY");
  if (forced != nullptr && *forced != '\0') return forced;
  std::string exe = vos::ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  // A program /opt/x/bin/p gives /opt/x/bin/../lib/libvolmora_comm.so.
  return exe.substr(0, slash) + "/../lib/" + kLibraryName;
}

}  // namespace vcomm

int Vopen(const char* link) { return vcomm::Library().open(link); }
int Vclose(int handle) { return vcomm::Library().close(handle); }
int Vread(int handle, void* buffer, int size) { return vcomm::Library().read(handle, buffer, size); }
int Vwrite(int handle, const void* buffer, int length) {
  return vcomm::Library().write(handle, buffer, length);
}
int Vgetpar(int handle, const char* name, char* value) {
  return vcomm::Library().getpar(handle, name, value);
}
int Vsetpar(int handle, const char* parameter) { return vcomm::Library().setpar(handle, parameter); }
int Vctl(int handle, int code, int value) { return vcomm::Library().ctl(handle, code, value); }
int Vstat(int handle, int code) { return vcomm::Library().stat(handle, code); }
int Vsetevent(int handle, int mask, VEventProc proc, void* context) {
  return vcomm::Library().setevent(handle, mask, proc, context);
}
int Verror(int handle, char* text) { return vcomm::Library().error(handle, text); }
