// The MIME side of the SOAP exchange (multipart/related, SOAP with attachments): the boundary
// of a request, the split of its body into parts, and the parts of an answer written out. The
// split trusts nothing of the body: a part never reaches past the body's end, and a request of
// more parts than a call holds is refused.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "web/server/header.h"

namespace vsoap {

// A failure of a call with the text that the client gets (at most 255 bytes, cut at a character).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text);
};

// One MIME part: its header lines (names upper-cased for a request's parts) and its bytes.
struct soapblk {
  webserver::header head;
  std::string data;
};

// The parts a call holds, of the request and of the answer.
inline constexpr int kMaxParts = 5;
inline constexpr char kDefaultBoundary[] = "MIME_Qorbx_boundary1234567890";

// The position of the first "--" followed by `boundary` in [start, end), or NULL.
const char* FindBoundary(const char* start, const char* end, std::string_view boundary);

// The boundary named by a Content-Type value ("boundary=" with a quoted or a plain value), or
// the default one. A quoted value without its closing quote leaves the default.
std::string BoundaryOf(const char* content_type);

// Splits a multipart body into at most kMaxParts parts: the number of parts. A part head
// without its end, or a Content-Length that reaches past the body, throws "Не найден конец
// заголовка блока"; a sixth part throws too.
int SplitParts(const char* body, size_t size, std::string_view boundary, soapblk* parts);

// The answer's body, piece by piece to `out`: each part with its header lines (Content-Length set
// to its size) between the boundary lines, then the closing boundary (no line end after it).
void WriteParts(soapblk* parts, int count, std::string_view boundary,
                const std::function<void(std::string_view)>& out);
// The same as one text.
std::string JoinParts(soapblk* parts, int count, std::string_view boundary);

}  // namespace vsoap
