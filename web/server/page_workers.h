// Work of the web server that runs off its event thread: static files and the pages that read
// databases or large files, with the composition and the first write of their answers, and the
// compression of large answers of the other pages. The server's loop hands a request to one of a
// few worker threads and goes on serving its other clients; a worker that has done its job makes
// the loop's wake descriptor readable, and the loop, woken like by any other event, finishes the
// connections whose jobs are done. A job may use its connection (request, answer, socket) while it
// runs: the loop leaves that connection alone meanwhile.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace webserver {

class PageWorkers {
 public:
  class Job;

  // `threads` workers (at least 1).
  explicit PageWorkers(int threads);
  // Drops the work not yet begun and waits for the work that runs.
  ~PageWorkers();
  PageWorkers(const PageWorkers&) = delete;
  PageWorkers& operator=(const PageWorkers&) = delete;

  // Queues `work`: the job to look at with Done, and to give to Drop when its connection goes
  // before it is done. `wake_fd` (an eventfd) is written when the job is done.
  std::shared_ptr<Job> Run(std::function<void()> work, int wake_fd);
  static bool Done(const Job& job);
  // Drops a job not yet begun; waits for the end of one that runs.
  static void Drop(Job& job);

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable more_;
  bool stopping_ = false;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace webserver
