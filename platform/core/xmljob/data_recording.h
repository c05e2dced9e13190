// The events of a data document as the import's check read them, kept in a scratch file so that
// the import stores them without parsing the document a second time. The file grows with the
// document (about 17 bytes a value), memory does not.
//
// One thread records; another may replay the recording while it grows: a replay reads what the
// recording has handed to the file and waits for more until the recording is finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/xmljob/data_reader.h"

namespace vcore::xmljob {

class DataRecording {
 public:
  DataRecording();
  ~DataRecording();
  DataRecording(const DataRecording&) = delete;
  DataRecording& operator=(const DataRecording&) = delete;

  // Recording: in document order. ok() is false once the scratch file failed.
  void Device(const std::string& serialnumb, const std::string& name);
  void Par(const DocPar& par);
  void Value(uint32_t t, double v, int32_t attr);
  bool ok() const { return file_ != nullptr && !failed_; }
  // Ends the recording: what is buffered goes to the file, and a replay reads to its end instead
  // of waiting for more. Nothing is recorded after it.
  void Finish();

  // Hands the recorded events from byte `*at` on to `sink` in their order, with Progress after
  // every 1,024 of them. Before Finish it waits for the recording to grow. True at the end of a
  // finished recording, or as soon as `stop` is set (checked before each event; Finish wakes a
  // replay that waits); `*at` then says where the events not handed on begin. False when the file
  // cannot be read back or a failed recording ended in the middle of an event. When the sink
  // throws, `*at` is where the event it threw at begins.
  bool Replay(DataSink& sink, uint64_t* at, const std::atomic<bool>* stop = nullptr);
  // The whole recording, after finishing it.
  bool Replay(DataSink& sink);

 private:
  class Reader;

  void Put(const void* bytes, size_t n);
  void PutText(const std::string& s);
  // Writes the buffer to the file and lets replays read it.
  void Publish();
  // Waits until the file holds more than `at` bytes or the recording is finished: the bytes it
  // holds.
  uint64_t WaitBeyond(uint64_t at);

  FILE* file_;
  bool failed_ = false;
  std::vector<char> buffer_;
  uint64_t size_ = 0;  // bytes written to the file

  std::mutex mu_;
  std::condition_variable grown_;
  uint64_t published_ = 0;  // bytes a replay may read
  bool finished_ = false;
};

}  // namespace vcore::xmljob
