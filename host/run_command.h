// Starting a program with its standard output in a file: the scheduler's command jobs and the web
// server's report generator. A command line is split into words the way the system splits the
// command line of a new process (blanks separate, double quotes group) and the program is started
// with that argument vector, never through a shell. Command lines come only from the
// configuration (a scheduled job) or from the host itself, never from a network peer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The exit code a program reports while it still runs (RunCommand without waiting).
inline constexpr uint32_t kStillActive = 259;

// What a caller may add to a run, and what it learns besides the exit code.
struct RunControl {
  int limit_s = 0;              // > 0: the program is stopped after that many seconds
  std::function<bool()> stop;   // looked at while waiting: true stops the program
  // The program's environment ("NAME=value" items) in place of the host's (NULL: the host's).
  const std::vector<std::string>* environment = nullptr;
  // Set by the run:
  int status = -1;              // the raw wait status (-1 when the program was not reaped)
  bool timed_out = false;
  bool stopped = false;
};

// Splits a command line into words: blanks and tabs separate words; a double quote begins or ends
// a quoted part, in which blanks belong to the word; 2n back-slashes before a quote stand for n
// back-slashes, 2n + 1 for n back-slashes and a literal quote; other back-slashes are themselves.
// Returns false (and no words) for a line of more than 32,767 characters or 1,024 words.
bool SplitCommandLine(const char* line, std::vector<std::string>* words);

// Starts the program of `cmdline` with standard output into `fd` (standard input and error are
// the host's). Returns 1 when the process was created, 0 when not. On 1 the slot (may be NULL)
// receives the exit code: after the program's end when `wait` is non-zero (a program ended by a
// signal gives -(128 + signal)), else what the program reports at that moment (kStillActive while
// it runs); on 0 it receives the system error of the failed start (errno). With `control`, a
// waited-for run is stopped at its time limit or stop request and the raw status is reported.
int RunCommand(char* cmdline, int fd, int wait, uint32_t* code, RunControl* control = nullptr);

// Runs a text through the command interpreter (/bin/sh -c) with its standard output into `fd`
// (-1: none) and waits for it as RunCommand does. Returns the interpreter's exit code as
// RunCommand gives it, or -1 when it could not be started.
int RunShellCommand(const char* text, int fd, RunControl* control = nullptr);
