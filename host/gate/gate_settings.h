// Settings of the line bridges (GATE and the NPort emulator) in the installation's key store
// (key SOFTWARE\Volmora), read when a bridge starts. Each has the default that the bridge used
// before it was a setting; tests shorten the time limits and move nothing else.
//
//   GATE.Allow          peer addresses that may use GATE's socket side, blank-separated, "*" for
//                       every peer (default 127.0.0.1)
//   GATE.Phone          the number in the default line link "ATMODEM:<number>/ASYNC/COM:2"
//                       (default 0)
//   GATE.IdleClose      seconds without bytes towards the line before GATE closes it (120)
//   VMODEM.IdleTimeout  seconds without bytes from a client before it is disconnected (300)
//   VMODEM.ConnectLimit longest client connection in seconds (600)
//   VMODEM.ConfirmUse   1: open a modem that another program reports in use, 0: refuse (0)
#pragma once

#include <string>

namespace vhost {

// A text setting, or `fallback` when it is absent or not a text.
std::string BridgeSetting(const char* name, const char* fallback);
// A number setting (a DWORD, or a text of digits) within [low, high], else `fallback`.
int BridgeSettingInt(const char* name, int fallback, int low, int high);

// True when `peer` (a dotted address) is among the blank-separated addresses of `allow`, or
// `allow` holds "*".
bool PeerAllowed(const std::string& allow, const char* peer);

}  // namespace vhost
