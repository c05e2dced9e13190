#include "tests/support/net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

namespace testing_support {

int ListenLoopback(int* port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

namespace {

// The ports the system hands out by itself (to outgoing connections and port-0 binds).
void SystemRange(int* low, int* high) {
  *low = 32768;
  *high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", low, high) != 2) {
      *low = 32768;
      *high = 60999;
    }
    std::fclose(f);
  }
}

// Holds `port` for this process until it ends: an abstract local socket named after the port,
// which no other process can bind while this one lives. false when another holds it.
bool Reserve(int port) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  int n = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "volmora-test-port-%d", port);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    close(fd);
    return false;
  }
  return true;  // the socket stays open on purpose
}

// Nothing uses the port on any address, not even a connection in TIME_WAIT.
bool Unused(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Free, then reserved, then still free: nothing took it between the two looks.
bool TakeTcpPort(int port) {
  if (port <= 0 || port > 65535) return false;
  return Unused(port) && Reserve(port) && Unused(port);
}

// A port that is free now is often bound only later, by a server the test starts: in that time
// another test program must not be given it too (its server would take the port, and the first
// test would talk to the wrong server), nor may an outgoing connection take it as its own end.
// So ports come from outside the system's own range (below it, or above it where a machine's
// range starts low), where neither outgoing connections nor port-0 listeners land, and each is
// reserved for the life of the process that was given it.
int FreeTcpPort() {
  static std::mutex lock;
  static std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  std::lock_guard<std::mutex> guard(lock);
  constexpr int kLowest = 10000, kHighest = 65535;
  int low = 0, high = 0;
  SystemRange(&low, &high);
  int first = kLowest, last = low - 1;
  if (kHighest - high > last - first) {
    first = std::max(high + 1, kLowest);
    last = kHighest;
  }
  if (last - first >= 1000) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
      int port = first + static_cast<int>(pick() % static_cast<unsigned>(last - first + 1));
      if (TakeTcpPort(port)) return port;
    }
  }
  int port = 0;
  close(ListenLoopback(&port));
  return port;
}

int ConnectTcp(int port) { return ConnectTcpTo("127.0.0.1", port); }

int ConnectTcpTo(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::map<int, std::string> ListeningTcpPorts(pid_t pid) {
  // The socket inodes that the process holds.
  std::set<unsigned long> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(fds.c_str())) {
    while (dirent* e = readdir(dir)) {
      char target[64] = "";
      ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      unsigned long inode = 0;
      if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(dir);
  }
  // Their lines in the tables of the process's network: "sl local rem st ... inode", the
  // address in hexadecimal as the kernel holds it, state 0A listening.
  std::map<int, std::string> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the head
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      if (state != "0A" || inodes.count(inode) == 0) continue;
      const size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      const int port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
      const std::string hex = local.substr(0, colon);
      char text[INET6_ADDRSTRLEN] = "?";
      if (hex.size() == 8) {
        in_addr a{};
        a.s_addr = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));  // in network order already
        inet_ntop(AF_INET, &a, text, sizeof text);
      } else if (hex.size() == 32) {
        in6_addr a{};
        for (int word = 0; word < 4; ++word) {
          const uint32_t w = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
          std::memcpy(a.s6_addr + word * 4, &w, 4);
        }
        inet_ntop(AF_INET6, &a, text, sizeof text);
      }
      std::string& shown = ports[port];  // a port heard on two addresses shows both
      shown += (shown.empty() ? "" : " ") + std::string(text);
    }
  }
  return ports;
}

bool WaitForListener(int port, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int fd = ConnectTcp(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    poll(nullptr, 0, 20);
  }
  return false;
}

std::string ReceiveFor(int fd, std::chrono::milliseconds limit, size_t want, size_t max) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + limit;
  while (got.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, std::min(sizeof buf, max - got.size()), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace testing_support
