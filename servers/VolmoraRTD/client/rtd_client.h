// volmora-rtd: the client that stands where a spreadsheet's RTD formulas would. It creates the
// real-time-data server by the formulas' ProgID, connects one topic per formula, and prints the
// values each time the server says that new ones wait; it also registers and unregisters the
// server library in the installation.
//
//   volmora-rtd [--updates N] [--seconds S] FORMULA...
//   volmora-rtd --register [LIBRARY] | --unregister [LIBRARY]
//
// A FORMULA is the cell formula, e.g. =RTD("VolmoraRTD",,"OID=1204","NAME=A+","VIEW=0","DEV=").
// The client ends after N refreshes or S seconds (else at SIGINT or SIGTERM), disconnecting its
// topics and terminating the server first. LIBRARY defaults to VolmoraRTD.so in the lib folder
// beside the program's bin folder. Exit status: 0 done, 1 the server failed, 2 bad arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vrtdclient {

inline constexpr char kUsage[] =
    "usage: volmora-rtd [--updates N] [--seconds S] FORMULA...\n"
    "       volmora-rtd --register [LIBRARY] | --unregister [LIBRARY]\n"
    "FORMULA: =RTD(\"VolmoraRTD\",,\"OID=<ObjId>\",\"NAME=<name>\",\"VIEW=<0 value|1 time>\",\"DEV=\")\n";

// Runs the client with the arguments after the program's name; `program` is the program's own
// path (for the default library).
int Run(const std::string& program, const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace vrtdclient
