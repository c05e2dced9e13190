// The recorded events of a checked data document (see data_recording.h).
#include "platform/core/xmljob/data_recording.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vcore::xmljob {
namespace {

constexpr size_t kBuffer = 256 * 1024;
// The first byte of an event; Replay chooses by it which fields to read next.
constexpr char kDevice = 'D', kPar = 'P', kValue = 'V';

}  // namespace

// Reads the file back through a buffer, as far as the recording has published it.
class DataRecording::Reader {
 public:
  // Starts with an empty buffer, so the first read goes through Fill at offset `at`.
  Reader(DataRecording& recording, uint64_t at) : recording_(recording), buffer_(kBuffer), base_(at) {}
  // Copies the next n bytes; false at the end of a finished recording or on an error.
  bool Get(void* out, size_t n) {
    auto* to = static_cast<char*>(out);
    // A field may straddle two fills: the rest of the buffer is copied first, then Fill brings the
    // next bytes.
    while (n > 0) {
      if (at_ == size_ && !Fill()) return false;
      size_t k = std::min(n, size_ - at_);
      std::memcpy(to, buffer_.data() + at_, k);
      at_ += k;
      to += k;
      n -= k;
    }
    return true;
  }
  bool GetText(std::string* s) {
    uint32_t n = 0;
    // The length is checked before the resize, so a damaged one cannot ask for more than 1 MiB.
    if (!Get(&n, sizeof n) || n > (1u << 20)) return false;
    s->resize(n);
    return Get(s->data(), n);
  }
  // True when no byte follows in a finished recording (or after an error); waits for more in one
  // that goes on.
  bool AtEnd() { return at_ == size_ && !Fill(); }
  bool failed() const { return failed_; }
  uint64_t position() const { return base_ + at_; }

 private:
  // The next bytes the recording published, once the buffer is used up.
  bool Fill() {
    // Moves the base past the used bytes before at_ and size_ are cleared, so position() stays the
    // same even when nothing more comes.
    base_ += size_;
    at_ = size_ = 0;
    const uint64_t published = recording_.WaitBeyond(base_);
    // WaitBeyond returns without growth when the recording is finished, so this is the end and no
    // error.
    if (published <= base_) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), published - base_));
    ssize_t n;
    do {
      // pread takes its own offset, so reading does not disturb the recording thread's writes
      // through the same descriptor.
      n = ::pread(::fileno(recording_.file_), buffer_.data(), want, static_cast<off_t>(base_));
    } while (n < 0 && errno == EINTR);
    // These bytes were published, so even a read of 0 is an error here and not the end.
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    size_ = static_cast<size_t>(n);
    return true;
  }

  DataRecording& recording_;
  std::vector<char> buffer_;
  uint64_t base_;  // file offset of the buffer's first byte
  size_t at_ = 0, size_ = 0;
  bool failed_ = false;
};

DataRecording::DataRecording() : file_(std::tmpfile()) { buffer_.reserve(kBuffer); }

DataRecording::~DataRecording() {
  if (file_ != nullptr) std::fclose(file_);
}

void DataRecording::Put(const void* bytes, size_t n) {
  // Makes room before the piece is added, so one Put lands in one Publish. An event made of
  // several Puts can still be split between two, and a replay then waits in its middle.
  if (buffer_.size() + n > kBuffer) Publish();
  const auto* b = static_cast<const char*>(bytes);
  buffer_.insert(buffer_.end(), b, b + n);
}

void DataRecording::Publish() {
  for (size_t done = 0; ok() && done < buffer_.size();) {
    // A short write goes on from `done`; an interrupted one is tried again.
    ssize_t n = ::pwrite(::fileno(file_), buffer_.data() + done, buffer_.size() - done,
                         static_cast<off_t>(size_ + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      failed_ = true;
    }
  }
  // Moves on after the whole buffer is written. After a failure size_ stays at the last complete
  // Publish, and the buffer is dropped all the same, so memory does not grow.
  if (ok()) size_ += buffer_.size();
  buffer_.clear();
  {
    std::lock_guard lock(mu_);
    published_ = size_;
    if (!ok()) finished_ = true;  // a replay reads no further than what was written
  }
  grown_.notify_all();
}

void DataRecording::Finish() {
  {
    std::lock_guard lock(mu_);
    // A second Finish does nothing. The lock is released before Publish, which takes the same
    // mutex.
    if (finished_) return;
  }
  Publish();
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  grown_.notify_all();
}

uint64_t DataRecording::WaitBeyond(uint64_t at) {
  std::unique_lock lock(mu_);
  // The condition is tested under the lock that guards both fields, so a Publish between the test
  // and the wait is not missed.
  grown_.wait(lock, [&] { return published_ > at || finished_; });
  return published_;
}

void DataRecording::PutText(const std::string& s) {
  auto n = static_cast<uint32_t>(s.size());
  Put(&n, sizeof n);
  Put(s.data(), s.size());
}

void DataRecording::Device(const std::string& serialnumb, const std::string& name) {
  Put(&kDevice, 1);
  PutText(serialnumb);
  PutText(name);
}

// Replay reads the fields back in this order; a change here needs the same change there.
void DataRecording::Par(const DocPar& par) {
  Put(&kPar, 1);
  Put(&par.memind, sizeof par.memind);
  Put(&par.period, sizeof par.period);
  PutText(par.name);
  PutText(par.unit);
}

void DataRecording::Value(uint32_t t, double v, int32_t attr) {
  // Packed by hand without padding: 1 + 4 + 8 + 4 = 17 bytes, added by a single Put.
  char record[1 + sizeof t + sizeof v + sizeof attr];
  record[0] = kValue;
  std::memcpy(record + 1, &t, sizeof t);
  std::memcpy(record + 1 + sizeof t, &v, sizeof v);
  std::memcpy(record + 1 + sizeof t + sizeof v, &attr, sizeof attr);
  Put(record, sizeof record);
}

bool DataRecording::Replay(DataSink& sink) {
  Finish();
  uint64_t at = 0;
  return Replay(sink, &at);
}

// `*at` must be 0 or a place an earlier replay left, because reading starts with a tag. It is
// moved on before each event and not within one, so a throw or a short read leaves it at that
// event's first byte.
bool DataRecording::Replay(DataSink& sink, uint64_t* at, const std::atomic<bool>* stop) {
  if (file_ == nullptr) return false;
  Reader in(*this, *at);
  std::string serial, name;
  DocPar par;
  for (uint32_t events = 1;; ++events) {
    const bool end = in.AtEnd();
    *at = in.position();
    // AtEnd is also true after a read error, so this must come before the test of `end`.
    if (in.failed()) return false;
    if (end || (stop != nullptr && stop->load(std::memory_order_relaxed))) return true;
    char tag = 0;
    if (!in.Get(&tag, 1)) return false;
    switch (tag) {
      case kDevice:
        if (!in.GetText(&serial) || !in.GetText(&name)) return false;
        sink.Device(serial, name);
        break;
      case kPar:
        if (!in.Get(&par.memind, sizeof par.memind) || !in.Get(&par.period, sizeof par.period) ||
            !in.GetText(&par.name) || !in.GetText(&par.unit)) {
          return false;
        }
        sink.Par(par);
        break;
      case kValue: {
        uint32_t t;
        double v;
        int32_t attr;
        if (!in.Get(&t, sizeof t) || !in.Get(&v, sizeof v) || !in.Get(&attr, sizeof attr)) return false;
        sink.Value(t, v, attr);
        break;
      }
      default:
        return false;
    }
    // events starts at 1, so the first call comes after event 1,024.
    if ((events & 1023) == 0) sink.Progress();
  }
}

}  // namespace vcore::xmljob
