// Hex dumps of relayed bytes for the task consoles of the line bridges (GATE and the NPort
// emulator): 16 bytes a line, each byte as "%02X ", three blanks for each missing byte of a
// short last line, two blanks, then the bytes as characters, '%' and '\' shown as '_'.
#pragma once

#include <cstddef>
#include <string>

namespace vhost {

// How the bridges show the bytes that are not printable.
enum class DumpChars {
  kGate,   // below 0x20 and above 0x7F as '.', 0x7F as '#'
  kNPort,  // below 0x20 as '.', 0x7F and above as '#'
};

// Appends the dump lines of `data` to `out`, each line beginning with `prefix` and ending with
// "\n". Nothing for no data.
void AppendDump(std::string* out, const char* prefix, const void* data, size_t n, DumpChars style);

}  // namespace vhost
