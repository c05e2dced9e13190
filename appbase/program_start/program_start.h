// The first step of every program of the installation, before it reads a setting or opens a
// database: what it says to --help, the arguments it refuses, the installation it needs, and the
// stop signals. The windowed programs take the same step through components/app (which also
// holds the stop signals for their event loop).
//
//   --help (anywhere)          what the program is and its usage on standard output; status 0
//   an argument it does not take  "<program>: unknown argument '<arg>'" and the usage on
//                              standard error; the program's wrong-use status (2 by default)
//   no installation            the folder, VOLMORA_HOME and create-installation.sh named on
//                              standard error; status 78. Nothing is created.
//
// Only create-installation.sh creates an installation: a program that went on without one would
// leave the logs, the key store and empty databases in a mistyped folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vapp {

// What a program tells about itself and which arguments it takes.
struct ProgramUse {
  const char* name;   // the program's name, the first word of its messages
  const char* about;  // what the program is: one or a few lines
  const char* usage;  // "usage: ..." and what the arguments mean, each line ended by '\n'
  // Whether an argument after the program path is one the program takes; nullptr: the program
  // judges its arguments itself (its own parser refuses what it does not know).
  bool (*takes)(std::string_view argument) = nullptr;
  // The exit status for an argument the program does not take.
  int wrong_use = 2;
  // The arguments with which the program runs without an installation (nullptr: none do).
  bool (*needs_no_installation)(const std::vector<std::string>& args) = nullptr;
};

// Ready rules for ProgramUse::takes.
// The program takes no argument at all.
bool NoArgument(std::string_view argument);
// Any argument but an option: "-x", "--x" (a file whose name begins with '-' is given as "./-x").
bool NotAnOption(std::string_view argument);
// KEY=value arguments only (a key of letters, digits and '_' before the '=').
bool KeyValueArgument(std::string_view argument);

// The status with which a program goes on after StartProgram.
inline constexpr int kGoOn = -1;

// The start step (see above): kGoOn when the program goes on, else the status it ends with now.
// It also releases the stop signals (SIGTERM, SIGINT, SIGHUP) that a parent may have left
// blocked in the program's mask, so that a stop request ends the program; call it first in
// main, before any thread starts.
int StartProgram(const ProgramUse& use, const std::vector<std::string>& args);
int StartProgram(const ProgramUse& use, int argc, char** argv);

// The text of --help: "<name>: <about>\n" and the usage.
std::string HelpText(const ProgramUse& use);

}  // namespace vapp
