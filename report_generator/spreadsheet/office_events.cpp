// The queue of office events.
#include "report_generator/spreadsheet/office_events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vsheet {

EventQueue::EventQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventQueue::~EventQueue() {
  if (fd_ >= 0) ::close(fd_);
}

void EventQueue::Post(SpreadsheetEvent event) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // A program that never looks must not collect changes without end: a change already waiting
    // stands for the next ones.
    if (event.kind == SpreadsheetEvent::kSheetChanged && !events_.empty() &&
        events_.back().kind == SpreadsheetEvent::kSheetChanged)
      return;
    if (events_.size() >= kMaxWaiting) events_.pop_front();
    events_.push_back(std::move(event));
  }
  uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

int EventQueue::Dispatch(const Spreadsheet::EventSink& sink) {
  std::deque<SpreadsheetEvent> taken;
  {
    std::lock_guard<std::mutex> g(lock_);
    taken.swap(events_);
    uint64_t count;
    if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
  }
  if (sink) {
    for (const auto& e : taken) sink(e);
  }
  return static_cast<int>(taken.size());
}

}  // namespace vsheet
