// Fuzzes the controlling station's parser of received ASDUs: the input is split into APDUs by
// its length octets and each is read by both modes into their documents.
#include <cstddef>
#include <cstdint>

#include "protocols/iecsrv/asdu_read.h"

namespace {

class Quiet : public srv {
 protected:
  void PrintLine(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quiet s;
  iecsrv::DataDoc interrogation, at_once, answers;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at + 1]) + 2;
    if (at + n > size) n = size - at;
    iecsrv::ReadInterrogation(&s, &interrogation, &at_once, data + at, static_cast<int>(n), 1710498600);
    if (iecsrv::ReadAnswer(&s, &answers, data + at, static_cast<int>(n))) answers.Drop();
    at += n;
  }
  return 0;
}
