// Events of the office reach us on threads of the office's bridge; they wait in this queue until
// the program's own thread takes them. A descriptor (eventfd) is readable while events wait, so
// the program can watch it beside its other descriptors.
#pragma once

#include <deque>
#include <mutex>

#include "report_generator/spreadsheet/spreadsheet.h"

namespace vsheet {

class EventQueue {
 public:
  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // From any thread. A change right after a change waiting is not queued again.
  void Post(SpreadsheetEvent event);
  int Fd() const { return fd_; }
  // On the program's thread: hands every waiting event to `sink` (dropped when it is empty).
  int Dispatch(const Spreadsheet::EventSink& sink);

 private:
  static constexpr size_t kMaxWaiting = 1000;  // the oldest goes beyond this
  int fd_ = -1;
  std::mutex lock_;
  std::deque<SpreadsheetEvent> events_;
};

}  // namespace vsheet
