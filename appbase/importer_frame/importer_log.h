// The log of the console importers and job runners (Tarnwick, Orrisdane, Quillfen): every line
// goes to the console and to "<DataPath>/Logs/<program>.log", which all running copies of the
// program share under the lock "<program>ShDataMutex". A line reads
//   "%03d  %02d/%02d %02d:%02d:%02d.%02d <text>\n"
// (process id, day, month, time to the hundredth of a second). A log above 20,000,000 bytes is
// renamed to "<program>.log1" (replacing the one before) and the new log starts with a line
// that names it. A log file that cannot be opened is skipped; the console still gets the line.
// The console is standard output, except for the lines that say why a run fails (Fail): those go
// to standard error, so that a caller who reads only standard error still learns the reason. The
// run's last line (Exit) names the status the process ends with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace importer {

class ImporterLog {
 public:
  // `program`: the program's word, which names the log file and the lock.
  explicit ImporterLog(std::string program);

  // One line (a line feed is added when the text has none). The text is written as it is:
  // a '%' in it is an ordinary character.
  void Write(std::string_view text);
  // printf-style form for the program's own texts.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line that says why the run, or a file of it, fails: into the file, and to the console's
  // standard error in place of its standard output.
  void Fail(std::string_view text);
  void FailPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The run's last line, "Код завершения <status>" with the status the process ends with (the
  // low byte of `status`, as the caller sees it). Returns that status.
  int Exit(int status);

  const std::string& file() const { return file_; }
  const std::string& rotated() const { return rotated_; }

  // For tests: where the lines go besides the file (the failures to `failures`; nullptr:
  // nowhere), and the size that starts a new file.
  void SetConsole(FILE* console, FILE* failures) {
    console_ = console;
    failures_ = failures;
  }
  void SetConsole(FILE* console) { SetConsole(console, console); }
  void SetRotationLimit(uint64_t bytes) { limit_ = bytes; }

 private:
  void Append(const std::string& line, bool may_rotate);
  void WriteTo(FILE* console, std::string_view text);

  std::string program_;
  std::string file_, rotated_;
  FILE* console_ = stdout;
  FILE* failures_ = stderr;
  uint64_t limit_ = 20000000;
};

// The part of a log line before the text, for a process id and a moment (local time).
std::string LogLinePrefix(int pid, int64_t unix_ms);

}  // namespace importer
