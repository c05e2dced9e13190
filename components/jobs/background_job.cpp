// The background job (see background_job.h).
#include "components/jobs/background_job.h"

#include <QMetaObject>
#include <exception>
#include <utility>

namespace vgui {

// The callable's view of the job: the cancel flag it shares with the job, and progress posted
// to the job's thread (the GUI thread) as queued calls, which Qt delivers in posting order.
class BackgroundJob::Context : public JobContext {
 public:
  Context(BackgroundJob* job, std::shared_ptr<std::atomic<bool>> cancel) : job_(job), cancel_(std::move(cancel)) {}
  bool Cancelled() const override { return cancel_->load(); }
  void Progress(const QString& text) override {
    QMetaObject::invokeMethod(job_, [job = job_, text] { emit job->Progressed(text); }, Qt::QueuedConnection);
  }

 private:
  BackgroundJob* job_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) { qRegisterMetaType<vgui::JobEnd>(); }

BackgroundJob::~BackgroundJob() {
  // Calls the worker posted and that were not delivered go with the object.
  if (cancel_) cancel_->store(true);
  if (worker_.joinable()) worker_.join();
}

bool BackgroundJob::Start(Body body) {
  if (Running()) return false;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  worker_ = std::thread([this, body = std::move(body), cancel = cancel_] {
    Context context(this, cancel);
    JobEnd end;
    try {
      end.result = body(context);
    } catch (const std::exception& e) {
      end.status = JobEnd::Status::kFailed;
      end.error = QString::fromUtf8(e.what());
    } catch (...) {
      end.status = JobEnd::Status::kFailed;
      end.error = QStringLiteral("unknown error");
    }
    if (end.status == JobEnd::Status::kDone && cancel->load()) {
      end.status = JobEnd::Status::kCancelled;
      end.result.clear();
    }
    QMetaObject::invokeMethod(this, [this, end = std::move(end)] { Deliver(end); }, Qt::QueuedConnection);
  });
  return true;
}

void BackgroundJob::Cancel() {
  if (cancel_) cancel_->store(true);
}

void BackgroundJob::Deliver(JobEnd end) {
  // The end is the worker's last act: its thread is finishing or finished.
  if (worker_.joinable()) worker_.join();
  emit Ended(end);
}

}  // namespace vgui
