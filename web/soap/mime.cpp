// The boundary, the split of a request's parts, the answer's parts written out.
#include "web/soap/mime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/keyval.h"

using namespace vcommon;

namespace vsoap {
namespace {

constexpr char kNoHeadEnd[] = "Не найден конец заголовка блока";
constexpr size_t kMaxText = 255;
// The most header lines taken from one part; the array in SplitParts has one more entry for the
// null key that ends its loop.
constexpr size_t kHeadLines = 19;

// The text cut to kMaxText bytes, never inside a UTF-8 character.
std::string Cut(const std::string& text) {
  if (text.size() <= kMaxText) return text;
  // text[n] is the first byte dropped. While it is a UTF-8 continuation byte the cut would split a
  // character, so n steps back: 128 two-byte letters (256 bytes) are cut at 254, not 255.
  size_t n = kMaxText;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

Failure::Failure(const std::string& text) : std::runtime_error(Cut(text)) {}

const char* FindBoundary(const char* start, const char* end, std::string_view boundary) {
  if (start == nullptr || end == nullptr || end < start) return nullptr;
  std::string needle = "--";
  needle.append(boundary);
  std::string_view hay(start, static_cast<size_t>(end - start));
  size_t at = hay.find(needle);
  return at == std::string_view::npos ? nullptr : start + at;
}

std::string BoundaryOf(const char* content_type) {
  std::string boundary = kDefaultBoundary;
  if (content_type == nullptr) return boundary;
  const char* p = std::strstr(content_type, "boundary=");
  if (p == nullptr) return boundary;
  p += 9;
  if (*p == '"') {
    const char* close = std::strchr(p + 1, '"');
    if (close != nullptr) boundary.assign(p + 1, close);
  } else {
    boundary = p;
  }
  return boundary;
}

// Each round finds a delimiter at or after p, reads the head, takes the data and moves p past it.
// `parts` needs room for kMaxParts entries, and an entry counts only once its data is stored.
int SplitParts(const char* body, size_t size, std::string_view boundary, soapblk* parts) {
  if (body == nullptr) return 0;
  const char* end = body + size;
  const char* p = body;
  int count = 0;
  for (;;) {
    const char* q = FindBoundary(p, end, boundary);
    if (q == nullptr) break;
    const char* head = q + 2 + boundary.size();
    if (end - head < 2 || head[0] != '\r' || head[1] != '\n') break;  // the closing delimiter
    head += 2;
    std::string_view rest(head, static_cast<size_t>(end - head));
    size_t head_end = rest.find("\r\n\r\n");
    if (head_end == std::string_view::npos) throw Failure(kNoHeadEnd);
    if (count == kMaxParts) {
      throw Failure("Запрос содержит больше " + std::to_string(kMaxParts) + " блоков");
    }
    soapblk& part = parts[count];
    part.head.Clear();
    part.data.clear();
    // The +2 keeps the CRLF of the last header line. The copy also ends in a zero byte, which the
    // body view does not promise.
    std::string lines(head, head_end + 2);
    keyval items[kHeadLines + 1];
    SyntaxHttp(lines.data(), items, kHeadLines + 1);
    for (const keyval* item = items; item->key != nullptr; ++item) part.head.Add(item->key, item->val);
    const char* data = head + head_end + 4;
    size_t length = 0;
    if (const char* declared = part.head.Get("CONTENT-LENGTH")) {
      char* tail = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(declared, &tail, 10);
      // strtoull accepts a minus sign and wraps the value round, hence the test for '-'. Empty
      // values and trailing characters such as "12x" are refused too.
      if (tail == declared || *tail != '\0' || errno == ERANGE || declared[0] == '-' ||
          n > static_cast<unsigned long long>(end - data)) {
        throw Failure(kNoHeadEnd);
      }
      length = static_cast<size_t>(n);
    } else {
      // Without a Content-Length the data runs up to the next delimiter, including the line break
      // before it. If no delimiter follows, the part is not counted.
      const char* next = FindBoundary(data, end, boundary);
      if (next == nullptr) break;
      length = static_cast<size_t>(next - data);
    }
    part.data.assign(data, length);
    ++count;
    // The search resumes behind the data, so boundary text inside a part of declared length is not
    // taken for a delimiter.
    p = data + length;
  }
  return count;
}

void WriteParts(soapblk* parts, int count, std::string_view boundary,
                const std::function<void(std::string_view)>& out) {
  std::string delimiter = "--" + std::string(boundary);
  for (int i = 0; i < count; ++i) {
    soapblk& part = parts[i];
    // This changes the caller's part, which is why `parts` is not const.
    part.head.AddI("Content-Length", static_cast<long>(part.data.size()));
    std::string head = delimiter + "\r\n";
    for (int k = 0; k < part.head.count(); ++k) {
      const webserver::header::Entry& e = part.head.at(k);
      head.append(e.name).append(": ").append(e.value).append("\r\n");
    }
    head += "\r\n";
    out(head);
    out(part.data);
    // These line ends lie outside the Content-Length just written.
    out("\r\n\r\n");
  }
  // With count 0 this closing line is the whole output.
  out(delimiter + "--");
}

std::string JoinParts(soapblk* parts, int count, std::string_view boundary) {
  std::string text;
  WriteParts(parts, count, boundary, [&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace vsoap
