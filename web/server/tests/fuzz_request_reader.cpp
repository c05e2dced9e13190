// Feeds arbitrary bytes to the request reader in pieces whose sizes come from the input.
#include <cstddef>
#include <cstdint>

#include "web/server/request_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webserver::RequestReader reader(4096);
  size_t at = 0;
  while (at < size) {
    size_t step = 1 + data[at] % 64;
    if (step > size - at) step = size - at;
    at += reader.Add(data + at, step);
    for (int i = 0; i < 4; ++i) {
      auto r = reader.Next();
      if (r == webserver::RequestReader::kNeedMore) break;
      if (r == webserver::RequestReader::kRequest) {
        (void)reader.Header("CONNECTION");
        (void)reader.target();
      }
    }
    if (reader.Room() == 0 && reader.Next() == webserver::RequestReader::kNeedMore) break;
  }
  return 0;
}
