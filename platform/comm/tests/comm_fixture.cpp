// Test peers of the communications library.
#include "platform/comm/tests/comm_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/comm/comm.h"
#include "tests/support/python.h"
#include "tests/support/temp_home.h"

namespace comm_test {

using testing_support::MakeTempFolder;
using testing_support::RemoveTree;
using testing_support::WaitFor;

namespace {

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// ChildProcess starts a path as it is: find the program in PATH first.
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The last folder ends at the end of the text; start then lies one past it and the loop stops.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed (scripts/install-deps.sh)");
}

// The callback gets only a handle and a context, so the event kind is built into the function: one
// instance for each kind.
template <int kind>
void OnEvent(int handle, void* context) {
  static_cast<EventRecorder*>(context)->Record(kind, handle);
}

}  // namespace

SocatPair::SocatPair() {
  dir_ = MakeTempFolder("comm_pty");
  near_ = dir_ + "/near";
  far_ = dir_ + "/far";
  socat_ = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
      Which("socat"), "pty,raw,echo=0,link=" + near_, "pty,raw,echo=0,link=" + far_});
  // socat runs on its own, and both links must be there before a test can open either end.
  if (!WaitFor([&] { return Exists(near_) && Exists(far_); }, 5s))
    throw std::runtime_error("socat made no pseudo-terminal pair");
}

// The far end is closed and socat stopped before the folder that holds the links is removed.
SocatPair::~SocatPair() {
  if (far_fd_ >= 0) ::close(far_fd_);
  Stop();
  RemoveTree(dir_);
}

// Opens the far end on the first call and returns the same descriptor afterwards. The pair owns it
// and closes it in its destructor, so callers must not. Raw mode passes the bytes on unchanged.
int SocatPair::OpenFar() {
  if (far_fd_ < 0) {
    far_fd_ = ::open(far_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t;
    ::tcgetattr(far_fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(far_fd_, TCSANOW, &t);
  }
  return far_fd_;
}

// May be called by a test in the middle of its run; the destructor's later call then finds no
// process and returns.
void SocatPair::Stop() {
  if (socat_ == nullptr) return;
  socat_->Signal(SIGTERM);
  socat_->Wait(5s);
  socat_.reset();
}

FakeModem::FakeModem(const std::vector<std::string>& options) {
  dir_ = MakeTempFolder("comm_modem");
  log_ = dir_ + "/modem.log";
  std::vector<std::string> argv = {testing_support::PythonProgram(Which), std::string(VOLMORA_COMM_TEST_DIR) + "/fake_modem.py",
                                   "--log", log_};
  argv.insert(argv.end(), options.begin(), options.end());
  modem_ = std::make_unique<testing_support::ChildProcess>(argv);
  // The first line the script prints becomes line_. The wait is for the newline, since a part of
  // the line may arrive earlier.
  if (!WaitFor([&] {
        line_ = modem_->Out();
        return line_.find('\n') != std::string::npos;
      }, 30s))
    throw std::runtime_error("the fake modem did not start: " + modem_->Err());
  line_.erase(line_.find('\n'));
}

FakeModem::~FakeModem() {
  modem_->Signal(SIGTERM);
  modem_->Wait(5s);
  modem_.reset();
  RemoveTree(dir_);
}

// Empty until the script has made its log file, so WaitLog can poll from the start.
std::string FakeModem::Log() const { return Exists(log_) ? testing_support::ReadFile(log_) : ""; }

// Searches the whole log each time, so text written before the call also counts.
bool FakeModem::WaitLog(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, limit);
}

void EventRecorder::Attach(int handle) {
  VEventProc procs[] = {OnEvent<1>, OnEvent<2>, OnEvent<4>, OnEvent<8>,
                        OnEvent<16>, OnEvent<32>, OnEvent<64>};
  // The kinds are single bits, and procs[i] belongs to 1 << i: i = 4 registers OnEvent<16> for 16.
  // The recorder is the context, so it must outlive the events of the handle.
  for (int i = 0; i < 7; ++i) Vsetevent(handle, 1 << i, procs[i], this);
}

void EventRecorder::Record(int kind, int handle) {
  std::string got;
  // Reading happens before the lock is taken, so a test thread is not held up in Kinds or Data by
  // Vread. With read_size_ at 0 the data is left for the test to read.
  if (kind == kVEventRead && read_size_ > 0) {
    std::vector<char> buf(static_cast<size_t>(read_size_));
    int n = Vread(handle, buf.data(), read_size_);
    if (n > 0) got.assign(buf.data(), static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Kind and thread are added under one lock, so the same index in both lists means the same
    // event.
    kinds_.push_back(kind);
    threads_.push_back(std::this_thread::get_id());
    data_ += got;
  }
  cv_.notify_all();
  // Called with the lock released: the mutex is not recursive, and a callback that asks for Count
  // or Data would otherwise block itself.
  if (on_event) on_event(kind, handle);
}

// An event recorded before the call satisfies the wait at once, and nothing is used up; a test for
// a second event of the kind needs Count.
bool EventRecorder::WaitKind(int kind, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    for (int k : kinds_)
      if (k == kind) return true;
    return false;
  });
}

// Counts the bytes that Record has read since the recorder was made, not those that come after the
// call.
bool EventRecorder::WaitData(size_t bytes, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return data_.size() >= bytes; });
}

std::vector<int> EventRecorder::Kinds() {
  std::lock_guard<std::mutex> lock(mu_);
  return kinds_;
}

std::string EventRecorder::Data() {
  std::lock_guard<std::mutex> lock(mu_);
  return data_;
}

std::vector<std::thread::id> EventRecorder::Threads() {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

int EventRecorder::Count(int kind) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (int k : kinds_) n += k == kind;
  return n;
}

// Returns fewer than n bytes when the limit passes, the peer closes or a read fails, so callers
// compare the size or content themselves.
std::string ReadFor(int fd, size_t n, std::chrono::milliseconds limit) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (got.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // Never asks for more than is still missing, so bytes beyond n stay for the next read.
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) {
      // On a non-blocking descriptor poll can report data that is gone by the read; that is no end
      // of the stream.
      if (r < 0 && errno == EAGAIN) continue;
      break;
    }
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// A write may take only a part, so `done` moves on by what was taken. A full buffer waits up to a
// second for room and tries again; any other failure throws.
void WriteAllFd(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      throw std::runtime_error("write to the test peer failed");
    }
  }
}

std::string Stty(const std::string& path) {
  auto r = testing_support::RunProgram({Which("stty"), "-F", path, "-a"});
  return r.out;
}

std::string LastError(int handle) {
  // One more than kVTextMax leaves room for the terminating zero.
  char text[kVTextMax + 1];
  Verror(handle, text);
  return text;
}

}  // namespace comm_test
