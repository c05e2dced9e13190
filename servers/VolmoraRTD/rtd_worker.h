// The worker thread of a VolmoraRTD object: it takes the client's update callback out of the
// stream it was started with, sets the callback's heartbeat interval, and then once a second
// refreshes the topic table it was last given and tells the client that new values wait. It
// takes commands from the object's thread: 100 disconnect the client and end, 101 end, 102 the
// table to refresh from now on.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/com/rtd.h"

namespace vrtd {

class TopicTable;

enum WorkerCommand { kDisconnectAndQuit = 100, kQuit = 101, kRefreshTable = 102 };

class RtdWorker {
 public:
  RtdWorker() = default;
  ~RtdWorker();  // ends a running worker (command 101) and waits for it
  RtdWorker(const RtdWorker&) = delete;
  RtdWorker& operator=(const RtdWorker&) = delete;

  // Starts the thread with the stream (which it reads and releases): the thread's id.
  pid_t Start(vauto::InterfaceStream* stream, int period_ms = 1000);
  bool Running() const { return thread_.joinable(); }
  void Post(WorkerCommand command, TopicTable* table = nullptr);
  // Waits for the thread's end (not from the worker itself): its exit code (the callback's
  // Disconnect result after command 100, else 0).
  long Join();
  // Whether the calling thread is the worker.
  bool IsWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Command {
    WorkerCommand code;
    TopicTable* table;
  };
  void Run(vauto::InterfaceStream* stream, int period_ms);

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Command> commands_;
  std::mutex started_mu_;
  std::condition_variable started_;
  pid_t id_ = -1;
  long exit_code_ = 0;
};

}  // namespace vrtd
