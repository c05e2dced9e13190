// The communications library as programs see it: numeric line handles over TCP connections,
// serial lines and AT modems, with events delivered on the library's own thread per handle.
//
// The operations live in the shared library libvolmora_comm.so. A program links the small
// loader (target volmora_comm), which loads that library at the first call: from the file named
// by the environment variable VOLMORA_COMM_LIBRARY when it is set, else from
// <folder of the program>/../lib/libvolmora_comm.so (build/bin -> build/lib), else by name
// through the dynamic linker's search path. When it cannot be loaded, the call throws
// vcomm::LoadError in the calling thread; the next call tries again.
//
// Link strings: items separated by '/', keywords in any case, in any order except that SOCKET:
// and DEV: take the rest of the string and so stand last; at most 511 characters.
//   TCP:<port>/SOCKET:<host>        TCP client to host (name, IPv4 or IPv6 address) and port
//   TCP:<port>/SOCKET:*[<address>]  TCP listener (any address, or the one given); one accepted
//                                   peer per handle, the listening socket is closed at accept
//   [ASYNC/]COM:<n>                 serial line n: the key store value "COM<n>" under
//                                   "SOFTWARE\Volmora\Ports" names its device, else /dev/ttyS<n-1>
//   [ASYNC/]DEV:<path>              serial line on a device path (real tty or pseudo-terminal)
//   SPEED:<bps>  FRAME:<8N1>        line settings at open (default 9600, 8N1; no flow control)
//   ATMODEM:<phone>                 an AT modem on the serial line: initialise, dial <phone>
//                                   (digits and * # + , - P T W ! @), connect on "CONNECT"
//   INIT:<command>                  the modem's initialisation command (default ATE0V1Q0)
//   WAIT:<seconds>                  longest wait for a TCP connect or a modem's answer to a dial
//                                   (default 60)
//   MOXSIM:<control port>/TCP:<data port>/SOCKET:*[<address>]
//                                   a serial port of a Moxa NPort device server in Real COM mode:
//                                   the data port listens as above; beside it the control port
//                                   listens for the remote COM-port driver's ASPP commands, which
//                                   are answered there and become the parameters COM.FRAME,
//                                   COM.SPEED, COM.DTR and COM.RTS (each change a NONSTD event, in
//                                   the command's order; also before the data peer connects). A
//                                   newer control connection replaces an older one; both close
//                                   when the data connection ends
//   Message links carry one message instead of a byte stream: connect once the peer takes a
//   message, Vwrite gives its body, V_DISCONNECT hands it over; a peer's refusal is an error event
//   before the disconnect event (platform/comm/message_link.h):
//   SMTP:<to>,from=<address>[,subject='<text>'][,SMTP.AUTOHEADER=ON][,SMTP.STARTTLS=ON]
//        [,SMTP.VERIFY=OFF][,SMTP.USER=<name>,SMTP.PASSWORD='<password>']/TCP:<port>/SOCKET:<host>
//                                   a mail through an SMTP server, over TLS after STARTTLS, logged
//                                   on with AUTH (only over TLS); quoted values may hold '/'
//                                   (smtp_link.h)
//   SMS:<phone>[/GSM|/UCP,MODE=SEND|/TAP,MODE=SEND][/SMSC:<number or host:port>]/<serial line or TCP client>
//                                   a short message through a GSM modem in text mode, an EMI/UCP
//                                   submission to an SMS centre or a TAP page to a paging terminal;
//                                   the provider's answer is SMS.PROVIDERRESP (sms_link.h)
//   SFF/FAX[,localid='<id>'][,resolution=<r>]/ATMODEM:<number>/<serial line>
//                                   a fax page into the fax spool or to the fax command (fax_link.h)
//   Blanks around items are ignored.
// Examples: "TCP:2404/SOCKET:10.0.0.5", "TCP:951/SOCKET:*", "ASYNC/COM:2/SPEED:19200/FRAME:7E1",
// "ATMODEM:84951234567/ASYNC/COM:2", "ATMODEM:555/INIT:AT&FE0/DEV:/dev/pts/7",
// "MOXSIM:967/TCP:951/SOCKET:*".
//
// Results: 1 (or a count) on success, 0 or a negative code on failure; Verror gives the code and
// text of the handle's last error. Every call may come from any thread; an unknown or closed
// handle gives kVErrHandle.
#pragma once

#include <stdexcept>
#include <string>

// Event callback: the library calls it on the handle's own thread with the handle and the
// context given to Vsetevent.
using VEventProc = void (*)(int handle, void* context);

// Event kinds (masks of Vsetevent).
inline constexpr int kVEventConnect = 1;     // the line is up (connected, accepted, CONNECT)
inline constexpr int kVEventRead = 2;        // data waits to be read
inline constexpr int kVEventWrite = 4;       // everything written so far has left the buffer
inline constexpr int kVEventDisconnect = 8;  // the line went down, or a disconnect completed
inline constexpr int kVEventError = 16;      // an error was recorded (Verror tells it)
inline constexpr int kVEventNonstd = 32;     // a parameter changed (Vgetpar "NONSTD" names it)
inline constexpr int kVEventProtocol = 64;   // protocol event (no link kind raises it yet)

// Control codes (Vctl).
inline constexpr int V_DISCONNECT = 8;          // hang up; the disconnect event completes it
inline constexpr int kVCtlGuardTime = 0x202011;  // modem "+++" guard time, ms (default 1000)
inline constexpr int kVCtlWriteWait = 0x202012;  // longest wait of Vwrite for room, ms (1000)
inline constexpr int kVCtlAnswerWait = 0x202013; // longest wait for a modem's answer, ms (3000)
inline constexpr int kVCtlDialWait = 0x202014;   // dial/connect wait in s; 0 = the link's WAIT
inline constexpr int kVCtlFlushInput = 0x202015; // drop every byte waiting to be read
inline constexpr int V_ABORT = 0x202019;         // drop pending output and hang up at once

// Status codes (Vstat).
inline constexpr int kVStatPending = 0x202001;  // bytes waiting to be read
inline constexpr int kVStatLineUp = 0x202023;   // 1 while the line is open and not failed or down

// Error codes of the library.
inline constexpr int kVErrHandle = -10001;       // unknown or closed handle
inline constexpr int kVErrLink = -10010;         // bad link string
inline constexpr int kVErrUnsupported = -10011;  // link kind not supported
inline constexpr int kVErrNotConnected = -10016; // read or write without a connected line
inline constexpr int kVErrParam = -10021;        // no such parameter
inline constexpr int kVErrValue = -10022;        // bad parameter or control value
inline constexpr int kVErrTooMany = -10030;      // too many open handles
inline constexpr int kVErrCode = -10099;         // unknown control or status code
inline constexpr int kVErrSystem = -20003;       // socket, device or line failure
inline constexpr int kVErrModem = -20004;        // the modem refused or failed (its answer)

// Longest parameter value and error text, without the terminating zero: the buffers handed to
// Vgetpar and Verror hold kVTextMax + 1 bytes.
inline constexpr int kVTextMax = 255;

// Opens a link (grammar above). Returns a handle >= 1, or a negative code whose text Verror
// gives for a negative handle (per calling thread).
int Vopen(const char* link);
// Closes the handle; after it returns no callback of the handle runs any more (called inside
// one of its own callbacks, none runs after that callback). Do not call it while holding a lock
// that the handle's callbacks take. A connected modem is left with DTR dropped by the line's
// close (ask V_DISCONNECT first for the full hang-up). Returns 1.
int Vclose(int handle);
// Moves up to `size` waiting bytes into `buffer`: their count, 0 when none wait.
int Vread(int handle, void* buffer, int size);
// Queues up to `length` bytes for the line: the count accepted (a short count when the output
// buffer is full for longer than the write wait), 0 or negative on failure.
int Vwrite(int handle, const void* buffer, int length);
// Copies a parameter's value into `value` (kVTextMax + 1 bytes): 1, or kVErrParam when the
// link has no such parameter. "NONSTD" names the parameter of the last NONSTD event; serial
// and modem lines know "COM.SPEED", "COM.FRAME", "COM.DTR", "COM.RTS"; modems "MODEM.RESULT"
// (the last answer line); TCP links "TCP.PEER" (address:port of the peer); MOXSIM links the
// COM.* values the driver set last.
int Vgetpar(int handle, const char* name, char* value);
// Sets one parameter given as "NAME=VALUE": the COM.* settings of a serial or modem line
// ("COM.SPEED=19200", "COM.FRAME=7E1", "COM.DTR=ON", "COM.RTS=OFF"). 1, or a negative code;
// a change raises the NONSTD event.
int Vsetpar(int handle, const char* parameter);
// Control codes above: 1, or a negative code.
int Vctl(int handle, int code, int value);
// Status codes above: the status (>= 0), or a negative code.
int Vstat(int handle, int code);
// Registers `proc` with `context` for every event kind in `mask` (a null proc removes them).
// An event that happens while no callback is registered for its kind is kept (data stays
// buffered) and delivered on the handle's thread once one is. Returns 1.
int Vsetevent(int handle, int mask, VEventProc proc, void* context);
// Writes the text of the last error ("NO ERROR" when none) into `text` (kVTextMax + 1 bytes)
// when it is given, and returns its code (0 when none).
int Verror(int handle, char* text);

namespace vcomm {

// Thrown by every operation above when the shared library cannot be loaded.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file the loader tries first (see above).
std::string LibraryPath();

}  // namespace vcomm
