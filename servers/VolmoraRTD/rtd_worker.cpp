// The worker thread: commands, the one-second refresh and the update notices.
#include "servers/VolmoraRTD/rtd_worker.h"

#include <unistd.h>

#include <chrono>

#include "servers/VolmoraRTD/topic_table.h"

namespace vrtd {

RtdWorker::~RtdWorker() {
  if (Running()) {
    Post(kQuit);
    Join();
  }
}

pid_t RtdWorker::Start(vauto::InterfaceStream* stream, int period_ms) {
  {
    // A command left from an earlier run, such as a quit nobody took, would otherwise end the new
    // worker at once.
    std::lock_guard lock(mu_);
    commands_.clear();
  }
  std::unique_lock lock(started_mu_);
  id_ = -1;
  thread_ = std::thread(&RtdWorker::Run, this, stream, period_ms);
  // The worker needs started_mu_ to set id_, and this wait gives it up, so the id is known on
  // return.
  started_.wait(lock, [&] { return id_ != -1; });
  return id_;
}

void RtdWorker::Post(WorkerCommand command, TopicTable* table) {
  {
    std::lock_guard lock(mu_);
    commands_.push_back(Command{command, table});
  }
  wake_.notify_one();
}

long RtdWorker::Join() {
  // A thread that joins itself gets an exception, hence the second test.
  if (thread_.joinable() && !IsWorkerThread()) thread_.join();
  return exit_code_;
}

void RtdWorker::Run(vauto::InterfaceStream* stream, int period_ms) {
  {
    std::lock_guard lock(started_mu_);
    id_ = gettid();
  }
  started_.notify_all();
  vauto::ComPtr<vauto::IRTDUpdateEvent> callback;
  if (vauto::Failed(vauto::UnmarshalFromStream(stream, vauto::IID_IRTDUpdateEvent, callback.OutVoid()))) return;
  callback->put_HeartbeatInterval(1200);
  const std::string document = QueryDocumentPath();
  TopicTable* table = nullptr;
  const auto period = std::chrono::milliseconds(period_ms);
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    Command command{};
    bool have = false;
    {
      std::unique_lock lock(mu_);
      // Waiting commands go before a deadline that has passed; taking one leaves next as it was.
      wake_.wait_until(lock, next, [&] { return !commands_.empty(); });
      if (!commands_.empty()) {
        command = commands_.front();
        commands_.pop_front();
        have = true;
      }
    }
    if (have) {
      if (command.code == kDisconnectAndQuit) {
        exit_code_ = callback->Disconnect();
        return;
      }
      if (command.code == kQuit) {
        exit_code_ = 0;
        return;
      }
      if (command.code == kRefreshTable) table = command.table;
      continue;
    }
    next += period;
    // Missed periods are dropped, not made up: with a period of 1000, next at 6000 and the clock
    // at 7300, the next pass is due at 8300.
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now() + period;
    // Refreshing first means a client that reads on the notice finds the new values.
    if (table != nullptr) table->Refresh(document);
    callback->UpdateNotify();
  }
}

}  // namespace vrtd
