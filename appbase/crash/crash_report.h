// Inside the crash handler: an async-signal-safe writer (no allocation, no locks, no stdio) and
// the report sections written with it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace vapp::crash {

// Collects text in a fixed buffer and writes it to a descriptor when full or flushed.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { Flush(); }
  Writer& Str(const char* text);
  Writer& Chr(char c);
  // `digits` hexadecimal digits (upper case), leading zeros kept.
  Writer& Hex(uint64_t value, int digits);
  Writer& Dec(int64_t value);
  void Flush();

 private:
  int fd_;
  size_t used_ = 0;
  char buf_[1024];
};

// Copies up to n bytes at `address` of this process without faulting: the bytes copied.
size_t SafeRead(uintptr_t address, void* out, size_t n);

// The module that holds `address`: its path (the program's own for the main executable), the
// 1-based number of its loadable segment holding the address and the offset in it (0 and 0 when
// none does). False when no loaded module holds the address.
struct ModuleSpot {
  const char* path;
  int segment;
  uintptr_t offset;
};
bool FindModule(uintptr_t address, ModuleSpot* spot);

// Demangles the name part of an Itanium C++ symbol ("_ZN3foo3barEv" -> "foo::bar"; parameters
// are left out) into `out`; returns `mangled` itself when it cannot.
const char* ShortName(const char* mangled, char* out, size_t size);

// The report's sections, in order. `program` is the program's own path.
struct ReportInput {
  int signo;
  const siginfo_t* info;
  const ucontext_t* context;
  uint32_t code;
  const char* name;
  const char* task;
  long thread_id;
  long utc_offset;  // seconds east of UTC for the time line
};
void WriteReport(Writer& w, const ReportInput& in);

// The call stack from the signal context (libunwind), at most `frames` frames.
void WriteCallStack(Writer& w, const ucontext_t* context, int frames);

}  // namespace vapp::crash
