// The connection class: reading requests, the page-side answer helpers, writing answers.
#include "web/server/web.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/base/runtime.h"
#include "common/memory/heap.h"
#include "common/base/textcode.h"
#include "common/time/timemod.h"
#include "host/tasks/taskserv.h"
#include "web/server/server.h"

using namespace vcommon;
using namespace vhost;

namespace {

constexpr size_t kMaxFile = 0x7FFFFFFF;  // what one answer body can hold
constexpr size_t kKeptBufferBytes = 256 * 1024;  // larger answer buffers are freed after use

// A heap copy of a text for a queue message (the task frees it after handling).
char* HeapText(const char* text) {
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(_Malloc_dbg(n, __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

web::web() { MemInit(&answer); }

web::~web() {
  // Work that may still use the connection ends (or is waited for) first.
  if (worker_job != nullptr) webserver::PageWorkers::Drop(*worker_job);
  pending.reset();
  explicit_bzero(proved_authorization.data(), proved_authorization.size());
  MemFree(&answer);
  if (connection_node > 0) MyRegDelKey(connection_node, 0);
}

void web::Attach(webserver::WebServer* server) {
  server_ = server;
  reader.SetBodyLimit(server->options().body_limit);
}

// ---- Reading ------------------------------------------------------------------------------------

void web::OnCANREAD() {
  size_t room = reader.Room();
  if (room == 0) return;  // a request is being answered; the rest waits in the socket
  char bytes[webserver::kHeadBytes];
  int n = Vread(bytes, static_cast<int>(room));
  if (n != 0) Received(bytes, n);
}

short web::Interest() const {
  if (OutputPending()) return POLLOUT;
  return close_after_write_ || reader.Room() > 0 ? POLLIN : 0;
}

void web::Ready(short revents) {
  if (revents & POLLOUT) OnCANWRITE();
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  // A closing connection reads and drops what still comes; otherwise what the reader has room for.
  char bytes[webserver::kHeadBytes];
  size_t room = close_after_write_ ? sizeof bytes : reader.Room();
  if (room == 0) {
    if ((revents & (POLLHUP | POLLERR)) == 0) return;
    flags = (flags & ~kVConnected) | kVPeerClosed | kVDisconnecting;  // gone while its reader is full
    OnDISCONNECT();
    return;
  }
  // One receive straight away: the server's wait has seen the socket readable, so the look at
  // what is pending that a link's own pass makes first would only repeat it.
  ssize_t n = ::recv(DataSocket(), bytes, room, MSG_DONTWAIT);
  if (n > 0) {
    bytes_received += static_cast<uint64_t>(n);
    if (!close_after_write_) Received(bytes, static_cast<int>(n));
  } else if (n == 0) {  // the client has closed its side
    flags = (flags & ~kVConnected) | kVPeerClosed | kVDisconnecting;
    OnDISCONNECT();
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Received(nullptr, SetError(1, kVNotConnected, "error %d while recv()", errno));
  }
}

void web::Received(const char* bytes, int n) {
  if (n < 0) {
    reader.Reset();
    if (step != Step::kHead) {  // a request is in hand: the connection just ends
      Vctl(V_DISCONNECT, 0);
      return;
    }
    error_status = 400;
    step = Step::kPage;
    PostRequest("ERROR?socket error", false);
    return;
  }
  Echo(bytes, static_cast<size_t>(n));
  if (n >= 7 && std::memcmp(bytes, "FBUZEUC", 7) == 0) {
    Vwrite("*OK*", 4);
    zapros_due = TickCount() + static_cast<uint32_t>(server_ != nullptr ? server_->options().probe_delay_ms : 3000);
    zapros_pending = true;
  }
  reader.Add(bytes, static_cast<size_t>(n));
  if (step == Step::kBody) progress = TickCount();
  ParseHeld();
}

// The received bytes on the task console, a NUL as "\0"; the value of an Authorization line is
// never shown (lines are held until their name is known).
void web::Echo(const char* bytes, size_t n) {
  static constexpr char kName[] = "authorization:";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char c = bytes[i];
    if (echo_masking_) {
      if (c == '\n') {
        echo_masking_ = false;
        out += " *****\r\n";
      }
      continue;
    }
    echo_line_ += c;
    bool line_end = c == '\n';
    size_t len = echo_line_.size();
    size_t cmp = len < sizeof kName - 1 ? len : sizeof kName - 1;
    bool may_be_auth = strncasecmp(echo_line_.c_str(), kName, cmp) == 0;
    if (may_be_auth && len == sizeof kName - 1 && !line_end) {
      out += echo_line_;
      echo_line_.clear();
      echo_masking_ = true;
      continue;
    }
    if (line_end || !may_be_auth) {
      for (char e : echo_line_) {
        if (e == '\0') {
          out += "\\0";
        } else {
          out += e;
        }
      }
      echo_line_.clear();
    }
  }
  if (!out.empty() && server_ != nullptr) server_->Console(out.c_str());
}

void web::ParseHeld() {
  if (OutputPending() || close_after_write_) return;
  if (step != Step::kHead && step != Step::kBody) return;
  webserver::RequestReader::Result r = reader.Next();
  if (r == webserver::RequestReader::kNeedMore) {
    if (step == Step::kHead && head_start == 0 && reader.fill() > 0) head_start = TickCount();
    return;
  }
  if (r == webserver::RequestReader::kError) {
    error_status = reader.status();
    step = Step::kPage;
    PostRequest(std::string("ERROR?") + reader.error(), false);
    return;
  }
  if (step == Step::kBody) {
    if (r == webserver::RequestReader::kRequest) server_->TakePlace(this);
    return;
  }
  head_start = 0;
  server_->Admit(this, r == webserver::RequestReader::kHead);
}

void web::PostRequest(const std::string& target, bool with_body) {
  char* text = HeapText(target.c_str());
  if (text == nullptr || !que.Post(with_body ? KX_REQUESTBODY : KX_REQUEST, reinterpret_cast<uintptr_t>(self),
                                   text, nullptr, 0)) {
    if (text != nullptr) Free(text);
    Vctl(V_DISCONNECT, 0);  // no memory for the request: the client tries again
  }
}

void web::Answered() {
  step = Step::kHead;
  last_activity = TickCount();  // the keep-alive time counts from the answer
  error_status = 400;
  refusal = 0;
  body_follows = false;
  head_start = 0;
  // Large buffers of this request go back to the system.
  bool freed = reader.ReleaseBody();
  if (answer.capacity > kKeptBufferBytes) {
    MemFree(&answer);
    freed = true;
  }
  if (freed) ReturnFreeMemory();
  ParseHeld();
}

// ---- Writing ------------------------------------------------------------------------------------

void web::WriteAnswer(const std::string& head, const mem* body) {
  if (!OutputPending()) {
    out_.clear();
    out_sent_ = 0;
  }
  out_ += head;
  if (body != nullptr && MemLen(body) > 0) out_.append(MemPtr(body), MemLen(body));
  Flush();
}

void web::Flush() {
  while (out_sent_ < out_.size()) {
    int n = Vwrite(out_.data() + out_sent_, static_cast<int>(out_.size() - out_sent_));
    if (n < 0) {
      if (server_ != nullptr) server_->Console("*** Send() ERROR !\n");
      out_.clear();
      out_sent_ = 0;
      break;
    }
    if (n == 0) return;  // the socket is full: the rest goes when it can take more
    out_sent_ += static_cast<size_t>(n);
    progress = TickCount();
  }
  out_.clear();
  out_sent_ = 0;
  if (out_.capacity() > kKeptBufferBytes) {
    std::string().swap(out_);
    ReturnFreeMemory();
  }
  if (close_after_write_) Linger();
}

void web::CloseAfterWrite() {
  close_after_write_ = true;
  if (!OutputPending()) Linger();
}

void web::Linger() {
  if (lingering_) return;
  // Nothing more from the client in hand or on its way: the connection ends at once.
  if (reader.fill() == 0 && (DataSocket() < 0 || RcPending(DataSocket()) <= 0)) {
    Vctl(V_DISCONNECT, 0);
    return;
  }
  lingering_ = true;
  progress = TickCount();
  reader.Reset();
  ::shutdown(DataSocket(), SHUT_WR);
}

void web::DropOutput() {
  out_.clear();
  out_sent_ = 0;
}

void web::OnCANWRITE() {
  if (!OutputPending()) return;
  Flush();
  if (!OutputPending()) ParseHeld();
}

void web::OnERROR() {
  char text[256];
  Verror(text);
  if (server_ != nullptr) server_->Console(("*** OnERROR(): " + std::string(text) + "\n").c_str());
  Vconn::OnERROR();
}

// ---- The page side ------------------------------------------------------------------------------

bool web::AnswerFull(size_t more) const {
  return answer_over || (answer_limit != 0 && MemLen(&answer) + more > answer_limit);
}

void web::CutAnswer(size_t length) {
  if (length >= MemLen(&answer)) return;
  answer.length = static_cast<uint32_t>(length);
  answer_over = false;
}

int web::Send(const void* bytes, int length) {
  if (length <= 0) return 0;
  if (collecting) {
    if (AnswerFull(static_cast<size_t>(length))) {
      answer_over = true;
      return 0;
    }
    return MemAdd(&answer, bytes, static_cast<size_t>(length)) ? length : 0;
  }
  return Vwrite(bytes, length);
}

int web::Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = VFormat(fmt, ap);  // empty when the format fails: nothing is sent
  va_end(ap);
  std::string cp = Utf8ToCp1251(text);
  return Send(cp.data(), static_cast<int>(cp.size()));
}

int web::SendFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EISDIR;
  } else if (static_cast<uint64_t>(st.st_size) > kMaxFile) {
    err = EFBIG;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return 0;
  }
  size_t size = static_cast<size_t>(st.st_size);
  if (collecting && AnswerFull(size)) {
    ::close(fd);
    answer_over = true;
    return 1;
  }
  if (!collecting) {
    std::string bytes(size, '\0');
    ssize_t got = ::read(fd, bytes.data(), size);
    ::close(fd);
    if (got > 0) Vwrite(bytes.data(), static_cast<int>(got));
    return 1;
  }
  if (!MemRealloc(&answer, MemLen(&answer) + size + 1)) {
    ::close(fd);
    errno = ENOMEM;
    return 0;
  }
  // The size is known: read it in one go where the system allows, without a read at the end.
  size_t at = MemLen(&answer), left = size;
  answer.length = static_cast<uint32_t>(at + size);
  while (left > 0) {
    ssize_t got = ::read(fd, MemPtr(&answer) + at, left);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += static_cast<size_t>(got);
    left -= static_cast<size_t>(got);
  }
  answer.length = static_cast<uint32_t>(at);  // a file that shrank meanwhile gives what it had
  ::close(fd);
  return 1;
}

void web::SetStatus(const char* line) { std::snprintf(status_line, sizeof status_line, "%s", line); }
