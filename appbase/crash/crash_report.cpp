// The crash report, written with async-signal-safe calls only: the context comes from the
// kernel, memory is read through process_vm_readv (an unreadable byte is an error code, never a
// second fault), modules are found with dl_iterate_phdr and the call stack is walked by libunwind,
// whose local walk and symbol lookup are safe in a signal handler.
#include "appbase/crash/crash_report.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <link.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "common/time/civil_time.h"

using namespace vcommon;

namespace vapp::crash {

Writer& Writer::Str(const char* text) {
  // A null pointer prints as "(null)", so a result such as sigabbrev_np's for an unknown signal
  // number, or ShortName's for a null name, can be passed on unchecked.
  if (text == nullptr) text = "(null)";
  while (*text != '\0') Chr(*text++);
  return *this;
}

Writer& Writer::Chr(char c) {
  // Flushing before the store keeps used_ within the buffer: the 1025th character first writes out
  // the 1024 held and then lands at index 0.
  if (used_ == sizeof buf_) Flush();
  buf_[used_++] = c;
  return *this;
}

Writer& Writer::Hex(uint64_t value, int digits) {
  // Digits go out from the highest nibble down, so 0x2B with 4 digits gives "002B". Bits above the
  // asked width are dropped: 0x12345 with 4 digits gives "2345".
  for (int i = digits - 1; i >= 0; --i) Chr("0123456789ABCDEF"[(value >> (4 * i)) & 0xF]);
  return *this;
}

Writer& Writer::Dec(int64_t value) {
  char digits[24];
  int n = 0;
  // Negating in unsigned arithmetic keeps the lowest int64_t defined: its magnitude
  // 9223372036854775808 fits uint64_t but not int64_t.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The body runs at least once so that 0 prints as "0". Digits are collected lowest first and
  // sent out from the end: 305 is stored as 5, 0, 3.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) Chr('-');
  while (n > 0) Chr(digits[--n]);
  return *this;
}

void Writer::Flush() {
  size_t done = 0;
  while (done < used_) {
    ssize_t n = ::write(fd_, buf_ + done, used_ - done);
    // A short write goes on from where it stopped. A failed or empty one drops the rest of the
    // buffer, so a bad descriptor cannot keep the crash handler looping.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  used_ = 0;
}

size_t SafeRead(uintptr_t address, void* out, size_t n) {
  iovec local{out, n};
  iovec remote{reinterpret_cast<void*>(address), n};
  ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  // An error counts as no bytes read. Callers compare the result with the size they asked for, so
  // a partial copy is treated as unreadable too.
  return got > 0 ? static_cast<size_t>(got) : 0;
}

namespace {

char g_program[4096];  // the program's own path, read once outside any fault

struct FindData {
  uintptr_t address;
  ModuleSpot* spot;
  bool found;
};

// Runs once per loaded module under dl_iterate_phdr; returning 1 ends the iteration at the first
// match. PT_LOAD entries alone are counted, which makes the segment number 1-based among loadable
// segments.
int FindCallback(dl_phdr_info* info, size_t, void* data) {
  auto* d = static_cast<FindData*>(data);
  int segment = 0;
  bool inside = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    ++segment;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    // The end is exclusive, and p_memsz rather than p_filesz takes in zero-filled data. A segment
    // starting at 0x401000 puts address 0x401234 at offset 0x234.
    if (d->address >= start && d->address < start + ph.p_memsz) {
      d->spot->segment = segment;
      d->spot->offset = d->address - start;
      inside = true;
      break;
    }
  }
  if (!inside) return 0;
  const char* name = info->dlpi_name;
  // The loader reports the main program with an empty name, hence the path read earlier by
  // FindModule. The pointer is borrowed, not copied.
  d->spot->path = (name == nullptr || name[0] == '\0') ? g_program : name;
  d->found = true;
  return 1;
}

// "Thu Jan  1 00:00:00 1970" as asctime writes it.
void WriteTime(Writer& w, long utc_offset) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Adding the offset to UTC seconds makes the civil reading come out as local time, without
  // localtime, which may take locks and is not async-signal-safe.
  civil::Reading r = civil::ReadingFromWall(static_cast<int64_t>(now.tv_sec) + utc_offset);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Weekdays count from 0 for Sunday, months from 1.
  w.Str(kDays[r.weekday]).Chr(' ').Str(kMonths[r.month - 1]).Chr(' ');
  if (r.day < 10) w.Chr(' ');
  w.Dec(r.day).Chr(' ');
  const int clock[] = {r.hour, r.minute, r.second};
  for (int i = 0; i < 3; ++i) {
    w.Chr(static_cast<char>('0' + clock[i] / 10)).Chr(static_cast<char>('0' + clock[i] % 10));
    w.Chr(i < 2 ? ':' : ' ');
  }
  w.Dec(r.year);
}

// "<address rounded to 16>  " and `count` bytes, each " XX" (" ??" unreadable); with `mark` the
// byte at it gets '>' instead of the blank.
void WriteNearDump(Writer& w, uintptr_t address, int count, bool mark) {
  // Clearing the low four bits starts the line on a 16-byte boundary: 0x1007 gives 0x1000. With a
  // count of 16 or more the line therefore includes the byte at `address`.
  uintptr_t start = address & ~uintptr_t{15};
  w.Hex(start, 16).Str("  ");
  for (int i = 0; i < count; ++i) {
    unsigned char b;
    w.Chr(mark && start + static_cast<uintptr_t>(i) == address ? '>' : ' ');
    // Reading byte by byte lets a dump that crosses into an unmapped page still show its readable
    // part.
    if (SafeRead(start + static_cast<uintptr_t>(i), &b, 1) == 1) {
      w.Hex(b, 2);
    } else {
      w.Str("??");
    }
  }
  w.Chr('\n');
}

void WriteRegisters(Writer& w, const ucontext_t* uc) {
  w.Str("\nRegisters:\n");
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  // Names are paired with gregs indices because the order printed differs from the order in which
  // the kernel's array holds the registers.
  struct {
    const char* name;
    int reg;
  } const kGeneral[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                        {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8", REG_R8},   {"R9", REG_R9},
                        {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
                        {"R14", REG_R14}, {"R15", REG_R15}};
  for (const auto& g : kGeneral)
    w.Str(g.name).Chr(':').Hex(static_cast<uint64_t>(r[g.reg]), 16).Chr('\n');
  // For example 0x002B000000000033 holds CS 0033 in the lowest 16 bits and SS 002B in the highest,
  // with GS and FS zero between them.
  uint64_t seg = static_cast<uint64_t>(r[REG_CSGSFS]);  // cs, gs, fs, ss: 16 bits each
  w.Str("CS:RIP:")
      .Hex(seg & 0xFFFF, 4)
      .Chr(':')
      .Hex(static_cast<uint64_t>(r[REG_RIP]), 16)
      .Chr('\n');
  w.Str("SS:RSP:").Hex(seg >> 48, 4).Chr(':').Hex(static_cast<uint64_t>(r[REG_RSP]), 16);
  w.Str("  RBP:").Hex(static_cast<uint64_t>(r[REG_RBP]), 16).Chr('\n');
  // gregs has no entry for DS and ES, so their zeros are fixed text and not values read from the
  // context.
  w.Str("DS:0000  ES:0000  FS:")
      .Hex((seg >> 32) & 0xFFFF, 4)
      .Str("  GS:")
      .Hex((seg >> 16) & 0xFFFF, 4)
      .Chr('\n');
  w.Str("Flags:").Hex(static_cast<uint64_t>(r[REG_EFL]), 8).Chr('\n');
#else
  (void)uc;
  w.Str("(not recorded on this machine)\n");
#endif
}

uintptr_t StackPointer(const ucontext_t* uc) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#else
  (void)uc;
  // With 0 here the stack dump normally stops at its first word, which cannot be read.
  return 0;
#endif
}

// 64 words from the stack pointer, four a line.
void WriteStackDump(Writer& w, uintptr_t sp) {
  w.Str("\nStack dump:\n");
  for (int i = 0; i < 64; ++i) {
    uint64_t word;
    // The first unreadable word ends the dump, since the words after it lie further past the end
    // of the stack.
    if (SafeRead(sp + static_cast<uintptr_t>(i) * 8, &word, 8) != 8) {
      w.Str("????????????????\n");
      return;
    }
    w.Hex(word, 16).Chr(i % 4 == 3 ? '\n' : ' ');
  }
}

}  // namespace

bool FindModule(uintptr_t address, ModuleSpot* spot) {
  // Runs while the path is still empty, normally on the first call. readlink adds no terminator,
  // so one byte is kept free and the zero is set by hand; after a failure the path stays empty and
  // the next call tries again.
  if (g_program[0] == '\0') {
    ssize_t n = ::readlink("/proc/self/exe", g_program, sizeof g_program - 1);
    g_program[n > 0 ? n : 0] = '\0';
  }
  *spot = ModuleSpot{"", 0, 0};
  // The spot was reset just before, so a caller may print its segment and offset even when no
  // module matches, as WriteCallStack does.
  FindData data{address, spot, false};
  dl_iterate_phdr(FindCallback, &data);
  return data.found;
}

// Reads length-prefixed names one after another: "_ZN4host7consoleC2Ev" gives "host", "console"
// and, for C2, "console" again. The result points to either `out` or `mangled`, so both must
// outlive its use; `out` may hold a partial text when `mangled` is returned.
const char* ShortName(const char* mangled, char* out, size_t size) {
  if (mangled == nullptr || std::strncmp(mangled, "_Z", 2) != 0 || size < 2) return mangled;
  const char* p = mangled + 2;
  bool nested = *p == 'N';
  if (nested) {
    ++p;
    while (*p == 'r' || *p == 'V' || *p == 'K' || *p == 'R' || *p == 'O') ++p;
  }
  size_t used = 0;
  const char* last = nullptr;
  size_t last_len = 0;
  auto put = [&](const char* s, size_t n) {
    // Counts the terminator too. With 6 bytes "host" fits (4 + 1), but the following "::" would
    // need 4 + 2 + 1 = 7, so the mangled name is returned.
    if (used + n + 1 > size) return false;
    std::memcpy(out + used, s, n);
    used += n;
    out[used] = '\0';
    return true;
  };
  for (int part = 0;; ++part) {
    if (part > 0 && !put("::", 2)) return mangled;
    if (*p == 'L') ++p;  // internal linkage
    if (p[0] == 'S' && p[1] == 't') {
      if (!put("std", 3)) return mangled;
      p += 2;
    } else if ((p[0] == 'C' || p[0] == 'D') && p[1] >= '0' && p[1] <= '5' && last != nullptr) {
      if ((p[0] == 'D' && !put("~", 1)) || !put(last, last_len)) return mangled;
      p += 2;
    } else if (*p >= '1' && *p <= '9') {
      size_t n = 0;
      while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<size_t>(*p++ - '0');
      // A length beyond the rest of the text would make memcpy read past its end: "_Z99short" has
      // 5 characters left, not 99.
      if (std::strlen(p) < n) return mangled;
      if (n == 12 && std::strncmp(p, "_GLOBAL__N_1", 12) == 0) {
        if (!put("(anonymous namespace)", 21)) return mangled;
      } else if (!put(p, n)) {
        return mangled;
      }
      last = p;
      last_len = n;
      p += n;
    } else {
      return mangled;  // operators, templates, substitutions: keep the mangled name
    }
    // A nested name ends at its 'E', which leaves the parameter codes behind it unread.
    if (!nested || *p == 'E') break;
  }
  return out;
}

void WriteCallStack(Writer& w, const ucontext_t* context, int frames) {
  w.Str("\nCall stack:\n")
      .Str("Address           Frame             Logical addr          Module\n");
  unw_cursor_t cursor;
  // The flag tells libunwind that the first address is the interrupted instruction and not a
  // return address, matching the lookup below, which subtracts 1 from the second frame on.
  if (unw_init_local2(&cursor, const_cast<ucontext_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) {
    w.Str("<error while walk stack>\n");
    return;
  }
  // The limit also ends a walk over a damaged stack that would otherwise go in circles.
  for (int i = 0; i < frames; ++i) {
    unw_word_t ip = 0, sp = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    // A return address points after its call; the caller's module is looked up just before it.
    uintptr_t lookup = i == 0 ? ip : ip - 1;
    ModuleSpot spot;
    bool in_module = FindModule(lookup, &spot);
    if (in_module) w.Str("Faulting module: ").Str(spot.path).Chr('\n');
    w.Hex(ip, 16)
        .Str("  ")
        .Hex(sp, 16)
        .Str("  ")
        .Hex(static_cast<uint64_t>(spot.segment), 4)
        .Chr(':');
    // From the second frame on this offset belongs to ip - 1, so it is one less than the offset of
    // the address printed at the start of the line.
    w.Hex(spot.offset, 16).Chr(' ').Str(in_module ? spot.path : "").Str("   ");
    char name[512];
    unw_word_t displacement = 0;
    if (unw_get_proc_name(&cursor, name, sizeof name, &displacement) == 0) {
      char shorter[512];
      w.Str(ShortName(name, shorter, sizeof shorter))
          .Chr('+')
          .Dec(static_cast<int64_t>(displacement));
    } else {
      w.Str("<Symbol not found>");
    }
    w.Chr('\n').Str("   Memory near-dump: ");
    unsigned char probe[20];
    if (SafeRead(ip & ~uintptr_t{15}, probe, sizeof probe) != sizeof probe) {
      w.Hex(ip & ~uintptr_t{15}, 16).Str("  <can't read dump>\n");
    } else {
      WriteNearDump(w, ip, 20, true);
    }
    // 0 means the outermost frame was reached, a negative value that the unwinder failed; both end
    // the list normally.
    if (unw_step(&cursor) <= 0) break;
  }
  w.Str("\nEND Call stack\n");
}

void WriteReport(Writer& w, const ReportInput& in) {
  uintptr_t fault = reinterpret_cast<uintptr_t>(in.info->si_addr);
  w.Str("//=========================  ");
  WriteTime(w, in.utc_offset);
  w.Chr('\n');
  w.Str("Exception code: ").Hex(in.code, 8).Chr(' ').Str(in.name).Chr('\n');
  w.Str("Signal: ")
      .Dec(in.signo)
      .Str(" (")
      .Str(sigabbrev_np(in.signo))
      .Str(") code ")
      .Dec(in.info->si_code)
      .Chr('\n');
  w.Str("Fault address:  ").Hex(fault, 16).Chr('\n');
  w.Str("Memory near-dump:\n");
  WriteNearDump(w, fault, 16, false);
  ModuleSpot spot;
#if defined(__x86_64__)
  uintptr_t ip = static_cast<uintptr_t>(in.context->uc_mcontext.gregs[REG_RIP]);
#else
  // Without a known register layout the fault address stands in for the instruction pointer in the
  // module lookup.
  uintptr_t ip = fault;
#endif
  if (FindModule(ip, &spot)) {
    w.Str("Faulting module: ").Str(spot.path).Chr('\n');
    w.Str("section:offset  ")
        .Hex(static_cast<uint64_t>(spot.segment), 2)
        .Chr(':')
        .Hex(spot.offset, 16)
        .Chr('\n');
  } else {
    w.Str("section:offset  UNKNOWN\n");
  }
  w.Str("\n---- VolmoraHost info:\n").Str("ThreadId=").Dec(in.thread_id).Chr('\n');
  if (in.task != nullptr) w.Str("Task: ").Str(in.task).Chr('\n');
  WriteRegisters(w, in.context);
  WriteStackDump(w, StackPointer(in.context));
  WriteCallStack(w, in.context, 64);
  w.Chr('\n');
}

}  // namespace vapp::crash
