// The log and status line of a report run, shared by the report generator and the template
// editor's batch run. Every line goes to "<data folder>/Logs/<program>.log" (opened for appending
// per line, so several runs share the file), formatted
//   "dd/mm/yy HH:MM  c  text"   with c = ' ' information, '?' warning, '!' error;
// warnings and errors also reach the core's operator log as "@<level><program>: <text>", and
// errors reach standard error as "<program>: <text>" where the program asks for it (a run from a
// command line says there why it fails). Without the Logs folder the line goes to standard error
// (standard output is the answer page of a CGI run). The status line is the current step; when
// standard error is a terminal it is shown there with a progress bar of the run.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace kalvor {

// Levels: 0 information, 1 warning, 2 error.
void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogText(int level, const std::string& text);
void ShowStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StatusText(const std::string& text);
// The share of the run done so far (0..100), shown by the progress bar beside the status.
void SetProgress(int percent);

// The program whose log it is ("Kalvor" until set): the log file's name and the operator log's
// and standard error's word before each text.
void SetLogProgram(const std::string& program);
// The data folder whose Logs folder holds the log ("" until the entry has read it: the core's
// data folder is then asked).
void SetLogFolder(const std::string& data_folder);
std::string LogFilePath();
// Whether errors (level 2) also go to standard error (off until set).
void SetErrorsToStderr(bool on);

// The last line of a run, "ends with status <s>" with the status the process ends with (the low
// byte of `code`; a negative code is named beside it, "250 (-6)"), at `level`; not on standard
// error, and the terminal's status line goes with it.
void LogExit(int code, int level);

// The line as it is written (without its line end), for a given local time text.
std::string LogLine(const std::string& time_text, int level, const std::string& text);

// The terminal's status line: a bar of 20 places and the share done ("[#########...........]
//  45%  text"; no bar while the share is unknown, -1), the text cut to 100 bytes on one line.
std::string StatusLine(int percent, const std::string& status);

// Where status texts go besides the terminal (tests); nullptr: nowhere else.
void SetStatusSink(std::function<void(const std::string&)> sink);

}  // namespace kalvor
