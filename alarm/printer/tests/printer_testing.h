// What the printer tests share: the thread log as text, and FIFOs standing in for the printer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/base/thread_log.h"

namespace printer_testing {

// Every thread's log, as the stop log would print it.
inline std::string ThreadLogText() {
  FILE* f = std::tmpfile();
  if (f == nullptr) return "";
  vcommon::ThreadLogPrint(fileno(f));
  std::string text;
  std::rewind(f);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// A FIFO as the printer device; its reading end while the object lives (Open).
class FifoPrinter {
 public:
  explicit FifoPrinter(const std::string& path) : path_(path) { ::mkfifo(path.c_str(), 0600); }
  ~FifoPrinter() {
    Close();
    ::unlink(path_.c_str());
  }
  FifoPrinter(const FifoPrinter&) = delete;
  FifoPrinter& operator=(const FifoPrinter&) = delete;

  // A reader that reads what the printer is sent.
  void Open() { reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
  void Close() {
    if (filler_ >= 0) ::close(filler_);
    if (reader_ >= 0) ::close(reader_);
    filler_ = reader_ = -1;
  }
  // A reader that never reads: the pipe is made small and filled up by another writer.
  void Stall() {
    Open();
    filler_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(filler_, F_SETPIPE_SZ, 4096);
    const std::string block(512, 'f');
    while (::write(filler_, block.data(), block.size()) > 0) {
    }
  }
  // Everything the reader has received so far.
  std::string Received() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) received_.append(buffer, static_cast<size_t>(n));
    return received_;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_, received_;
  int reader_ = -1;
  int filler_ = -1;
};

}  // namespace printer_testing
