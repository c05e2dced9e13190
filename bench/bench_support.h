// What several benchmark programs need: a throw-away installation and a pseudo-terminal line.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/installation_settings.h"

// A temporary installation folder (holding an empty key store) set as VOLMORA_HOME, removed with
// everything in it when the object goes (after the destructor of the fixture that holds it has
// closed its handles).
class BenchHome {
 public:
  BenchHome() {
    char pattern[] = "/tmp/volmora-bench-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
    if (path_.empty() || !testing_support::MakeInstallationSettings(path_)) {
      throw std::runtime_error("no throw-away installation");
    }
    setenv("VOLMORA_HOME", path_.c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A raw pseudo-terminal at 4,000,000 baud: the program drives the master (non-blocking), the
// line under test opens `path`.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path = name;
    for (int fd : {master, slave}) {
      termios t;
      ::tcgetattr(fd, &t);
      ::cfmakeraw(&t);
      ::cfsetspeed(&t, B4000000);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};
