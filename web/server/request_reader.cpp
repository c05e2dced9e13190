// The request reader: request heads in a bounded buffer, POST bodies of Content-Length bytes.
#include "web/server/request_reader.h"

#include <cstdio>
#include <cstring>

namespace webserver {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

RequestReader::Result RequestReader::Next() {
  if (state_ == 1) return TakeBody();
  size_t at = FindBlankLine(input_, fill_);
  if (at == fill_) {
    if (fill_ >= kHeadBytes) return Fail(400, "request head too long");
    return kNeedMore;
  }
  return ParseHead(at + 4);
}

RequestReader::Result RequestReader::ParseHead(size_t head_end) {
  std::snprintf(method_, sizeof method_, "%s", "UNKNOWN");
  target_[0] = '\0';
  headers_[0] = {nullptr, nullptr};
  has_body_ = false;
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
  if (std::strncmp(target, "HTTP/", 5) == 0) {
    target_[0] = '\0';  // a request for "/"
  } else {
    size_t n = target_len < 255 ? target_len : 255;
    std::memcpy(target_, target, n);
    target_[n] = '\0';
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

  // The bytes after the blank line begin the body or the next request.
  std::memmove(input_, input_ + head_end, fill_ - head_end);
  fill_ -= head_end;
  input_[fill_] = '\0';

  if (std::strcmp(method_, "GET") == 0) return kRequest;
  if (std::strcmp(method_, "POST") != 0) return Fail(400, "can support GET and POST method only");
  has_body_ = true;
  body_wanted_ = 0;
  if (const char* length = Header("CONTENT-LENGTH")) {
    if (!ParseLength(length, &body_wanted_)) return Fail(400, "bad Content-Length");
    if (body_wanted_ > body_limit_) return Fail(413, "Payload Too Large");
  }
  state_ = 1;
  return TakeBody();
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
