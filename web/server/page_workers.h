// Work of the web server that runs off its event thread: the pages that read databases or large
// files, and the compression of large answers. The server hands a piece of work to one of a few
// worker threads and goes on serving its other clients; the work's end is an event of the
// server's wait like any other (a descriptor that becomes readable), after which the server
// finishes the answer (pending.h). The work may use the connection's answer and request while it
// runs: the server leaves the connection alone meanwhile.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "web/server/pending.h"

namespace webserver {

class PageWorkers {
 public:
  // `threads` workers (at least 1): as many as the server has connection places, so that work
  // never waits for a worker while a place is free.
  explicit PageWorkers(int threads);
  // Waits for the work that runs and drops the work not yet begun.
  ~PageWorkers();
  PageWorkers(const PageWorkers&) = delete;
  PageWorkers& operator=(const PageWorkers&) = delete;

  // Queues `work`; the pending page it gives is done once the work has run (its Fd becomes
  // readable). Destroying that pending page before the work has begun drops the work; while it
  // runs, the destructor waits for its end.
  std::unique_ptr<PendingPage> Run(std::function<void()> work);

  struct Job;

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable more_;
  bool stopping_ = false;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace webserver
