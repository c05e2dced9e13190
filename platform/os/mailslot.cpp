// Mailslots over AF_UNIX datagram sockets.
#include "platform/os/mailslot.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os/installation.h"

namespace vos {

namespace {

// Carries messages between processes as datagrams on sockets named by path. Writer and reader both
// build the path with MailslotPath, so they meet at the same file. MailslotWrite opens a socket
// for one message; MailslotReader binds its socket once, Read polls it, and the destructor removes
// the file.
bool Address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // An empty path is MailslotPath's refusal and must fail here: a leading zero byte would select
  // the abstract namespace. With a 108-byte sun_path, 107 bytes is the longest path that keeps its
  // final zero.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::string MailslotFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/volmora/mailslot";
  return RunFolder() + "/mailslot";
}

std::string MailslotPath(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return {};
  }
  std::string path = MailslotFolder() + "/" + std::string(name);
  sockaddr_un addr;
  return Address(path, &addr) ? path : std::string();
}

bool MailslotWrite(std::string_view name, std::string_view message) {
  sockaddr_un addr;
  if (!Address(MailslotPath(name), &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_DONTWAIT makes a full queue an immediate failure instead of a wait for the reader.
  ssize_t n = ::sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return n == static_cast<ssize_t>(message.size());
}

MailslotReader::MailslotReader(std::string_view name) : path_(MailslotPath(name)) {
  sockaddr_un addr;
  if (!Address(path_, &addr)) {
    error_ = "not a mailslot name: " + std::string(name);
    path_.clear();
    return;
  }
  std::string folder = MailslotFolder();
  if (int e = MakeFolders(folder); e != 0) {
    error_ = "cannot create " + folder + ": " + std::strerror(e);
    path_.clear();
    return;
  }
  ::chmod(folder.c_str(), 0700);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    path_.clear();
    return;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = "cannot create mailslot " + path_ + ": " + std::strerror(errno);
    ::close(fd);
    path_.clear();
    return;
  }
  // Set last, after bind has succeeded: the destructor unlinks only when fd_ is set, so a failed
  // constructor leaves another reader's socket file in place.
  fd_ = fd;
}

MailslotReader::~MailslotReader() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<std::string> MailslotReader::Read(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return std::nullopt;
  // A datagram longer than this buffer is cut and its rest is lost. An empty message comes back as
  // an empty string, not as nullopt.
  std::string buffer(65536, '\0');
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace vos
