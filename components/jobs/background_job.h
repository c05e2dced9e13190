// A background job of a windowed program: a callable runs on a worker thread of its own while
// the window stays responsive. The callable reports progress texts through its JobContext and
// checks Cancelled() where it can stop; what it returns (or the text of what it throws) is the
// job's end. Progress and the end reach the GUI thread as queued signals of the job, in the
// order the callable sent them. One job at a time per BackgroundJob; destroying it while a job
// runs cancels the job and waits for its thread, and nothing of that job is delivered then.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vgui {

// What the callable sees of its job.
class JobContext {
 public:
  virtual ~JobContext() = default;
  // True once Cancel was asked (or the job is being destroyed): the callable should return.
  virtual bool Cancelled() const = 0;
  // A progress text for the window (delivered on the GUI thread, in order).
  virtual void Progress(const QString& text) = 0;
};

// How a job ended.
struct JobEnd {
  enum class Status { kDone, kCancelled, kFailed };
  Status status = Status::kDone;
  QVariant result;  // what the callable returned (kDone)
  QString error;    // the text of what it threw (kFailed)
};

class BackgroundJob : public QObject {
  Q_OBJECT

 public:
  using Body = std::function<QVariant(JobContext&)>;

  explicit BackgroundJob(QObject* parent = nullptr);
  // Cancels a running job and waits for its thread.
  ~BackgroundJob() override;

  // Starts `body` on a worker thread; false (and nothing started) while a job runs.
  bool Start(Body body);
  // Asks the running job to stop; it ends as kCancelled once the callable returns.
  void Cancel();
  // True from Start until the end was delivered.
  bool Running() const { return worker_.joinable(); }

 signals:
  void Progressed(const QString& text);
  void Ended(const vgui::JobEnd& end);

 private:
  class Context;
  void Deliver(JobEnd end);

  std::shared_ptr<std::atomic<bool>> cancel_;
  std::thread worker_;
};

}  // namespace vgui

Q_DECLARE_METATYPE(vgui::JobEnd)
