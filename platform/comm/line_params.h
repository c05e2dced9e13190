// Line settings of a serial device through termios: the opening of a link's line, speed,
// character frame ("8N1") and the modem-control lines DTR and RTS. Pseudo-terminals have no
// modem-control lines; for them the states are only remembered.
#pragma once

#include <string>
#include <string_view>

#include "platform/comm/link_address.h"

namespace vcomm {

// Opens the serial line of `address` (its DEV: path, else the device of COM<n>) for a link:
// read-write, non-blocking, not as the controlling terminal, closed on exec, locked against
// other links (flock) and set up raw with the address's speed and frame (SetupLine). Returns the
// descriptor, or -1 with the error code in *code (kVErrValue for a speed or frame the library
// does not know, else kVErrSystem) and its text in *why.
int OpenSerialLine(const LinkAddress& address, int* code, std::string* why);

// True when `bps` is a speed the line can be set to.
bool KnownSpeed(int bps);
// True when `frame` is data bits 5..8, parity N E O M S, stop bits 1 or 2 (e.g. "7E2").
bool KnownFrame(std::string_view frame);

// Puts the open tty `fd` into raw mode with the speed and frame (receiver on, modem status
// ignored, hang-up on close, no flow control). 0, or an errno.
int SetupLine(int fd, int bps, std::string_view frame);
// Changes only the speed or only the frame. 0, or an errno: EINVAL for a value not known or
// one the device does not take (a pseudo-terminal takes only 8 data bits without parity).
int SetSpeed(int fd, int bps);
int SetFrame(int fd, std::string_view frame);
// Reads the line's settings back: speed in bps and frame text. False when termios fails.
bool GetSpeed(int fd, int* bps);
bool GetFrame(int fd, std::string* frame);

// Sets or clears a modem-control line (TIOCM_DTR or TIOCM_RTS). 0, ENOTTY when the device has
// no such lines (pseudo-terminal), or another errno.
int SetModemLine(int fd, int line, bool on);
// Whether the receiver should watch the carrier (CLOCAL clear) or ignore it.
int WatchCarrier(int fd, bool watch);

}  // namespace vcomm
