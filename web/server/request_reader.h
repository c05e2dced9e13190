// The request reader of the web server: takes the bytes a client sends and cuts them into
// requests (a request line, header lines and, for POST, a body of Content-Length bytes). It holds
// at most 8,191 bytes of a request head and takes request targets of up to 4,095 characters; a
// longer target is refused (414), never cut. A head that does not fit, more than 99 header lines,
// an HTTP/1.1 request without Host, two different Content-Length values or a bad one, a body
// above the limit (413), a body on GET or HEAD and a Transfer-Encoding (411: only bodies of a
// stated length are read) are refused with the status line to answer. GET, HEAD and POST are
// read. A POST head is handed over before its body is read, so that the server can refuse the
// request without reading it. Sockets are not its business: the connection feeds it and asks for
// the next request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/keyval.h"
#include "common/memory/mem.h"

namespace webserver {

inline constexpr size_t kHeadBytes = 8191;        // the input buffer, without its NUL
inline constexpr size_t kHeaderLines = 99;        // header lines of one request
inline constexpr size_t kTargetChars = 4095;      // the longest request target taken
inline constexpr size_t kDefaultBodyLimit = 16u * 1024 * 1024;

class RequestReader {
 public:
  enum Result {
    kNeedMore,   // nothing complete yet
    kHead,       // the head of a request whose body is still to come: method(), target(),
                 // headers(); the next Next() calls collect the body and give kRequest
    kRequest,    // a request is ready: method(), target(), headers(), body()
    kError       // refused: status() holds the status code, error() the text; the rest is dropped
  };

  explicit RequestReader(size_t body_limit = kDefaultBodyLimit);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  void SetBodyLimit(size_t limit) { body_limit_ = limit; }
  // Room for new bytes in the input buffer (0 while it is full).
  size_t Room() const { return kHeadBytes - fill_; }
  // Appends at most Room() bytes; returns the count taken.
  size_t Add(const void* bytes, size_t n);
  // Looks for the next request in what is held. A request leaves the bytes after it held, for
  // the next call (pipelined requests are found without new bytes).
  Result Next();
  // Forgets everything held (after an error, or when the connection starts over).
  void Reset();
  // Frees the body buffer when it has grown large (after its request was answered): true when
  // it did.
  bool ReleaseBody();

  // The request found by the last Next() that gave kRequest.
  const char* method() const { return method_; }     // upper-cased
  const char* target() const { return target_; }     // after the leading '/'
  int version() const { return version_; }           // 10 (HTTP/1.0) or 11 (HTTP/1.1 and later)
  bool head_only() const { return head_only_; }      // a HEAD: answered without a body
  const vcommon::keyval* headers() const { return headers_; } // names upper-cased; NULL key at the end
  const char* Header(const char* name) const { return vcommon::GetPar(headers_, name); }
  bool has_body() const { return has_body_; }        // a POST
  // The POST body followed by one NUL that counts in its length; empty for a GET.
  vcommon::mem* body() { return &body_; }
  // The last error: status code (400, 411, 413 or 414) and text.
  int status() const { return status_; }
  const char* error() const { return error_; }
  // Bytes held and not yet used.
  size_t fill() const { return fill_; }
  // 1 while a POST body is being collected.
  int state() const { return state_; }

 private:
  Result Fail(int status, const char* text);
  Result ParseHead(size_t head_end);
  Result TakeBody();

  size_t body_limit_;
  char input_[kHeadBytes + 1] = {};
  size_t fill_ = 0;
  int state_ = 0;
  char header_text_[kHeadBytes + 1] = {};
  char method_[256] = "UNKNOWN";
  char target_[kTargetChars + 1] = {};
  int version_ = 11;
  bool head_only_ = false;
  vcommon::keyval headers_[kHeaderLines + 1] = {};
  vcommon::mem body_;
  uint64_t body_wanted_ = 0;
  bool has_body_ = false;
  int status_ = 0;
  char error_[64] = {};
};

}  // namespace webserver
