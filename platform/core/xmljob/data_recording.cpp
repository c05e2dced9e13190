// The recorded events of a checked data document (see data_recording.h).
#include "platform/core/xmljob/data_recording.h"

#include <algorithm>
#include <cstring>

namespace core::xmljob {
namespace {

constexpr size_t kBuffer = 256 * 1024;
constexpr char kDevice = 'D', kPar = 'P', kValue = 'V';

// Reads the file back through a buffer.
class Reader {
 public:
  explicit Reader(FILE* f) : file_(f), buffer_(kBuffer) {}
  // Copies the next n bytes; false at the end or on an error.
  bool Get(void* out, size_t n) {
    auto* to = static_cast<char*>(out);
    while (n > 0) {
      if (at_ == size_) {
        size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        at_ = 0;
        if (size_ == 0) return false;
      }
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
    if (!Get(&n, sizeof n) || n > (1u << 20)) return false;
    s->resize(n);
    return Get(s->data(), n);
  }
  bool AtEnd() {
    if (at_ < size_) return false;
    size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    at_ = 0;
    return size_ == 0;
  }

 private:
  FILE* file_;
  std::vector<char> buffer_;
  size_t at_ = 0, size_ = 0;
};

}  // namespace

DataRecording::DataRecording() : file_(std::tmpfile()) { buffer_.reserve(kBuffer); }

DataRecording::~DataRecording() {
  if (file_ != nullptr) std::fclose(file_);
}

void DataRecording::Put(const void* bytes, size_t n) {
  if (buffer_.size() + n > kBuffer) {
    if (ok() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    buffer_.clear();
  }
  const auto* b = static_cast<const char*>(bytes);
  buffer_.insert(buffer_.end(), b, b + n);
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

void DataRecording::Par(const DocPar& par) {
  Put(&kPar, 1);
  Put(&par.memind, sizeof par.memind);
  Put(&par.period, sizeof par.period);
  PutText(par.name);
  PutText(par.unit);
}

void DataRecording::Value(uint32_t t, double v, int32_t attr) {
  char record[1 + sizeof t + sizeof v + sizeof attr];
  record[0] = kValue;
  std::memcpy(record + 1, &t, sizeof t);
  std::memcpy(record + 1 + sizeof t, &v, sizeof v);
  std::memcpy(record + 1 + sizeof t + sizeof v, &attr, sizeof attr);
  Put(record, sizeof record);
}

bool DataRecording::Replay(DataSink& sink) {
  if (!ok()) return false;
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    failed_ = true;
    return false;
  }
  buffer_.clear();
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  Reader in(file_);
  std::string serial, name;
  DocPar par;
  for (uint32_t events = 1;; ++events) {
    if (in.AtEnd()) return !std::ferror(file_);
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
    if ((events & 1023) == 0) sink.Progress();
  }
}

}  // namespace core::xmljob
