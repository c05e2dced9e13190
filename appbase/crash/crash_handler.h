// The crash handler: when a program of the host faults (invalid memory access, division by zero,
// illegal instruction, abort, ...), a report is appended to the report file and the program ends
// so that the service manager sees an abnormal end and restarts it.
//
// One global MSJExceptionHandler object installs the handler before main runs. The handler runs
// on a stack of its own (a stack overflow is reported too) and first writes the report with
// async-signal-safe calls only: exception name, fault address and the bytes near it, the faulting
// module, the thread and its task, the registers, a stack dump and the call stack with symbol
// names. Only then, under a 10 s alarm that ends the process if anything hangs, it appends the
// thread logs, logs the shutdown and runs the program's shutdown hook; finally the signal is
// raised again with its default action.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vapp {

class MSJExceptionHandler {
 public:
  // Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGABRT (remembering
  // the previous actions), sets the default report path (the program's path + ".RPT") and gives
  // the calling thread its handler stack.
  MSJExceptionHandler();
  // Puts the previous actions back.
  ~MSJExceptionHandler();
  MSJExceptionHandler(const MSJExceptionHandler&) = delete;
  MSJExceptionHandler& operator=(const MSJExceptionHandler&) = delete;

  // The report file (at most 259 characters are kept).
  static void SetLogFileName(const char* path);
  static const char* LogFileName();
  // Puts the previous actions back.
  static void SetDefHandler();
  // Installs the handler again; an action it replaces that is not its own and not the
  // remembered previous one is remembered instead.
  static void Reset();
  // The name of an exception code (the table of the report), else the text of the signal it
  // stands for, else "UNKNOWN".
  static const char* GetExceptionString(uint32_t code);
  // The exception code reported for a signal and its si_code (and, for SIGSEGV, whether the
  // fault address lies next to the stack pointer: a stack overflow).
  static uint32_t ExceptionCode(int signo, int si_code, bool near_stack_pointer);

  // Gives the calling thread a stack of its own for the handler, once; freed when the thread
  // ends. Every thread that may overflow its stack calls it when it starts.
  static void PrepareThread();

  // What the program adds: the name of the calling thread's task (async-signal-safe; NULL when
  // none), a flag set as soon as a fault is seen (async-signal-safe), and the orderly shutdown
  // run after the report.
  struct Hooks {
    const char* (*task_name)() = nullptr;
    void (*fault_seen)() = nullptr;
    void (*shutdown)() = nullptr;
  };
  static void SetHooks(const Hooks& hooks);

  static constexpr size_t kPathSize = 260;
};

// Exception codes of the report.
inline constexpr uint32_t kExAccessViolation = 0xC0000005;
inline constexpr uint32_t kExStackOverflow = 0xC00000FD;
inline constexpr uint32_t kExIntDivideByZero = 0xC0000094;
// Signals without an exception of their own are reported as this base plus the signal number.
inline constexpr uint32_t kExSignalBase = 0xE0000000;

}  // namespace vapp
