// The web server's worker threads (see page_workers.h).
#include "web/server/page_workers.h"

#include <unistd.h>

#include <cstdint>

#include "platform/os/thread_name.h"

namespace webserver {

// Runs queued functions on a fixed set of threads and reports each end through a descriptor. A
// job's state decides who has it: Work moves it from kQueued to kRunning, Drop from kQueued to
// kDropped, both by compare-and-exchange, so only one of them wins. The shared_ptr keeps a job
// alive while the queue, a worker or the caller still holds it.
class PageWorkers::Job {
 public:
  enum State { kQueued, kRunning, kDone, kDropped };
  Job(std::function<void()> work, int wake_fd) : work(std::move(work)), wake_fd(wake_fd) {}

  std::function<void()> work;
  int wake_fd;
  std::atomic<int> state{kQueued};
  std::mutex lock;  // for the wait of Drop
  std::condition_variable ended;
};

PageWorkers::PageWorkers(int threads) {
  for (int i = 0; i < (threads > 0 ? threads : 1); ++i) threads_.emplace_back([this] { Work(); });
}

PageWorkers::~PageWorkers() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // No worker can take a queued job while lock_ is held; one popped earlier is run or skipped
    // before join returns.
    for (auto& job : queue_) job->state = Job::kDropped;
    queue_.clear();
  }
  more_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::shared_ptr<PageWorkers::Job> PageWorkers::Run(std::function<void()> work, int wake_fd) {
  auto job = std::make_shared<Job>(std::move(work), wake_fd);
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(job);
  }
  more_.notify_one();
  return job;
}

bool PageWorkers::Done(const Job& job) { return job.state.load(std::memory_order_acquire) == Job::kDone; }

void PageWorkers::Drop(Job& job) {
  int queued = Job::kQueued;
  // The dropped job stays in the queue until Work pops it and skips it.
  if (job.state.compare_exchange_strong(queued, Job::kDropped)) return;
  std::unique_lock<std::mutex> guard(job.lock);
  job.ended.wait(guard, [&job] { return job.state.load() != Job::kRunning; });
}

void PageWorkers::Work() {
  vos::NameThisThread("web page");
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      more_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    int queued = Job::kQueued;
    if (!job->state.compare_exchange_strong(queued, Job::kRunning)) continue;  // dropped meanwhile
    job->work();
    // Frees what the function captured before kDone is set, so nothing of it outlives the job's
    // visible end.
    job->work = nullptr;
    {
      // Under the job's lock: Drop returns only after the wake, so the descriptor still stands.
      std::lock_guard<std::mutex> guard(job->lock);
      job->state.store(Job::kDone, std::memory_order_release);
      uint64_t one = 1;
      ssize_t n = ::write(job->wake_fd, &one, sizeof one);
      (void)n;
    }
    job->ended.notify_all();
  }
}

}  // namespace webserver
