// The events of a data document as the import's check read them, kept in a scratch file so that
// the import stores them without parsing the document a second time. The file grows with the
// document (about 17 bytes a value), memory does not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/xmljob/data_reader.h"

namespace core::xmljob {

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

  // Hands the recorded events to `sink` in their order, with Progress after every 1,024 of
  // them; false when the file cannot be read back (the sink then got a part of them).
  bool Replay(DataSink& sink);

 private:
  void Put(const void* bytes, size_t n);
  void PutText(const std::string& s);

  FILE* file_;
  bool failed_ = false;
  std::vector<char> buffer_;
};

}  // namespace core::xmljob
