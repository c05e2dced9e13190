// The console's answer to the core's progress callback while a job runs on its worker thread:
// every text longer than two characters goes to the status bar; a Break asked for makes the next
// call answer 555 (the core then stops the job) and is used up by it, so later calls answer 0
// again. Break is asked on the window's thread and read on the job's: the request is atomic.
#pragma once

#include <QString>
#include <atomic>
#include <functional>

namespace volmoraxml {

class ProgressGate {
 public:
  // One callback: `show` gets the text when it is longer than 2 characters. 555 when a Break was
  // asked since the last call (the request is cleared), else 0.
  int Pass(const char* text, const std::function<void(const QString&)>& show);
  // Break.
  void RequestAbort() { abort_.store(true); }
  // A new job: no Break pending.
  void Clear() { abort_.store(false); }
  bool AbortRequested() const { return abort_.load(); }

 private:
  std::atomic<bool> abort_{false};
};

}  // namespace volmoraxml
