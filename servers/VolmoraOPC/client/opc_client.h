// volmora-opc: a client of VolmoraOPC that stands where the OPC clients of other systems would.
// It activates the server's class (OPC.VolmoraOPC-exe; the server program is started by the
// activation when none runs) and calls its client object:
//   volmora-opc browse [PATH]                 every item id below PATH (all by default)
//   volmora-opc read ITEM...                  value, quality and time of each item, as stored now
//   volmora-opc properties ITEM               unit, description and period of an item
//   volmora-opc write ITEM VALUE              writes a number (the DateTime marker takes an OLE date)
//   volmora-opc watch [--seconds S] ITEM...   prints the items' values as they change, until a
//                                             stop signal, S seconds, or the server's shutdown;
//                                             a server that has gone ends it with status 1
// Exit status: 0 done, 1 the server refused, failed or has gone, 2 bad arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vopcclient {

inline constexpr char kUsage[] =
    "usage: volmora-opc browse [PATH]\n"
    "       volmora-opc read ITEM...\n"
    "       volmora-opc properties ITEM\n"
    "       volmora-opc write ITEM VALUE\n"
    "       volmora-opc watch [--seconds S] ITEM...\n";

int Run(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace vopcclient
