// The background job offscreen: progress reaches the GUI thread in order and the result follows
// it; Cancel ends a job that checks its flag; what the callable throws is its end with its text;
// a second start is refused while one runs; destroying the job while it runs cancels it, waits
// for the callable and delivers nothing more.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "components/jobs/background_job.h"

namespace vgui {
namespace {

constexpr int kDeadlineMs = 60000;

// Runs until the job is cancelled, after saying so once.
QVariant UntilCancelled(JobContext& context) {
  context.Progress(QStringLiteral("started"));
  while (!context.Cancelled()) std::this_thread::yield();
  return 1;
}

JobEnd EndOf(const QSignalSpy& spy) { return spy.first().first().value<JobEnd>(); }

TEST(BackgroundJob, ProgressArrivesInOrderOnTheGuiThreadThenTheResult) {
  BackgroundJob job;
  QStringList texts;
  bool all_on_gui = true;
  QObject::connect(&job, &BackgroundJob::Progressed, &job, [&](const QString& text) {
    texts << text;
    all_on_gui = all_on_gui && QThread::currentThread() == QCoreApplication::instance()->thread();
  });
  QSignalSpy ended(&job, &BackgroundJob::Ended);
  std::thread::id worker;
  ASSERT_TRUE(job.Start([&](JobContext& context) -> QVariant {
    worker = std::this_thread::get_id();
    for (int i = 1; i <= 50; ++i) context.Progress(QStringLiteral("шаг %1").arg(i));
    return QStringLiteral("готово");
  }));
  EXPECT_TRUE(job.Running());
  ASSERT_TRUE(ended.wait(kDeadlineMs));
  EXPECT_NE(worker, std::this_thread::get_id());
  ASSERT_EQ(texts.size(), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(texts[i], QStringLiteral("шаг %1").arg(i + 1));
  EXPECT_TRUE(all_on_gui);
  EXPECT_EQ(EndOf(ended).status, JobEnd::Status::kDone);
  EXPECT_EQ(EndOf(ended).result.toString(), QStringLiteral("готово"));
  EXPECT_FALSE(job.Running());
}

TEST(BackgroundJob, EndsByCancelOrByWhatTheCallableThrows) {
  struct Case {
    const char* name;
    BackgroundJob::Body body;
    bool cancel;
    JobEnd::Status status;
    QString error;
  } cases[] = {
      {"cancelled", UntilCancelled, true, JobEnd::Status::kCancelled, {}},
      {"a standard exception",
       [](JobContext& context) -> QVariant {
         context.Progress(QStringLiteral("started"));
         throw std::runtime_error("Нет связи с сервером");
       },
       false, JobEnd::Status::kFailed, QStringLiteral("Нет связи с сервером")},
      {"anything else thrown",
       [](JobContext& context) -> QVariant {
         context.Progress(QStringLiteral("started"));
         throw 7;
       },
       false, JobEnd::Status::kFailed, QStringLiteral("unknown error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundJob job;
    QSignalSpy progress(&job, &BackgroundJob::Progressed);
    QSignalSpy ended(&job, &BackgroundJob::Ended);
    ASSERT_TRUE(job.Start(c.body));
    ASSERT_TRUE(progress.wait(kDeadlineMs));
    if (c.cancel) {
      EXPECT_FALSE(job.Start(UntilCancelled)) << "one job at a time";
      job.Cancel();
    }
    ASSERT_TRUE(ended.count() == 1 || ended.wait(kDeadlineMs));
    EXPECT_EQ(EndOf(ended).status, c.status);
    EXPECT_EQ(EndOf(ended).error, c.error);
    EXPECT_FALSE(EndOf(ended).result.isValid());
    EXPECT_FALSE(job.Running());
  }
}

TEST(BackgroundJob, CanRunAgainAfterItsEnd) {
  BackgroundJob job;
  QSignalSpy ended(&job, &BackgroundJob::Ended);
  for (int run = 1; run <= 3; ++run) {
    ASSERT_TRUE(job.Start([run](JobContext&) -> QVariant { return run; }));
    ASSERT_TRUE(ended.wait(kDeadlineMs));
    EXPECT_EQ(ended.takeFirst().first().value<JobEnd>().result.toInt(), run);
  }
}

TEST(BackgroundJob, DestroyingARunningJobCancelsAndJoinsIt) {
  auto job = std::make_unique<BackgroundJob>();
  QSignalSpy progress(job.get(), &BackgroundJob::Progressed);
  std::atomic<bool> saw_cancel{false}, returned{false};
  ASSERT_TRUE(job->Start([&](JobContext& context) -> QVariant {
    context.Progress(QStringLiteral("started"));
    while (!context.Cancelled()) std::this_thread::yield();
    saw_cancel = true;
    context.Progress(QStringLiteral("never delivered"));
    returned = true;
    return 1;
  }));
  ASSERT_TRUE(progress.wait(kDeadlineMs));
  job.reset();
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(returned);
  // What the worker posted to the job is gone with it (under the sanitizer a call left behind
  // would run on the freed job here).
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace vgui
