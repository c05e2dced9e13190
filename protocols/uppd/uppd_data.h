// The buffers and queues of the UPPD protocol: `_data`, one allocation holding a small head and
// the bytes of a packet or a message, with the appenders that write the protocol's big-endian
// fields; and `que`, a locked list of buffers kept in ascending priority. A buffer that is in no
// queue belongs to whoever holds it; DatFree hands it to its completion callback and frees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vuppd {

struct _data;
// Completion callback: runs with the buffer just before it is freed; its result is not used.
using DatCallback = int (*)(_data* buffer);

// The head; the data area (capacity bytes) and 16 spare bytes follow it in the same block.
struct _data {
  _data* next;        // link of the queue that holds it
  uint32_t length;    // bytes used
  uint32_t capacity;  // bytes of the data area
  uint32_t priority;
  int32_t status;     // completion status handed to the callback
  void* context;      // callback context
  DatCallback callback;
};

inline unsigned char* DatBytes(_data* b) { return reinterpret_cast<unsigned char*>(b + 1); }
inline const unsigned char* DatBytes(const _data* b) {
  return reinterpret_cast<const unsigned char*>(b + 1);
}

inline constexpr uint32_t kDatDefault = 4096;  // the capacity that 0 asks for

// A new buffer with a zero head; capacity 0 means 4096. NULL when out of memory.
_data* DatAlloc(uint32_t capacity);
_data* DatAllocFnk(uint32_t capacity, DatCallback callback, void* context);
// Grows `*buffer` to `capacity` (0: 4096), keeping head and contents, or allocates a new one
// when *buffer is NULL. The new buffer, also in *buffer; NULL (and *buffer unchanged) when out
// of memory. A capacity below the length in use is refused the same way.
_data* DatRealloc(_data** buffer, uint32_t capacity);
// Sets the status, calls the callback and frees the buffer (NULL is ignored).
void DatFree(_data* buffer, int32_t status);

// Appenders: write at the buffer's length and advance it, growing the buffer when needed (so the
// pointer may change). 1, or 0 when out of memory (the buffer then stays as it was).
int Add(_data*& b, const void* bytes, size_t n);
int AddChar(_data*& b, uint8_t value);
int AddW2(_data*& b, uint16_t value);          // 16-bit big-endian
int AddDW(_data*& b, uint32_t value);          // 32-bit host order
int AddDDW2(_data*& b, uint64_t value);        // 64-bit big-endian
int AddDbl(_data*& b, double value);           // IEEE 754 binary64, big-endian
int AddAdj(_data*& b);                         // zero bytes up to a multiple of 4
// 32-bit big-endian; the offset where it was written, or -1 when out of memory.
int AddDW2(_data*& b, uint32_t value);
// Overwrites a 32-bit big-endian value at `offset` (inside the length in use): 1, or 0.
int RplDW2(_data* b, uint32_t offset, uint32_t value);

// The byte-swapped 64-bit value.
uint64_t hton64(uint64_t value);
// Copies n bytes in reverse order (reads a big-endian double on this machine).
void swap(const void* source, void* target, size_t n);

// Readers of big-endian fields (the caller has checked the bounds).
uint16_t GetW2(const unsigned char* p);
uint32_t GetDW2(const unsigned char* p);
uint64_t GetDDW2(const unsigned char* p);
double GetDbl(const unsigned char* p);

// A queue of buffers in ascending priority, each with its own lock. Its destructor hands every
// buffer still in it to its callback with status -1.
class que {
 public:
  que() = default;
  ~que();
  que(const que&) = delete;
  que& operator=(const que&) = delete;

  // Puts the buffer behind the last one whose priority is not above its own; the head is never
  // displaced.
  void Add(_data* buffer);
  // Takes the head; NULL when empty.
  _data* Get();
  // Puts a buffer back at the head (one taken by Get that could not be used yet).
  void PutBack(_data* buffer);
  // Frees every buffer with `status`.
  void Clear(int32_t status);
  int Count() const;

 private:
  _data* head_ = nullptr;
  mutable std::mutex lock_;
  int count_ = 0;
};

}  // namespace vuppd
