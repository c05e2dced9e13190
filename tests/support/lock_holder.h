// Another process that holds a lock file with flock until it is killed: the shell opens the
// file, flock(1) locks that open file, and the shell becomes a sleep that keeps it. Killing it
// releases the lock, as the death of any holder does.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace testing_support {

class LockHolder {
 public:
  // Starts the holder and waits (at most 5 s) until it holds `path`.
  explicit LockHolder(const std::string& path);
  ~LockHolder();  // kills it
  void Kill();

 private:
  std::string path_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testing_support
