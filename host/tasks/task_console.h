// A task's console: a ring of the last 64 KiB of the task's output (text and ANSI cursor
// sequences), which the control console shows. Written by the task's thread, read by any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vhost {

class TaskConsole {
 public:
  static constexpr size_t kBytes = 64 * 1024;

  TaskConsole() : ring_(kBytes) {}

  void Write(const char* text, size_t n);
  // The bytes written since `*position` (only as many as the ring still holds); moves
  // `*position` to the end of what was written.
  std::string Read(uint64_t* position) const;

 private:
  mutable std::mutex lock_;
  std::vector<char> ring_;
  uint64_t written_ = 0;  // bytes written in all
};

}  // namespace vhost
