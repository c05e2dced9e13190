// VolmoraOPC as a program: its switches, its registration as a local server, its log, the class
// factory that makes one client object per client and counts them, and the service loop that
// keeps the values current and ends the program when no client and no reference is left (or runs
// the test sequence of /test).
#pragma once

#include <string>

#include "platform/com/guid.h"

namespace vopcserver {

inline constexpr vauto::CLSID kOpcClsid = vauto::GuidOf("{4EA2713D-CA07-11D4-BEF5-00002120DB5C}");
inline constexpr const char kOpcProgId[] = "OPC.VolmoraOPC-exe";
inline constexpr const char kOpcDescription[] = "VolmoraOPC server (exe)";

enum class Option { kNone, kRegister, kRegisterConsole, kUnregister, kConsole, kDaemon, kDetach, kTest, kUnknown };
// The meaning of the program's first argument (nullptr: none), by substring in the program's order.
Option ParseOption(const char* argument);

// The program: its exit code.
int ProgramMain(int argc, char** argv);

}  // namespace vopcserver
