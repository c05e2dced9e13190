// The log file, the core's operator log for warnings and errors, standard error for errors, and
// the terminal status line.
#include "report_generator/fill/run_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/base/runtime.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"

using namespace vcommon;

namespace kalvor {
namespace {

// Each line of the log passes through Write: it first becomes the status text, is then formatted
// and appended to the file, may go to standard error, and at a level above 0 goes on to the core's
// log. One LogState holds the settings, the status and the terminal flags, and its mutex guards
// them. That mutex is not recursive, so StatusText and LogFilePath, which take it themselves, run
// before Write locks it, while DrawStatus and BreakStatus expect their caller to hold it.
struct LogState {
  std::mutex mu;
  std::string program = "Kalvor";
  std::string folder;
  bool errors_to_stderr = false;
  std::string status;
  int percent = -1;
  bool terminal = ::isatty(STDERR_FILENO) == 1;
  bool status_shown = false;
  std::function<void(const std::string&)> sink;
};

// Allocated once and not deleted, so a line logged while static objects are being destroyed still
// finds its state.
LogState& State() {
  static auto* s = new LogState;
  return *s;
}

void DrawStatus(LogState& s) {
  if (!s.terminal) return;
  std::string line = "\r" + StatusLine(s.percent, s.status) + "\x1b[K";
  // "\r" returns to the row's start and "\x1b[K" erases what a longer earlier status left behind.
  ssize_t w = ::write(STDERR_FILENO, line.data(), line.size());
  (void)w;
  s.status_shown = true;
}

// Leaves the terminal's status line so that a line written to stderr starts on its own.
void BreakStatus(LogState& s) {
  if (!s.status_shown) return;
  ssize_t w = ::write(STDERR_FILENO, "\r\x1b[K", 4);
  (void)w;
  s.status_shown = false;
}

}  // namespace

std::string StatusLine(int percent, const std::string& status) {
  std::string line;
  if (percent >= 0) {
    // Whole fives only: 99 gives 19 marks, so the bar is full at 100 alone. The cap at 100 also
    // keeps 20 - filled from going negative before its cast to size_t.
    int filled = std::min(percent, 100) / 5;
    char share[8];
    std::snprintf(share, sizeof share, "%3d%%", std::min(percent, 100));
    line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(20 - filled), '.') +
            "] " + share + "  ";
  }
  // A cut that lands on a UTF-8 continuation byte moves back to the character's start: one ASCII
  // letter followed by two-byte Cyrillic ones is cut at 99, not 100.
  size_t cut = std::min<size_t>(status.size(), 100);
  while (cut > 0 && cut < status.size() && (static_cast<unsigned char>(status[cut]) & 0xC0) == 0x80) --cut;
  std::string text = status.substr(0, cut);
  // A line break would move the cursor to another row, where the next "\r" could no longer redraw
  // this one.
  for (char& c : text) if (c == '\n' || c == '\r') c = ' ';
  return line + text;
}

std::string LogLine(const std::string& time_text, int level, const std::string& text) {
  char c = level <= 0 ? ' ' : level == 1 ? '?' : '!';
  return time_text + "  " + c + "  " + text;
}

void SetLogFolder(const std::string& data_folder) {
  std::lock_guard<std::mutex> lock(State().mu);
  State().folder = data_folder;
}

void SetLogProgram(const std::string& program) {
  std::lock_guard<std::mutex> lock(State().mu);
  State().program = program;
}

void SetErrorsToStderr(bool on) {
  std::lock_guard<std::mutex> lock(State().mu);
  State().errors_to_stderr = on;
}

std::string LogFilePath() {
  std::string folder, program;
  {
    std::lock_guard<std::mutex> lock(State().mu);
    folder = State().folder;
    program = State().program;
  }
  // The core's folder is not stored, so a later SetLogFolder still takes effect with the next
  // line.
  if (folder.empty()) folder = vcore::DataPath();
  return folder + "/Logs/" + program + ".log";
}

namespace {

// One line into the log, shown as the status; an error also on standard error where the program
// asks for it. The run's last line (`last`) is neither: the status line goes with it.
void Write(int level, const std::string& text, bool last) {
  if (!last) StatusText(text);
  char when[kFormatTimeSize];
  FormatTime(when, "%d/%m/%y %H:%M", std::time(nullptr));
  std::string line = LogLine(when, level, text) + "\n";
  std::string path = LogFilePath();
  LogState& s = State();
  std::string program;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    program = s.program;
    std::string out;
    if (FILE* f = vos::OpenAppend(path)) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
      if (!last && level >= 2 && s.errors_to_stderr) out = program + ": " + text + "\n";
    } else {
      // Without the file the text goes to standard error at every level, even for the run's last
      // line.
      out = "*** ERROR while open " + path + " ***\n" + text + "\n";
    }
    if (!out.empty() || last) BreakStatus(s);
    if (!out.empty()) {
      ssize_t w = ::write(STDERR_FILENO, out.data(), out.size());
      (void)w;
      // The message ended with a line feed, so the status is drawn again on the row below it.
      if (!last) DrawStatus(s);
    }
  }
  if (level > 0) Log(4, ("@" + std::to_string(level) + program + ": " + text).c_str());
}

}  // namespace

void LogText(int level, const std::string& text) { Write(level, text, false); }

void LogExit(int code, int level) {
  // 256 reads "ends with status 0 (256)": the full code is added whenever it lies outside 0..255.
  const int status = code & 0xFF;
  std::string text = "ends with status " + std::to_string(status);
  if (status != code) text += " (" + std::to_string(code) + ")";
  Write(level, text, true);
}

void LogMessage(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  LogText(level, text);
}

void StatusText(const std::string& text) {
  LogState& s = State();
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.status = text;
    DrawStatus(s);
    // Called from a copy after unlocking, so a sink may itself call SetProgress or SetStatusSink
    // without a deadlock.
    sink = s.sink;
  }
  if (sink) sink(text);
}

void ShowStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  StatusText(text);
}

void SetProgress(int percent) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.percent = percent < 0 ? -1 : percent > 100 ? 100 : percent;
  DrawStatus(s);
  // The finished bar is erased at once, but a later status text draws it again at 100%.
  if (s.percent == 100) BreakStatus(s);
}

void SetStatusSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(State().mu);
  State().sink = std::move(sink);
}

}  // namespace kalvor
