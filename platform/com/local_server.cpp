// Local servers: the class sockets, serving a class factory in the server program, the server
// process's references, and activation in the client (connect, or start the program and wait).
#include "platform/com/local_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/thread_log.h"
#include "platform/com/registry.h"
#include "platform/com/remote.h"
#include "platform/os/installation.h"
#include "platform/os/process.h"
#include "platform/os/spawn_attr.h"

extern char** environ;

namespace vauto {
namespace {

std::string ComFolder() { return vos::RunFolder() + "/com"; }

// A socket address for `path`; a path longer than sun_path holds is reached through its
// folder's descriptor (`folder_fd`, to be closed by the caller).
bool Address(const std::string& path, sockaddr_un* a, socklen_t* length, int* folder_fd) {
  *folder_fd = -1;
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::string name = path;
  if (name.size() >= sizeof a->sun_path) {
    const size_t slash = path.find_last_of('/');
    *folder_fd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*folder_fd < 0) return false;
    name = "/proc/self/fd/" + std::to_string(*folder_fd) + path.substr(slash);
    if (name.size() >= sizeof a->sun_path) return false;
  }
  std::memcpy(a->sun_path, name.c_str(), name.size() + 1);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return true;
}

// A connected socket to `path`, or -1.
int ConnectTo(const std::string& path) {
  sockaddr_un a;
  socklen_t length = 0;
  int folder = -1;
  int fd = -1;
  if (Address(path, &a, &length, &folder)) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (folder >= 0) close(folder);
  return fd;
}

// Whether a peer may call this server: its user, root, or a member of this process's group.
bool PeerAllowed(const ucred& peer, std::string* name) {
  std::vector<char> buffer(16384);
  passwd pw{}, *found = nullptr;
  getpwuid_r(peer.uid, &pw, buffer.data(), buffer.size(), &found);
  *name = found ? found->pw_name : "uid " + std::to_string(peer.uid);
  if (peer.uid == geteuid() || peer.uid == 0 || peer.gid == getegid()) return true;
  if (found == nullptr) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == getegid()) return true;
  }
  return false;
}

// ---- Serving ------------------------------------------------------------------------------------

struct Served {
  CLSID clsid;
  ComPtr<IClassFactory> factory;
  std::string path;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::thread acceptor;
};

struct Registry {
  std::mutex mu;
  uint32_t next = 1;
  std::map<uint32_t, std::unique_ptr<Served>> served;
  uint32_t process_refs = 0;
};

Registry& TheRegistry() {
  static auto* r = new Registry;  // lives through exit: an acceptor may still run
  return *r;
}

void AcceptLoop(Served* s) {
  for (;;) {
    struct pollfd p[2] = {{s->listener, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    int fd = accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    std::string user;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !PeerAllowed(peer, &user)) {
      vcommon::DebugMsg("local server: a client of uid %u refused", peer.uid);
      close(fd);
      continue;
    }
    // The hello is read on a thread of its own, so a silent client holds up no one.
    auto factory = s->factory;
    const CLSID clsid = s->clsid;
    std::thread([fd, factory, clsid, user] {
      if (!remote::AnswerHello(fd, clsid)) {
        close(fd);
        return;
      }
      remote::Connection::Start(fd, remote::Connection::Side::kServer, factory.Get(), user);
    }).detach();
  }
}

// Stops taking clients: the acceptor ends, the socket goes (when it is still this server's).
void StopServing(Served* s) {
  if (s->listener < 0) return;
  if (write(s->wake[1], "x", 1) < 0) vcommon::DebugMsg("local server: cannot wake the acceptor");
  if (s->acceptor.joinable()) s->acceptor.join();
  struct stat mine {}, there {};
  if (fstat(s->listener, &mine) == 0 && stat(s->path.c_str(), &there) == 0 && mine.st_ino == there.st_ino) {
    unlink(s->path.c_str());
  }
  close(s->listener);
  close(s->wake[0]);
  close(s->wake[1]);
  s->listener = -1;
}

// ---- Activation ---------------------------------------------------------------------------------

// The program and switches of a command line (double quotes keep blanks in an item).
std::vector<std::string> SplitCommand(const std::string& line) {
  std::vector<std::string> argv;
  std::string item;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) argv.push_back(item);
      item.clear();
      any = false;
    } else {
      item += c;
      any = true;
    }
  }
  if (any) argv.push_back(item);
  return argv;
}

// Starts the server program detached: a session of its own, no terminal input or output.
pid_t StartServer(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  vos::ChildSpawnAttr attr;
  short flags = 0;
  posix_spawnattr_getflags(&attr.attr, &flags);
  posix_spawnattr_setflags(&attr.attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawn(&pid, args[0], &actions, &attr.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// A connection to the class's server: its socket when someone serves it, else the registered
// program started and waited for. The connected socket (hello answered), or -1 with the result.
int ConnectOrStart(const CLSID& clsid, HRESULT* hr) {
  const std::string path = ClassSocketPath(clsid);
  if (int fd = ConnectTo(path); fd >= 0) {
    *hr = remote::Hello(fd, clsid);
    if (*hr == S_OK) return fd;
    close(fd);
  }
  auto command = ClassKeyValue("CLSID\\" + GuidText(clsid) + "\\LocalServer32");
  std::vector<std::string> argv = command ? SplitCommand(*command) : std::vector<std::string>();
  if (argv.empty()) {
    *hr = REGDB_E_CLASSNOTREG;
    return -1;
  }
  // Watch the folder before the start: the server renames its socket into place when it serves.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0) inotify_add_watch(watch, ComFolder().c_str(), IN_CREATE | IN_MOVED_TO);
  pid_t pid = StartServer(argv);
  int child = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  int fd = -1;
  *hr = CO_E_SERVER_EXEC_FAILURE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kActivationSeconds);
  while (pid > 0) {
    if ((fd = ConnectTo(path)) >= 0) {
      *hr = remote::Hello(fd, clsid);
      if (*hr == S_OK) break;
      close(fd);
      fd = -1;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p[2] = {{watch, POLLIN, 0}, {child, POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) break;
    if (p[0].revents & POLLIN) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
    if (p[1].revents & POLLIN) {
      // The program ended: perhaps because another one serves the class already.
      if ((fd = ConnectTo(path)) >= 0 && (*hr = remote::Hello(fd, clsid)) != S_OK) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) *hr = CO_E_SERVER_EXEC_FAILURE;
      break;
    }
  }
  if (pid > 0) {
    int status = 0;
    vos::PollProgram(pid, &status);  // reaped now or by the process's reaper later
  }
  if (child >= 0) close(child);
  if (watch >= 0) close(watch);
  return fd;
}

}  // namespace

std::string ClassSocketPath(const CLSID& clsid) { return ComFolder() + "/" + GuidText(clsid) + ".sock"; }

HRESULT CoRegisterClassObject(const CLSID& clsid, IClassFactory* factory, uint32_t, uint32_t, uint32_t* cookie) {
  if (factory == nullptr || cookie == nullptr) return E_INVALIDARG;
  const std::string folder = ComFolder();
  if (vos::MakeFolders(folder) != 0) return E_ACCESSDENIED;
  chmod(folder.c_str(), 0770);
  auto s = std::make_unique<Served>();
  s->clsid = clsid;
  s->factory = ComPtr<IClassFactory>::Share(factory);
  s->path = ClassSocketPath(clsid);
  if (int fd = ConnectTo(s->path); fd >= 0) {
    close(fd);
    return CO_E_OBJISREG;
  }
  // Bound under a name of its own and renamed into place once it listens: a client that sees
  // the socket can connect.
  const std::string temporary = s->path + "." + std::to_string(getpid());
  unlink(temporary.c_str());
  sockaddr_un a;
  socklen_t length = 0;
  int folder_fd = -1;
  s->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = s->listener >= 0 && Address(temporary, &a, &length, &folder_fd) &&
            bind(s->listener, reinterpret_cast<sockaddr*>(&a), length) == 0 && chmod(temporary.c_str(), 0660) == 0 &&
            listen(s->listener, 16) == 0 && pipe2(s->wake, O_CLOEXEC) == 0 &&
            rename(temporary.c_str(), s->path.c_str()) == 0;
  if (folder_fd >= 0) close(folder_fd);
  if (!ok) {
    vcommon::DebugMsg("local server: %s: %s", s->path.c_str(), std::strerror(errno));
    unlink(temporary.c_str());
    if (s->listener >= 0) close(s->listener);
    return E_ACCESSDENIED;
  }
  Served* raw = s.get();
  s->acceptor = std::thread([raw] { AcceptLoop(raw); });
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  *cookie = r.next++;
  r.served[*cookie] = std::move(s);
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
  std::unique_ptr<Served> s;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.served.find(cookie);
    if (it == r.served.end()) return E_INVALIDARG;
    s = std::move(it->second);
    r.served.erase(it);
  }
  StopServing(s.get());
  return S_OK;
}

uint32_t CoAddRefServerProcess() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  return ++r.process_refs;
}

uint32_t CoReleaseServerProcess() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  if (r.process_refs > 0) --r.process_refs;
  // Without references the classes take no new clients: a new activation starts a new server.
  if (r.process_refs == 0) {
    for (auto& [cookie, s] : r.served) StopServing(s.get());
  }
  return r.process_refs;
}

HRESULT LocalServerClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
  const std::string folder = ComFolder();
  if (vos::MakeFolders(folder) != 0) return CO_E_SERVER_EXEC_FAILURE;
  // One client at a time starts a server; the next one finds it serving.
  const std::string lock_path = folder + "/" + GuidText(clsid) + ".start";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  HRESULT hr = S_OK;
  int fd = ConnectOrStart(clsid, &hr);
  close(lock);
  if (fd < 0) return hr;
  auto connection = remote::Connection::Start(fd, remote::Connection::Side::kClient);
  auto* factory = new remote::RemoteClassFactory(connection);
  return factory->QueryInterface(iid, out);
}

}  // namespace vauto
