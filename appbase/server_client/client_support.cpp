// The client programs' shared parts.
#include "appbase/server_client/client_support.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/com/activation.h"

namespace vclient {

// Gives client programs their own path, the path of a library in the neighbouring lib folder, a
// command that registers or unregisters that library, and a thread that turns stop signals into a
// callback. A path from ProgramPath can go to LibraryBeside, whose result can serve as the default
// library of RegistrationCommand.
std::string ProgramPath(const char* argv0) {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
}

std::string LibraryBeside(const std::string& program, const std::string& file) {
  size_t slash = program.find_last_of('/');
  std::string bin = slash == std::string::npos ? "." : program.substr(0, slash);
  return bin + "/../lib/" + file;
}

int RegistrationCommand(const char* name, const std::vector<std::string>& args, const std::string& default_library,
                        FILE* out, FILE* err) {
  // -1 means this was no registration command, and the caller goes on with its ordinary arguments.
  if (args.empty() || (args[0] != "--register" && args[0] != "--unregister")) return -1;
  const bool unregister = args[0] == "--unregister";
  if (args.size() > 2) {
    std::fprintf(err, "usage: %s --register [LIBRARY] | --unregister [LIBRARY]\n", name);
    return 2;
  }
  const std::string library = args.size() == 2 ? args[1] : default_library;
  std::string error;
  vauto::HRESULT hr = vauto::RegisterServerLibrary(library, unregister, &error);
  if (hr != vauto::S_OK) {
    std::fprintf(err, "%s: %s %s: %s%s%s\n", name, unregister ? "unregistering" : "registering", library.c_str(),
                 vauto::DescribeResult(hr).c_str(), error.empty() ? "" : ": ", error.c_str());
    return 1;
  }
  std::fprintf(out, "%s %s\n", unregister ? "Unregistered" : "Registered", library.c_str());
  return 0;
}

StopSignals::StopSignals(std::function<void()> on_stop) {
  sigemptyset(&set_);
  for (int sig : {SIGINT, SIGTERM, SIGUSR2}) sigaddset(&set_, sig);
  // Blocked before the thread is created, because it inherits this mask and sigwait needs the
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &set_, &old_);
  // SIGUSR2 from the destructor ends the thread.
  thread_ = std::thread([this, on_stop = std::move(on_stop)] {
    int sig = 0;
    sigwait(&set_, &sig);
    if (sig != SIGUSR2) on_stop();
  });
}

StopSignals::~StopSignals() {
  pthread_kill(thread_.native_handle(), SIGUSR2);
  // Waits for a running on_stop to return, so on_stop must not destroy this object.
  thread_.join();
  // Restores the mask of the calling thread only, so the object should be destroyed on the thread
  // that created it.
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace vclient
