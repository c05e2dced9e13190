// The log of the console importers and job runners (Tarnwick, Orrisdane, Quillfen): every line
// goes to the console and to "<DataPath>/Logs/<program>.log", which all running copies of the
// program share under the lock "<program>ShDataMutex". A line reads
//   "%03d  %02d/%02d %02d:%02d:%02d.%02d <text>\n"
// (process id, day, month, time to the hundredth of a second). A log above 20,000,000 bytes is
// renamed to "<program>.log1" (replacing the one before) and the new log starts with a line
// that names it. A log file that cannot be opened is skipped; the console still gets the line.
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

  const std::string& file() const { return file_; }
  const std::string& rotated() const { return rotated_; }

  // For tests: where the lines go besides the file, and the size that starts a new file.
  void SetConsole(FILE* console) { console_ = console; }
  void SetRotationLimit(uint64_t bytes) { limit_ = bytes; }

 private:
  void Append(const std::string& line, bool may_rotate);

  std::string program_;
  std::string file_, rotated_;
  FILE* console_ = stdout;
  uint64_t limit_ = 20000000;
};

// The part of a log line before the text, for a process id and a moment (local time).
std::string LogLinePrefix(int pid, int64_t unix_ms);

}  // namespace importer
