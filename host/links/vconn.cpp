// Socket links: open, read and write, the event pass, errors, parameters and server lists.
#include "host/links/vconn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include <string>
#include <vector>

#include "host/tasks/taken_msg.h"
#include "platform/os/tcp_socket.h"

using namespace vcommon;

namespace vhost {

namespace {

// The number right after `key` in `link`, or -1 when the key is absent.
int NumberAfter(const char* link, const char* key) {
  // The first match of the key counts, and atoi stops at the first character that is no digit:
  // "TCP:1234/SOCKET:*" with the key "TCP:" gives 1234. A key with no number behind it gives 0,
  // not -1.
  const char* p = std::strstr(link, key);
  if (p == nullptr) return -1;
  return std::atoi(p + std::strlen(key));
}

// Cuts src to size - 1 characters and terminates it; going through "%s" keeps percent signs in src
// from being read as a format.
void Copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src); }

}  // namespace

Vconn::Vconn() {
  owner_thread = static_cast<long>(syscall(SYS_gettid));
  // Entry 0 is reserved: its value holds the name of the parameter set last, which is how OnNONSTD
  // learns what to report.
  Copy(params[0].name, sizeof params[0].name, "NONSTD");
}

Vconn::~Vconn() {
  // Closing comes before leaving the list because CloseListener needs list_ to recognise the
  // list's own socket and leave it open.
  Vclose();
  if (list_ != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(list_->lock);
    Vconn** link = &list_->head;
    while (*link != nullptr && *link != self) link = &(*link)->next;
    if (*link == nullptr) {
      DebugMsg("~Vconn(): Class 'host' absent in 'ccb'");
    } else {
      *link = next;
      --list_->connections;
      // Dispatch already took a connected object off the waiting count, and Vclose leaves both of
      // these flags standing, so only an object that never got a caller is subtracted here.
      if ((flags & (kVConnected | kVPeerClosed)) == 0) --list_->waiting;
    }
    if (list_->waiting > list_->connections) list_->waiting = list_->connections;
  }
  // Only the owner deletes its brother. Cutting the pointer back first keeps the brother's
  // destructor from reaching into this half-destroyed object.
  if (role == 1 && brother != nullptr) {
    brother->Vclose();  // while it still knows the list whose control port it shares
    brother->brother = nullptr;
    delete brother;
  }
  self = nullptr;
  next = nullptr;
}

// Opens the link described by a string such as "TCP:4000/SOCKET:*". A link that is already open
// returns its earlier result and ignores the new string, so Vclose must come before a reopen. The
// work sits in a lambda so that each failing branch can return early while the result still
// reaches open_result below.
int Vconn::_Vopen(const char* link) {
  if (open_result > 0) return open_result;
  write_interest = 1;
  sent_whole_ = false;
  flags = 0;
  que.Clear();
  int result = 1;
  [&] {
    if (std::strstr(link, "TCP:") != nullptr) {
      socket_type = SOCK_STREAM;
      port = NumberAfter(link, "TCP:");
    } else if (std::strstr(link, "UDP:") != nullptr) {
      socket_type = SOCK_DGRAM;
      port = NumberAfter(link, "UDP:");
    } else {
      // Errors while opening are stored with report 0: the caller gets the code and can ask Verror
      // for the text, but no KX_ERROR is posted.
      result = SetError(0, kVBadLink, "can support 'TCP: or UDP:' only");
      return;
    }
    if (const char* s = std::strstr(link, "SOCKET:")) {
      Copy(host_text, sizeof host_text, s + 7);
    } else if (std::strstr(link, "RAS:") != nullptr) {
      // Dial-up networking has no counterpart on this system.
      MakeNONSTD("RAS.STATE", "ERROR", 1);
      result = SetError(0, kVDialFailed, "RAS error '%s'", "dial-up networking is not available");
      return;
    } else {
      result = SetError(0, kVBadLink, "unsupported '%s'", link);
      return;
    }

    // A server list keeps one listening socket for all its objects, from the first open on;
    // every outgoing link has a socket of its own.
    int* listener = Listening() ? SharedListener() : nullptr;
    // True only when an earlier object of the list has opened the socket; bind and listen are then
    // skipped. With the value still at -1, this object makes the socket and stores it for the
    // others.
    bool shared = listener != nullptr && *listener >= 0;
    // A socket made here that cannot be used is closed again; the list's socket stays.
    auto abandon = [&] {
      if (!shared && main_socket >= 0) {
        ::close(main_socket);
        // Without this reset the next object of the list would adopt a descriptor number that is
        // already closed.
        if (listener != nullptr && *listener == main_socket) *listener = -1;
      }
      main_socket = -1;
    };
    if (!Listening()) {
      // An outgoing link: a socket of its own, to the first address that the name or number
      // (IPv4 or IPv6) gives.
      std::string why;
      int err = 0;
      bool at_once = false;
      main_socket = vos::ConnectSocket(host_text, port, socket_type, &why, &err, &at_once);
      if (main_socket < 0) {
        // An err of 0 is taken to mean that the name gave no address; any other value is the error
        // number of the step named in why.
        if (err == 0) {
          result = SetError(0, kVSocketError, "error gethostbyname(%s)", host_text);
        } else {
          result = SetError(0, kVSocketError, "error %d while %s()", err,
                            why.find("socket()") != std::string::npos ? "socket" : "connect");
        }
        return;
      }
      if (at_once) MakeNONSTD("TCP.WARNING", "ALREADY CONNECTED", 1);
    } else {
      if (shared) {
        main_socket = *listener;
      } else {
        // Non-blocking, because several objects may poll the same listener: the one that loses the
        // race for a caller must get an error from accept4 instead of hanging in it.
        main_socket = ::socket(AF_INET, socket_type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (main_socket < 0) {
          result = SetError(0, kVSocketError, "error %d while socket()", errno);
          return;
        }
        if (listener != nullptr) *listener = main_socket;
        // Lets the port be bound again while connections of an earlier listener on it still linger
        // in TIME_WAIT.
        int one = 1;
        setsockopt(main_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      }
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      // "*" listens on every address, "*<address>" on that one only.
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      if (host_text[1] != '\0' && inet_pton(AF_INET, host_text + 1, &addr.sin_addr) != 1) {
        abandon();
        result = SetError(0, kVSocketError, "error gethostbyname(%s)", host_text + 1);
        return;
      }
      if (!shared) {
        if (::bind(main_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          // Saved before abandon(), whose close may overwrite errno.
          int err = errno;
          abandon();
          result = SetError(0, kVSocketError, "error %d while bind()", err);
          return;
        }
        // A datagram socket cannot listen, so "UDP:0/SOCKET:*" ends here with error 95 on Linux.
        if (::listen(main_socket, list_ != nullptr ? list_->backlog : 5) != 0) {
          int err = errno;
          abandon();
          result = SetError(0, kVSocketError, "error %d while listen()", err);
          return;
        }
      }
    }
    flags = kVOpen;
    int control_port = NumberAfter(link, "MOXSIM:");
    if (control_port >= 0) {
      role = 1;
      // Vclose keeps the brother, so a reopened owner finds it here; if it is still open, its
      // _Vopen returns at once.
      if (brother == nullptr) {
        brother = new Vconn;
        brother->role = 2;
        brother->brother = this;
      }
      // The control port listens on the data port's address.
      char control[sizeof host_text + 32];
      std::snprintf(control, sizeof control, "TCP:%d/SOCKET:%s", control_port, Listening() ? host_text : "*");
      if (brother->_Vopen(control) < 0) {
        abandon();
        result = SetError(0, kVSocketError, "error '%s' while open Moxa control", brother->error_text);
        return;
      }
    }
  }();
  // A positive value blocks further opens until Vclose; after an error the link may be opened
  // again straight away.
  open_result = result;
  return result;
}

// Closes the sockets but posts nothing and leaves the queue and the other flags alone, so messages
// already waiting can still be read. A second call finds the sockets at -1 and just sets the same
// state again.
int Vconn::Vclose() {
  if (accepted_socket >= 0) {
    ::close(accepted_socket);
    accepted_socket = -1;
  }
  CloseListener();
  open_result = -1;
  sent_whole_ = false;
  flags = (flags & ~kVOpen) | kVClosed;
  return 0;
}

// The listening socket of a server list belongs to the list (CloseCCB closes it): closed with
// its last object, it would leave the port refusing callers until the next acceptor bound it
// again.
int Vconn::CloseListener() {
  if (main_socket < 0) return 0;
  int* listener = SharedListener();
  // The comparison is needed because an object in a list may also be an outgoing link, whose
  // socket is its own and has to be closed.
  if (listener == nullptr || main_socket != *listener) ::close(main_socket);
  main_socket = -1;
  return 0;
}

// Gives the list's field itself, not its value, so that _Vopen can store or reset the socket
// there. A control link is in no list; it finds the control socket through its owner's list. A
// null result means that the link owns its listener.
int* Vconn::SharedListener() {
  if (list_ != nullptr) return &list_->shared_socket;
  if (role == 2 && brother != nullptr && brother->list_ != nullptr) return &brother->list_->control_socket;
  return nullptr;
}

// A listening link uses main_socket only to accept, so it has no data socket (-1) until a caller
// arrives. An outgoing link has one from the open on, even before the connect completes.
int Vconn::DataSocket() const { return Listening() ? accepted_socket : main_socket; }

// Counts the bytes waiting on the socket. A count of 0 fits both an idle connection and one whose
// peer has closed; only the poll result in Dispatch tells them apart. A failure fills in the error
// fields directly, without calling OnERROR, so nothing is posted.
int Vconn::RcPending(int sock) {
  if (sock < 0) {
    error_code = kVNotConnected;
    Copy(error_text, sizeof error_text, "RcPending(): port not connected");
    return kVNotConnected;
  }
  int n = 0;
  if (ioctl(sock, FIONREAD, &n) != 0) {
    error_code = kVNotConnected;
    Copy(error_text, sizeof error_text, "RcPending: ioctlsocket() error");
    return kVNotConnected;
  }
  return n;
}

int Vconn::Vread(void* buffer, int size) {
  int sock = DataSocket();
  if (sock < 0) return SetError(1, kVNotConnected, "port not connected");
  if (size <= 0) return 0;
  // A receive that does not wait gives what is pending, or nothing (0) when nothing is: the
  // pending count is asked only when the receive fails, to tell a socket without data from a
  // broken one.
  ssize_t n = ::recv(sock, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || RcPending(sock) <= 0) return 0;
    return SetError(1, kVNotConnected, "error %d while recv()", err);
  }
  bytes_received += static_cast<uint64_t>(n);
  return static_cast<int>(n);
}

// Returns how many bytes the socket took, which may be fewer than length, or 0 when it is full;
// sending the rest is up to the caller. Each call asks for a writable event, which tells the
// caller when to go on.
int Vconn::Vwrite(const void* buffer, int length) {
  write_interest = 1;
  sent_whole_ = false;
  int sock = DataSocket();
  if (sock < 0) return SetError(1, kVNotConnected, "port not connected");
  // A negative length is sent as 0, since the cast would turn it into a huge size. MSG_NOSIGNAL
  // turns a write to a closed peer into an error return instead of a SIGPIPE that ends the
  // process.
  ssize_t n = ::send(sock, buffer, static_cast<size_t>(length > 0 ? length : 0), MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return SetError(1, kVNotConnected, "error %d while send()", errno);
  }
  // A stream socket that took the whole buffer had room: the writable event needs no question.
  // Should it be full now, the writer's next send takes less (or nothing) and the write after it
  // waits for the socket as usual.
  sent_whole_ = socket_type == SOCK_STREAM && length > 0 && n == length;
  bytes_sent += static_cast<uint64_t>(n);
  return static_cast<int>(n);
}

int Vconn::Vctl(int code, int) {
  switch (code) {
    case V_DISCONNECT:
      // The socket is shut down but not closed: the next pass sees the end of the connection and
      // runs OnDISCONNECT, so a local disconnect takes the same path as one by the peer.
      flags |= kVDisconnecting;
      if (DataSocket() >= 0) ::shutdown(DataSocket(), SHUT_RDWR);
      return 0;
    // Accepted without effect, so callers such as ConnectLink that set them get no error.
    case 0x202011: case 0x202012: case 0x202013: case 0x202014:
      return 0;
    case 0x202015: {
      char c;
      // Throws away the waiting input byte by byte. Asking for the count before each receive ends
      // the loop when nothing is left; these bytes do not enter bytes_received.
      while (DataSocket() >= 0 && RcPending(DataSocket()) > 0 && ::recv(DataSocket(), &c, 1, 0) == 1) {
      }
      return 0;
    }
    default:
      return kVNotSupported;
  }
}

int Vconn::Vstat(int code) {
  bool up = (flags & kVConnected) != 0 && (flags & (kVPeerClosed | kVDisconnecting)) == 0;
  switch (code) {
    case 0x202001: return DataSocket() >= 0 ? RcPending(DataSocket()) : 0;
    case 0x202003: return 0;
    case 0x202006: return up ? 1 : 0;
    // Adds up bits: 5 for a live connection, 2 for waiting input, 0x10 for an error seen. A live
    // link with input waiting gives 7.
    case 0x20200F: {
      int bits = up ? 5 : 0;
      if (DataSocket() >= 0 && RcPending(DataSocket()) > 0) bits |= 2;
      if (flags & kVErrorSeen) bits |= 0x10;
      return bits;
    }
    case 0x202023:
      // Unlike 0x202006 this needs no connection: a listening link without a caller also answers
      // 1.
      return (flags & kVOpen) != 0 && (flags & (kVErrorSeen | kVPeerClosed)) == 0 ? 1 : 0;
    default:
      DebugMsg("Vstat(%d) not implemented", code);
      return kVNotSupported;
  }
}

int Vconn::Vgetpar(const char* name, char* value) {
  for (const Param& p : params) {
    if (p.name[0] != '\0' && strcasecmp(p.name, name) == 0) {
      // value must have room for a whole table field, because that size bounds the copy, not the
      // caller's buffer. A null value just tests whether the name exists.
      if (value != nullptr) Copy(value, sizeof p.value, p.value);
      return 1;
    }
  }
  return kVNoParameter;
}

int Vconn::Verror(char* text) {
  // text needs 256 bytes, the size OnERROR allocates.
  if (text != nullptr) Copy(text, 256, error_code == 0 ? "NO ERROR" : error_text);
  return error_code;
}

int Vconn::SetError(int report, int code, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return _SetError(report, code, text);
}

// Records the error and returns the code, so callers can write "return SetError(...)". A control
// link keeps its own copy and hands a reported error to its owner, so that it comes out of the
// owner's queue, the one callers read.
int Vconn::_SetError(int report, int code, const char* text) {
  flags |= kVErrorSeen;
  error_code = code;
  Copy(error_text, sizeof error_text, text);
  if (report) {
    if (role == 2 && brother != nullptr) {
      brother->_SetError(1, code, text);
    } else {
      OnERROR();
    }
  }
  return code;
}

void Vconn::MakeNONSTD(const char* name, const char* value, int raise) {
  // Done before the search, so the slot can name a parameter even when the table has no room to
  // store it.
  Copy(params[0].value, sizeof params[0].value, name);
  Param* empty = nullptr;
  Param* found = nullptr;
  for (int i = 1; i < kParams && found == nullptr; ++i) {
    if (params[i].name[0] == '\0') {
      // Only the first free entry is remembered; the search goes on, since the name may stand
      // further back and must not be entered twice. Matching ignores case and keeps the stored
      // spelling: "p5" changes the value of "P5".
      if (empty == nullptr) empty = &params[i];
    } else if (strcasecmp(params[i].name, name) == 0) {
      found = &params[i];
    }
  }
  if (found == nullptr && empty != nullptr) {
    found = empty;
    Copy(found->name, sizeof found->name, name);
  }
  if (found != nullptr) Copy(found->value, sizeof found->value, value);
  if (raise) OnNONSTD();
}

// Fills in what to poll: the listener until a caller is accepted, then the accepted socket.
// POLLOUT is asked for only while a writable event is owed, because a socket with room would
// otherwise end every wait at once.
bool Vconn::Watched(pollfd* p) const {
  if ((flags & kVOpen) == 0 || main_socket < 0) return false;
  bool connected = (flags & kVConnected) != 0;
  // The peer's end (POLLRDHUP) is asked for too: a readable socket without it has bytes waiting,
  // which spares the pass the pending count (see Dispatch).
  *p = {connected && Listening() ? accepted_socket : main_socket,
        static_cast<short>(POLLIN | POLLRDHUP | (write_interest ? POLLOUT : 0)), 0};
  return true;
}

bool Vconn::WritableKnown() const {
  return sent_whole_ && write_interest && (flags & kVOpen) && (flags & kVConnected) && main_socket >= 0;
}

void Vconn::DispatchWritable(int dispatch) {
  // Cleared before the slot runs: a Vwrite made inside OnCANWRITE sets write_interest again and so
  // earns the next event. Clearing afterwards would lose it.
  write_interest = 0;
  sent_whole_ = false;
  if (dispatch) OnCANWRITE();
}

int Vconn::_Processing(int sleep_ms, int dispatch) {
  pollfd p;
  if (!Watched(&p)) {
    // With nothing to watch the pass still sleeps, so that a caller's loop does not spin on a
    // closed link.
    if (sleep_ms > 0) ::poll(nullptr, 0, sleep_ms);
    return 0;
  }
  if (WritableKnown()) {  // an event is due: the pass neither waits nor asks the socket
    DispatchWritable(dispatch);
    return 0;
  }
  int n = ::poll(&p, 1, sleep_ms > 0 ? sleep_ms : 0);
  if (n < 0) {
    // A signal that interrupts the wait is no error; the pass just ends.
    if (errno != EINTR && dispatch) SetError(1, kVSocketError, "error %d while select()", errno);
    return 0;
  }
  if (n == 0) return 0;
  Dispatch(p, dispatch);
  return 0;
}

// Turns one poll result into slot calls in a fixed order: error, connect, data or close, writable.
// Flags change even with dispatch 0, but then only OnDISCONNECT is called.
void Vconn::Dispatch(const pollfd& p, int dispatch) {
  bool connected = (flags & kVConnected) != 0;
  int sock = p.fd;
  bool outgoing_pending = !connected && !Listening();
  if ((p.revents & POLLERR) || (outgoing_pending && (p.revents & POLLHUP))) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so one socket error is not reported again by the next pass.
    getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
    // A hang-up before the connect completes counts as a refusal even if the socket names no
    // error; on Linux that is 111.
    if (err == 0 && outgoing_pending) err = ECONNREFUSED;
    if (err != 0 && err != EWOULDBLOCK) {
      if (dispatch) SetError(1, kVSocketError, "Windows Sockets error %d", err);
      return;
    }
    if (p.revents == POLLERR) return;
  }

  if (!connected) {
    if (Listening()) {
      if (p.revents & POLLIN) {
        // Another object sharing the listener may have taken the caller since the poll. accept4
        // then fails and this object simply stays waiting.
        int a = ::accept4(main_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (a >= 0) {
          accepted_socket = a;
          flags |= kVConnected;
        }
      }
    } else if (p.revents & (POLLOUT | POLLIN)) {
      // A non-blocking connect that has succeeded shows up as a writable socket; failures were
      // sorted out above.
      flags |= kVConnected;
    }
    if (flags & kVConnected) {
      // Drops what an earlier connection or a failed attempt left behind, so Vstat starts out
      // clean for this one.
      flags &= ~(kVGotData | kVErrorSeen | kVPeerClosed | kVDisconnecting);
      if (list_ != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(list_->lock);
        // Pairs with the increment in AddToCCB: the object now serves a caller and no longer
        // counts as an acceptor.
        --list_->waiting;
      }
      if (dispatch) OnCONNECT();
    }
  }

  if (p.revents & (POLLIN | POLLHUP)) {
    // The data socket of a connected stream link that is readable without its peer's end, a
    // hang-up or an error holds at least one byte: the slot is called without the count being
    // asked (the default one reads what waits in one receive). Otherwise the count tells data
    // from the peer's close.
    bool bytes_wait = socket_type == SOCK_STREAM && (flags & kVConnected) && !(Listening() && sock == main_socket) &&
                      (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == POLLIN;
    int pending = bytes_wait ? kPendingUnasked : RcPending(sock);
    if (pending > 0 || bytes_wait) {
      flags |= kVGotData;
      if (dispatch) {
        // The slot's own count of what waits is this one: asking the socket again costs a call.
        pending_hint_ = pending;
        OnCANREAD();
        // Back to "unknown", so that a call of OnCANREAD from outside a pass asks the socket
        // instead of trusting an old count.
        pending_hint_ = -1;
      }
    } else if (pending == 0 && !(Listening() && sock == main_socket)) {
      // A readable data socket with nothing to read means that the peer has closed. The listening
      // socket is excluded, or a pass that just accepted a caller could be taken for that caller's
      // close.
      flags = (flags & ~kVConnected) | kVPeerClosed | kVDisconnecting;
      // When the data connection ends, the control connection is shut down too; the brother
      // notices it in its own next pass.
      if (brother != nullptr && role == 1 && brother->DataSocket() >= 0) {
        ::shutdown(brother->DataSocket(), SHUT_RDWR);
        brother->flags |= kVDisconnecting;
      }
      // Called whatever dispatch says, since the default slot is what closes the sockets. The
      // return keeps the writable step from running on the closed link.
      OnDISCONNECT();
      return;
    }
  }

  // Both conditions are read again because the slots called above may have closed the link.
  if ((p.revents & POLLOUT) && write_interest && (flags & kVOpen)) DispatchWritable(dispatch);
}

int Vconn::Processing(int sleep_ms, int dispatch) {
  if (role == 1 && brother != nullptr) {
    // Wait on both sockets together, then run each pass without waiting.
    pollfd p[2];
    int n = 0;
    if (WritableKnown() || brother->WritableKnown()) sleep_ms = 0;  // an event is due
    for (Vconn* c : {this, brother}) {
      if ((c->flags & kVOpen) == 0 || c->main_socket < 0) continue;
      bool conn = (c->flags & kVConnected) != 0;
      p[n++] = {conn && c->Listening() ? c->accepted_socket : c->main_socket,
                static_cast<short>(POLLIN | (c->write_interest ? POLLOUT : 0)), 0};
    }
    if (sleep_ms > 0) ::poll(p, static_cast<nfds_t>(n), sleep_ms);
    _Processing(0, dispatch);
    // Tested again, as the slots of the first pass may have changed it.
    if (brother != nullptr) brother->_Processing(0, dispatch);
    return 0;
  }
  return _Processing(sleep_ms, dispatch);
}

// Only waits: it reads and dispatches nothing, so a pass has to follow. The result is true as well
// when only a wake descriptor is ready.
bool Vconn::WaitForEvent(int ms, std::initializer_list<int> wake) {
  Vconn* link = this;
  return WaitForAny(std::span<Vconn* const>(&link, 1), ms, wake);
}

// Waits until a link or a wake descriptor has something, or ms pass; a negative ms waits without
// limit. A timeout and a failed poll both give false.
bool Vconn::WaitForAny(std::span<Vconn* const> links, int ms, std::initializer_list<int> wake) {
  std::vector<pollfd> p;
  // Two entries per link, since an owner brings its control link along.
  p.reserve(2 * links.size() + wake.size());
  for (Vconn* link : links) {
    for (Vconn* c : {link, link->role == 1 ? link->brother : nullptr}) {
      if (c == nullptr) continue;
      if (c->WritableKnown()) return true;
      if ((c->flags & kVOpen) == 0 || c->main_socket < 0) continue;
      bool conn = (c->flags & kVConnected) != 0;
      p.push_back({conn && c->Listening() ? c->accepted_socket : c->main_socket,
                   static_cast<short>(POLLIN | (c->write_interest ? POLLOUT : 0)), 0});
    }
  }
  for (int fd : wake) {
    if (fd >= 0) p.push_back({fd, POLLIN, 0});
  }
  int r = ::poll(p.data(), p.size(), ms < 0 ? -1 : ms);
  return r > 0;
}

bool Vconn::WaitAndProcess(int ms, int dispatch, std::initializer_list<int> wake) {
  pollfd p[1 + 8];
  if (role == 1 && brother != nullptr) {
    // Two sockets: the pass of each looks at its own again, as Processing does.
    bool ready = WaitForEvent(ms, wake);
    Processing(0, dispatch);
    return ready;
  }
  nfds_t n = Watched(&p[0]) ? 1 : 0;
  if (n > 0 && WritableKnown()) {  // an event is due: no wait
    DispatchWritable(dispatch);
    return true;
  }
  // Records whether p[0] belongs to the link or, with the link closed, already to the first wake
  // descriptor, so the result is not dispatched to the wrong one.
  const nfds_t link = n;
  for (int fd : wake) {
    if (fd >= 0 && n < std::size(p)) p[n++] = {fd, POLLIN, 0};
  }
  int r = ::poll(p, n, ms < 0 ? -1 : ms);
  if (r < 0) {
    if (errno != EINTR && dispatch && link > 0) SetError(1, kVSocketError, "error %d while select()", errno);
    return false;
  }
  // A ready wake descriptor makes the call return true but does not touch the link; reading that
  // descriptor is left to the caller.
  if (link > 0 && p[0].revents != 0) Dispatch(p[0], dispatch);
  return r > 0;
}

int Vconn::ConnectLink(const char* link, char* text, size_t size) {
  // Taken before the open, so time spent resolving the name counts against wait_ms.
  auto start = std::chrono::steady_clock::now();
  if (_Vopen(link) < 0) {
    std::snprintf(text, size, "ConnectLink().Vopen(%s) : [%d] %s", link, error_code, error_text);
    DebugMsg("%s", text);
    return 0;
  }
  Vctl(0x202014, 1);
  Vctl(0x202012, 4000);
  Vctl(0x202013, 4000);
  text[0] = '\0';
  const char* why = "wait timeout";
  char error[256] = {};
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(wait_ms)) {
    Processing(10, 1);
    bool failed = false;
    while (TakenMsg m = TakeMsg(que, -1)) {
      switch (m->code) {
        case KX_CONNECT:
          // Returns with the rest of the queue untouched: data that arrived together with the
          // connect stays there for the caller.
          return 1;
        case KX_DISCONNECT: why = "Disconnected"; failed = true; break;
        case KX_ERROR:
          // Copied, because why is still used after m has gone out of scope.
          Copy(error, sizeof error, m->pointer != nullptr ? static_cast<const char*>(m->pointer) : "");
          why = error;
          failed = true;
          break;
        case KX_SHUTDOWN: why = "KX_SHUTDOWN"; failed = true; break;
        default: break;
      }
      // The breaks inside the switch leave only the switch; this one and the next leave the two
      // loops.
      if (failed) break;
    }
    if (failed) break;
  }
  Copy(text, size, why);
  Vclose();
  DebugMsg("%s", text);
  ::poll(nullptr, 0, 200);
  return 0;
}

int Vconn::Connect(const char* protocol, const char* host, char* text, int port_number, size_t size) {
  char link[128];
  // Builds, for example, "TCP:7000/SOCKET:localhost"; the whole string must fit in 127 characters.
  std::snprintf(link, sizeof link, "%s:%d/SOCKET:%s", protocol, port_number, host);
  return ConnectLink(link, text, size);
}

// Holds the list still across several calls. The mutex is recursive, so the holder may call
// ClassExist or Broadcast2CCB meanwhile. Without a list both functions do nothing.
void Vconn::LockCB() {
  if (list_ != nullptr) list_->lock.lock();
}

void Vconn::UnLockCB() {
  if (list_ != nullptr) list_->lock.unlock();
}

// Sets this side only; the owner's brother pointer and role are not touched.
void Vconn::SetBrother(Vconn* owner) {
  brother = owner;
  role = 2;
}

void Vconn::PostBlock(uint32_t code, void* block) {
  // Once posted, the block belongs to whoever takes the message and must be freed there; a refused
  // post frees it here.
  if (!que.Post(code, reinterpret_cast<uintptr_t>(self), block, nullptr, 0)) Free(block);
}

void Vconn::OnCANREAD() {
  flags |= kVGotData;
  int sock = DataSocket();
  if (sock >= 0 && pending_hint_ == kPendingUnasked && role != 2) {
    PostUncounted();
    return;
  }
  // Uses the count that Dispatch has just obtained, and asks the socket only when there is none.
  int pending = sock < 0 ? 0 : pending_hint_ > 0 ? pending_hint_ : RcPending(sock);
  if (pending <= 0) return;
  if (role == 2) {
    ControlCanRead();
    return;
  }
  // The block is a 4-byte count in host byte order followed by the bytes: "hello" takes 9 bytes,
  // the number 5 and then the text. The count comes from what Vread returned, which may be less
  // than pending.
  auto* block = static_cast<unsigned char*>(_Malloc_dbg(4 + static_cast<size_t>(pending), __FILE__, __LINE__));
  if (block == nullptr) return;
  int n = Vread(block + 4, pending);
  if (n <= 0) {
    Free(block);
    return;
  }
  uint32_t len = static_cast<uint32_t>(n);
  std::memcpy(block, &len, 4);
  PostBlock(KX_CANREAD, block);
}

void Vconn::PostUncounted() {
  auto* block = static_cast<unsigned char*>(_Malloc_dbg(4 + static_cast<size_t>(kFirstRead), __FILE__, __LINE__));
  if (block == nullptr) return;
  int n = Vread(block + 4, kFirstRead);
  if (n <= 0) {
    Free(block);
    return;
  }
  // A receive that did not fill the buffer took all there was. Only a full one leaves the question
  // of a rest, and only then is the socket asked.
  int rest = n == kFirstRead ? RcPending(DataSocket()) : 0;
  // The block keeps the size of what it holds; a refused resize leaves the rest for the next pass.
  if (void* sized = _ReAlloc_dbg(block, 4 + static_cast<size_t>(n) + static_cast<size_t>(rest > 0 ? rest : 0),
                                 __FILE__, __LINE__)) {
    block = static_cast<unsigned char*>(sized);
    if (rest > 0) {
      int more = Vread(block + 4 + n, rest);
      if (more > 0) n += more;
    }
  }
  uint32_t len = static_cast<uint32_t>(n);
  std::memcpy(block, &len, 4);
  PostBlock(KX_CANREAD, block);
}

void Vconn::ControlCanRead() {
  unsigned char bytes[MoxaControl::kBufferSize];
  int n = Vread(bytes, static_cast<int>(control.Room()));
  // Reads no more than the parser has room for; a packet cut off at the end of a read waits in
  // control for its remaining bytes.
  if (n <= 0) return;
  Vconn* owner = brother;
  control.Receive(
      bytes, static_cast<size_t>(n),
      [owner](const char* name, const char* value) {
        // Settings land in the owner's table and raise its slot, so they come out of the owner's
        // queue, while the replies go back over this control connection.
        if (owner != nullptr) owner->MakeNONSTD(name, value, 1);
      },
      [this](const unsigned char* reply, size_t len) { Vwrite(reply, static_cast<int>(len)); },
      [](const char* text) { DebugMsg("%s", text); });
}

void Vconn::OnNONSTD() {
  char name[256], value[256];
  if (Vgetpar("NONSTD", name) != 1 || name[0] == '\0') return;
  // A parameter that found no free entry is still reported, with an empty value: "EXTRA = ".
  if (Vgetpar(name, value) != 1) value[0] = '\0';
  auto* block = static_cast<char*>(_Malloc_dbg(512, __FILE__, __LINE__));
  if (block == nullptr) return;
  std::string text = std::string(name) + " = " + value;
  Copy(block, 512, text.c_str());
  PostBlock(KX_NONSTD, block);
}

void Vconn::OnCANWRITE() {}

void Vconn::OnERROR() {
  auto* block = static_cast<char*>(_Malloc_dbg(256, __FILE__, __LINE__));
  if (block == nullptr) return;
  Verror(block);
  PostBlock(KX_ERROR, block);
}

void Vconn::OnCONNECT() { que.Post(KX_CONNECT, reinterpret_cast<uintptr_t>(self), nullptr, nullptr, 0); }

void Vconn::OnDISCONNECT() {
  // Closes before posting, so whoever reads the message can open the link again at once. An
  // override that does not call Vclose leaves the sockets open.
  Vclose();
  que.Post(KX_DISCONNECT, reinterpret_cast<uintptr_t>(self), nullptr, nullptr, 0);
}

// Prepares an unused list; no socket exists until its first object opens. It closes nothing, so a
// list in use must go through CloseCCB first.
void InitCCB(ccb* list, int max_users) {
  list->max_users = max_users;
  list->max_waiting = 1;
  list->connections = 0;
  list->waiting = 0;
  list->head = nullptr;
  list->next_id = 0;
  list->shared_socket = -1;
  list->link[0] = '\0';
  list->control_socket = -1;
}

// Close or delete the objects before this. One still open holds the same descriptor number, and
// with the field at -1 CloseListener would take it for its own and close it a second time.
void CloseCCB(ccb* list) {
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  if (list->shared_socket >= 0) ::close(list->shared_socket);
  list->shared_socket = -1;
  if (list->control_socket >= 0) ::close(list->control_socket);
  list->control_socket = -1;
}

int Broadcast2CCB(ccb* list, uint32_t code) {
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  int visited = 0;
  for (Vconn* c = list->head; c != nullptr; c = c->next) {
    // A queue that refuses the message sets errno, but the object still counts in the result,
    // which is the number visited.
    if (!c->que.Post(code, reinterpret_cast<uintptr_t>(c), nullptr, nullptr, 0)) errno = ENOMEM;
    ++visited;
  }
  return visited;
}

// Counts the object as connected to the list and as waiting; Dispatch takes back the second count
// when a caller arrives, the destructor whatever remains.
void AddToCCB(ccb* list, Vconn* object) {
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  object->next = list->head;
  list->head = object;
  ++list->connections;
  ++list->waiting;
  object->flags |= kVOpen;
}

// Compares addresses without looking into object, so it can be asked about a pointer whose object
// may already be gone.
int ClassExist(ccb* list, Vconn* object) {
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  for (Vconn* c = list->head; c != nullptr; c = c->next) {
    if (c == object) return 1;
  }
  return 0;
}

}  // namespace vhost
