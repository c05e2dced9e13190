// The reading side of the stand-in program (argv_recorder.cpp): a FIFO into which each run of the
// stand-in writes the name it was started under, its arguments, one a line, and a line "--".
// The tests of the programs that start other programs read it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// The environment variable that names the FIFO for the stand-in.
inline constexpr const char* kArgvRecorderLog = "ARGV_RECORDER_LOG";
// The environment variable with the stand-in's exit code (0 when not set).
inline constexpr const char* kArgvRecorderExit = "ARGV_RECORDER_EXIT";

class ArgvFifo {
 public:
  // Makes the FIFO at `path` and opens it for reading and writing, so that opening does not
  // block and no end is reported between two runs. False when that fails.
  bool Open(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return false;
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  }
  ~ArgvFifo() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The program's name and the arguments of the next run; empty when none came within the
  // deadline.
  std::vector<std::string> NextRun(std::chrono::seconds wait = std::chrono::seconds(120)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      size_t end = pending_.find("--\n");
      if (end != std::string::npos) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < end) {
          size_t nl = pending_.find('\n', at);
          lines.push_back(pending_.substr(at, nl - at));
          at = nl + 1;
        }
        pending_.erase(0, end + 3);
        return lines;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace testing_support
