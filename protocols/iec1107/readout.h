// The canned data readout of the IEC 1107 meter emulator: the lines of a readout file (the one
// built in from readout.txt, or an installation's own copy), checked before the service sends
// them. Each line is an address followed by one or more bracketed values, e.g.
// "1.8.1(00498.019*kWh)" or "32.32.0(0008)(10-04-02 15:33)".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace iec1107 {

// A readout line holds at most this many characters (IEC 62056-21 data lines are at most 78).
inline constexpr size_t kLineMax = 78;
// Room the readout lines may take in the send buffer: what is left of it after STX, the time and
// date lines, "!" CR LF, ETX and the BCC.
inline constexpr size_t kLinesRoom = 8192 - 64;

// The readout file installed with the service (readout.txt of this folder), as text.
std::string_view BuiltInReadout();

// The file's name in the settings folder of an installation that brings its own readout.
inline constexpr const char* kReadoutFile = "iec1107_readout.txt";

// Reads the lines of a readout file: empty lines and lines starting with '#' are skipped, a CR
// before the LF is dropped. Every other line must be a readout line (printable ASCII without
// '!', an address without brackets or blanks, then "(...)" groups with nothing between or after
// them, at most kLineMax characters), and all of them with their LF bytes must fit kLinesRoom.
// true with the lines; false with the first fault in `why` ("line 7: ...").
bool ParseReadout(std::string_view text, std::vector<std::string>* lines, std::string* why);

}  // namespace iec1107
