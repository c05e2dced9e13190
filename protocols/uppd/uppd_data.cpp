// The protocol's buffers, appenders and queues.
#include "protocols/uppd/uppd_data.h"

#include <cstdlib>
#include <cstring>

namespace vuppd {
namespace {

// Provides the growable buffers that hold packets and messages, and the locked list that passes
// them on. The appenders get their space through Room, which may move the whole block, so a
// pointer taken from DatBytes can be stale after an append. DatFree ends a buffer's life once its
// callback has run. Queues link buffers through the next field in the head, so a buffer can be in
// only one queue at a time.
constexpr size_t kSpare = 16;

// Room for n more bytes: 1, or 0 when out of memory or beyond what a buffer may hold.
int Room(_data*& b, size_t n) {
  if (b == nullptr) return 0;
  size_t need = static_cast<size_t>(b->length) + n;
  if (need <= b->capacity) return 1;
  if (need > 0x7FFFFFFFu) return 0;
  // Doubling keeps repeated appends cheap: capacity 64 with 60 bytes used and 8 more to come needs
  // 68 and gets 128. Where doubling would pass 0x7FFFFFFF, only the needed size is requested.
  size_t grown = static_cast<size_t>(b->capacity) * 2;
  if (grown < need) grown = need;
  if (grown > 0x7FFFFFFFu) grown = need;
  return DatRealloc(&b, static_cast<uint32_t>(grown)) != nullptr ? 1 : 0;
}

}  // namespace

_data* DatAlloc(uint32_t capacity) { return DatAllocFnk(capacity, nullptr, nullptr); }

_data* DatAllocFnk(uint32_t capacity, DatCallback callback, void* context) {
  if (capacity == 0) capacity = kDatDefault;
  auto* b = static_cast<_data*>(std::calloc(1, sizeof(_data) + capacity + kSpare));
  if (b == nullptr) return nullptr;
  b->capacity = capacity;
  b->callback = callback;
  b->context = context;
  return b;
}

_data* DatRealloc(_data** buffer, uint32_t capacity) {
  if (capacity == 0) capacity = kDatDefault;
  if (*buffer == nullptr) return *buffer = DatAlloc(capacity);
  if (capacity < (*buffer)->length) return nullptr;
  // The head moves with the data, so callback, context and priority survive. On failure the old
  // block stays valid. Never grow a buffer that is linked in a queue: its neighbour would keep the
  // old address.
  auto* b = static_cast<_data*>(std::realloc(*buffer, sizeof(_data) + capacity + kSpare));
  if (b == nullptr) return nullptr;
  b->capacity = capacity;
  return *buffer = b;
}

void DatFree(_data* buffer, int32_t status) {
  if (buffer == nullptr) return;
  buffer->status = status;
  if (buffer->callback != nullptr) buffer->callback(buffer);
  std::free(buffer);
}

int Add(_data*& b, const void* bytes, size_t n) {
  if (!Room(b, n)) return 0;
  if (n > 0) std::memcpy(DatBytes(b) + b->length, bytes, n);
  b->length += static_cast<uint32_t>(n);
  return 1;
}

int AddChar(_data*& b, uint8_t value) { return Add(b, &value, 1); }

int AddW2(_data*& b, uint16_t value) {
  unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return Add(b, bytes, 2);
}

int AddDW(_data*& b, uint32_t value) { return Add(b, &value, 4); }

// The returned offset lets a caller overwrite the value later with RplDW2. Offset 0 is valid,
// which is why failure is -1 here and not 0.
int AddDW2(_data*& b, uint32_t value) {
  if (b == nullptr) return -1;
  uint32_t offset = b->length;
  unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return Add(b, bytes, 4) ? static_cast<int>(offset) : -1;
}

int RplDW2(_data* b, uint32_t offset, uint32_t value) {
  // Subtracting avoids overflow in the bounds test: length 10 and offset 8 leave 2 bytes, fewer
  // than 4, so nothing is written.
  if (b == nullptr || offset > b->length || b->length - offset < 4) return 0;
  unsigned char* p = DatBytes(b) + offset;
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
  return 1;
}

uint64_t hton64(uint64_t value) { return __builtin_bswap64(value); }

int AddDDW2(_data*& b, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  return Add(b, bytes, 8);
}

int AddDbl(_data*& b, double value) {
  unsigned char bytes[8];
  swap(&value, bytes, 8);
  return Add(b, bytes, 8);
}

int AddAdj(_data*& b) {
  static const unsigned char kZero[4] = {};
  if (b == nullptr) return 0;
  // Length 13 adds 3 zero bytes; at length 16 the outer % 4 turns 4 into 0, so nothing is added.
  return Add(b, kZero, (4 - b->length % 4) % 4);
}

// The two areas must not overlap, since reversing in place would overwrite bytes not yet read.
void swap(const void* source, void* target, size_t n) {
  const auto* s = static_cast<const unsigned char*>(source);
  auto* t = static_cast<unsigned char*>(target);
  for (size_t i = 0; i < n; ++i) t[i] = s[n - 1 - i];
}

uint16_t GetW2(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t GetDW2(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint64_t GetDDW2(const unsigned char* p) {
  return static_cast<uint64_t>(GetDW2(p)) << 32 | GetDW2(p + 4);
}

double GetDbl(const unsigned char* p) {
  double value;
  swap(p, &value, 8);
  return value;
}

que::~que() { Clear(-1); }

void que::Add(_data* buffer) {
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  buffer->next = nullptr;
  if (head_ == nullptr) {
    head_ = buffer;
  } else {
    // Passing equal priorities keeps them in arrival order. With 5 at the head, adding 3 and then
    // 1 gives 5, 1, 3.
    _data* after = head_;  // the head stays first whatever its priority
    while (after->next != nullptr && after->next->priority <= buffer->priority) after = after->next;
    buffer->next = after->next;
    after->next = buffer;
  }
  ++count_;
}

_data* que::Get() {
  std::lock_guard<std::mutex> guard(lock_);
  _data* b = head_;
  if (b != nullptr) {
    head_ = b->next;
    b->next = nullptr;
    --count_;
  }
  return b;
}

void que::PutBack(_data* buffer) {
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  buffer->next = head_;
  head_ = buffer;
  ++count_;
}

// Get releases the lock before DatFree runs, so a callback may use this queue without deadlock; a
// buffer it adds is freed by the same loop.
void que::Clear(int32_t status) {
  while (_data* b = Get()) DatFree(b, status);
}

int que::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

}  // namespace vuppd
