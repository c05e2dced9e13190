// Peers for the communications library's tests: socat pseudo-terminal pairs standing for a
// null-modem cable, the python fake modem, free loopback ports, and a recorder of the events a
// handle delivers (kind, thread and the data read by the data event).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/net.h"

namespace comm_test {

using namespace std::chrono_literals;

// Two serial lines joined as by a null-modem cable: the library opens Near(), the test talks
// on Far() (opened raw by OpenFar).
class SocatPair {
 public:
  SocatPair();
  ~SocatPair();
  const std::string& Near() const { return near_; }
  const std::string& Far() const { return far_; }
  int OpenFar();  // the far end, raw and non-blocking; the pair closes it
  void Stop();    // ends socat: both lines hang up

 private:
  std::string dir_, near_, far_;
  std::unique_ptr<testing_support::ChildProcess> socat_;
  int far_fd_ = -1;
};

// The fake Hayes modem (fake_modem.py) with its options; Line() is the modem's serial line.
class FakeModem {
 public:
  explicit FakeModem(const std::vector<std::string>& options = {});
  ~FakeModem();
  const std::string& Line() const { return line_; }
  std::string Log() const;  // the command lines and events so far
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = 30s) const;

 private:
  std::string dir_, log_, line_;
  std::unique_ptr<testing_support::ChildProcess> modem_;
};

// Records every event of a handle; the data event reads what waits (at most `read_size` bytes
// per call, 0 = do not read).
class EventRecorder {
 public:
  explicit EventRecorder(int read_size = 65536) : read_size_(read_size) {}
  void Attach(int handle);  // registers all seven kinds
  bool WaitKind(int kind, std::chrono::milliseconds limit = 30s);
  bool WaitData(size_t bytes, std::chrono::milliseconds limit = 30s);
  std::vector<int> Kinds();
  std::string Data();
  std::vector<std::thread::id> Threads();
  int Count(int kind);
  // Called on the library's thread after each event is recorded.
  std::function<void(int kind, int handle)> on_event;

  void Record(int kind, int handle);

 private:
  int read_size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> kinds_;
  std::vector<std::thread::id> threads_;
  std::string data_;
};

using testing_support::ListenLoopback;
inline int FreePort() { return testing_support::FreeTcpPort(); }
// Reads from `fd` until `n` bytes came or `limit` passed.
std::string ReadFor(int fd, size_t n, std::chrono::milliseconds limit = 5s);
void WriteAllFd(int fd, const std::string& data);
// The line settings as `stty -F <path> -a` prints them.
std::string Stty(const std::string& path);
std::string LastError(int handle);

}  // namespace comm_test
