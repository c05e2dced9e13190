// The request reader: request heads in a bounded buffer, POST bodies of Content-Length bytes.
#include "web/server/request_reader.h"

#include <cstdio>
#include <cstring>

using namespace vcommon;

namespace webserver {
namespace {

constexpr uint32_t kKeptBodyBytes = 64 * 1024;  // a body buffer above this is freed after use

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "HTTP/1.0" gives 10; "HTTP/1.1" and every later version 11; anything else 0.
int VersionOf(const char* p) {
  if (std::strncmp(p, "HTTP/", 5) != 0) return 0;
  p += 5;
  if (p[0] < '1' || p[0] > '9' || p[1] != '.' || p[2] < '0' || p[2] > '9') return 0;
  return p[0] == '1' && p[2] == '0' && (p[3] < '0' || p[3] > '9') ? 10 : 11;
}

// The position of "\r\n\r\n" in the first n bytes, or n when there is none.
size_t FindBlankLine(const char* p, size_t n) {
  for (size_t i = 0; i + 3 < n; ++i) {
    if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i;
  }
  return n;
}

// Content-Length as sent: digits only (blanks around allowed); false for anything else.
bool ParseLength(const char* text, uint64_t* value) {
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t v = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
    if (digits >= 18) return false;  // far beyond any limit
    v = v * 10 + static_cast<uint64_t>(*text - '0');
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (digits == 0 || *text != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

RequestReader::RequestReader(size_t body_limit) : body_limit_(body_limit) { MemInit(&body_); }

RequestReader::~RequestReader() { MemFree(&body_); }

size_t RequestReader::Add(const void* bytes, size_t n) {
  if (n > Room()) n = Room();
  std::memcpy(input_ + fill_, bytes, n);
  fill_ += n;
  input_[fill_] = '\0';
  return n;
}

void RequestReader::Reset() {
  fill_ = 0;
  input_[0] = '\0';
  state_ = 0;
  body_wanted_ = 0;
  MemReset(&body_);
}

RequestReader::Result RequestReader::Fail(int status, const char* text) {
  status_ = status;
  std::snprintf(error_, sizeof error_, "%s", text);
  Reset();
  return kError;
}

bool RequestReader::ReleaseBody() {
  if (body_.capacity <= kKeptBodyBytes) return false;
  MemFree(&body_);
  return true;
}

RequestReader::Result RequestReader::Next() {
  if (state_ == 1) return TakeBody();
  size_t at = FindBlankLine(input_, fill_);
  if (at == fill_) {
    if (fill_ < kHeadBytes) return kNeedMore;
    // A request line that does not end within the buffer is a target too long to take.
    if (::memmem(input_, fill_, "\r\n", 2) == nullptr) return Fail(414, "URI Too Long");
    return Fail(400, "request head too long");
  }
  return ParseHead(at + 4);
}

RequestReader::Result RequestReader::ParseHead(size_t head_end) {
  std::snprintf(method_, sizeof method_, "%s", "UNKNOWN");
  target_[0] = '\0';
  headers_[0] = {nullptr, nullptr};
  has_body_ = false;
  head_only_ = false;
  version_ = 11;
  MemReset(&body_);

  // The head up to and with the first CR LF of the blank line.
  char* text = header_text_;
  size_t len = head_end - 2;
  std::memcpy(text, input_, len);
  text[len] = '\0';

  // "<method> /<target> HTTP/": blanks (line ends too) before each word are skipped.
  char* p = text;
  while (Blank(*p)) ++p;
  char* method = p;
  while (*p != '\0' && !Blank(*p)) ++p;
  size_t method_len = static_cast<size_t>(p - method);
  while (Blank(*p)) ++p;
  if (method_len == 0 || method_len > 255 || *p != '/') return Fail(400, "standart head absent");
  ++p;
  while (Blank(*p)) ++p;
  char* target = p;
  while (*p != '\0' && !Blank(*p)) ++p;
  size_t target_len = static_cast<size_t>(p - target);
  if (target_len == 0) return Fail(400, "standart head absent");
  std::memcpy(method_, method, method_len);
  method_[method_len] = '\0';
  for (char* m = method_; *m; ++m) {
    if (*m >= 'a' && *m <= 'z') *m = static_cast<char>(*m - 32);
  }
  const char* version_text = target;
  if (std::strncmp(target, "HTTP/", 5) == 0) {
    target_[0] = '\0';  // a request for "/"
  } else {
    if (target_len > kTargetChars) return Fail(414, "URI Too Long");
    std::memcpy(target_, target, target_len);
    target_[target_len] = '\0';
    version_text = p;
    while (*version_text == ' ' || *version_text == '\t') ++version_text;
  }

  // The header lines follow the line of "HTTP/".
  char* version = std::strstr(target, "HTTP/");
  char* line_end = version != nullptr ? std::strstr(version, "\r\n") : nullptr;
  if (line_end == nullptr) return Fail(400, "standart head absent");
  char* lines = line_end + 2;
  size_t count = 0;
  for (char* l = lines; *l != '\0';) {
    char* e = std::strstr(l, "\r\n");
    char* stop = e != nullptr ? e : l + std::strlen(l);
    if (stop != l) {
      if (std::memchr(l, ':', static_cast<size_t>(stop - l)) == nullptr) {
        return Fail(400, "SyntaxHttp() error");
      }
      if (++count > kHeaderLines) return Fail(400, "too many header lines");
    }
    l = e != nullptr ? e + 2 : stop;
  }
  if (count == 0 || SyntaxHttp(lines, headers_, kHeaderLines + 1) < 1) {
    return Fail(400, "SyntaxHttp() error");
  }
  version_ = VersionOf(version_text);
  if (version_ == 0) version_ = 10;  // "HTTP/" alone, as the request line pattern takes it
  if (version_ >= 11 && Header("HOST") == nullptr) return Fail(400, "Host header absent");
  if (Header("TRANSFER-ENCODING") != nullptr) return Fail(411, "Length Required");
  const char* length = nullptr;
  for (const keyval* h = headers_; h->key != nullptr; ++h) {
    if (std::strcmp(h->key, "CONTENT-LENGTH") != 0) continue;
    if (length != nullptr && std::strcmp(length, h->val) != 0) return Fail(400, "conflicting Content-Length");
    length = h->val;
  }

  // The bytes after the blank line begin the body or the next request.
  std::memmove(input_, input_ + head_end, fill_ - head_end);
  fill_ -= head_end;
  input_[fill_] = '\0';

  head_only_ = std::strcmp(method_, "HEAD") == 0;
  bool post = std::strcmp(method_, "POST") == 0;
  if (!post && !head_only_ && std::strcmp(method_, "GET") != 0) {
    return Fail(400, "can support GET and POST method only");
  }
  body_wanted_ = 0;
  if (length != nullptr) {
    if (!ParseLength(length, &body_wanted_)) return Fail(400, "bad Content-Length");
    if (!post && body_wanted_ > 0) return Fail(400, "unexpected request body");
    if (body_wanted_ > body_limit_) return Fail(413, "Payload Too Large");
  }
  if (!post) return kRequest;
  has_body_ = true;
  state_ = 1;
  return body_wanted_ > 0 ? kHead : TakeBody();
}

RequestReader::Result RequestReader::TakeBody() {
  uint64_t have = MemLen(&body_);
  uint64_t want = body_wanted_ - have;
  size_t take = fill_ < want ? fill_ : static_cast<size_t>(want);
  if (take > 0 && !MemAdd(&body_, input_, take)) return Fail(413, "Payload Too Large");
  std::memmove(input_, input_ + take, fill_ - take);
  fill_ -= take;
  input_[fill_] = '\0';
  if (MemLen(&body_) < body_wanted_) return kNeedMore;
  if (!MemAdd(&body_, "", 1)) return Fail(413, "Payload Too Large");
  state_ = 0;
  return kRequest;
}

}  // namespace webserver
