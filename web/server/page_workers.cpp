// The web server's worker threads (see page_workers.h).
#include "web/server/page_workers.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/os/thread_name.h"

namespace webserver {

struct PageWorkers::Job {
  enum class State { kQueued, kRunning, kDone, kDropped };
  std::function<void()> work;
  int fd = -1;  // readable once the work has run
  std::mutex lock;
  std::condition_variable changed;
  State state = State::kQueued;

  ~Job() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// The server's side of a job: done when the job's descriptor says so.
class WorkerPage : public PendingPage {
 public:
  explicit WorkerPage(std::shared_ptr<PageWorkers::Job> job) : job_(std::move(job)) {}
  ~WorkerPage() override {
    using State = PageWorkers::Job::State;
    std::unique_lock<std::mutex> guard(job_->lock);
    if (job_->state == State::kQueued) job_->state = State::kDropped;
    job_->changed.wait(guard, [this] { return job_->state != State::kRunning; });
  }
  int Fd() const override { return job_->fd; }
  uint32_t Due() const override { return 0; }
  bool Step(web*) override {
    std::lock_guard<std::mutex> guard(job_->lock);
    return job_->state == PageWorkers::Job::State::kDone;
  }

 private:
  std::shared_ptr<PageWorkers::Job> job_;
};

}  // namespace

PageWorkers::PageWorkers(int threads) {
  for (int i = 0; i < (threads > 0 ? threads : 1); ++i) threads_.emplace_back([this] { Work(); });
}

PageWorkers::~PageWorkers() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  more_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::unique_ptr<PendingPage> PageWorkers::Run(std::function<void()> work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(job);
  }
  more_.notify_one();
  return std::make_unique<WorkerPage>(job);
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
    {
      std::lock_guard<std::mutex> guard(job->lock);
      if (job->state == Job::State::kDropped) continue;
      job->state = Job::State::kRunning;
    }
    job->work();
    job->work = nullptr;
    {
      std::lock_guard<std::mutex> guard(job->lock);
      job->state = Job::State::kDone;
    }
    job->changed.notify_all();
    uint64_t one = 1;
    ssize_t n = ::write(job->fd, &one, sizeof one);
    (void)n;
  }
}

}  // namespace webserver
