// The request reader on its own: requests and their refusals, pieces and pipelining, the bounds.
#include "web/server/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vcommon;

namespace {

using webserver::RequestReader;

// Feeds the whole text (in pieces of `step` bytes) and returns the first result that is not
// kNeedMore (or kNeedMore).
RequestReader::Result Feed(RequestReader& r, const std::string& text, size_t step = 1u << 20) {
  RequestReader::Result result = RequestReader::kNeedMore;
  // The loop moves on by what Add took, not by what was offered. Next runs after each Add, so a
  // partly taken piece is offered again from its first untaken byte.
  for (size_t at = 0; at < text.size();) {
    size_t n = r.Add(text.data() + at, std::min(step, text.size() - at));
    at += n;
    result = r.Next();
    // Any text after this point stays unfed. For a POST with a Content-Length the first such
    // result would be kHead, not kRequest.
    if (result != RequestReader::kNeedMore) return result;
    // Nothing was taken and nothing came out, so another round would offer the same bytes again
    // and the loop would not end.
    if (n == 0) break;
  }
  return result;
}

TEST(RequestReader, RefusesWhatItCannotRead) {
  const struct {
    const char* name;
    std::string text;
    int status;
    const char* error;
  } kCases[] = {
      {"request line only", "GET / HTTP/1.1\r\n\r\n", 400, "SyntaxHttp() error"},
      {"line without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400, "SyntaxHttp() error"},
      {"PUT", "PUT / HTTP/1.1\r\nHost: x\r\n\r\n", 400, "can support GET and POST method only"},
      {"DELETE", "DELETE /a HTTP/1.1\r\nHost: x\r\n\r\n", 400, "can support GET and POST method only"},
      {"absolute form", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, "standart head absent"},
      {"no version", "GET /a\r\nHost: x\r\n\r\n", 400, "standart head absent"},
      {"empty line", "\r\n\r\n", 400, "standart head absent"},
      {"bad length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n", 400, "bad Content-Length"},
      {"negative length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400, "bad Content-Length"},
      {"huge length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", 400,
       "bad Content-Length"},
      {"body over the limit", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n", 413,
       "Payload Too Large"},
      {"two lengths", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", 400,
       "conflicting Content-Length"},
      {"chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 411,
       "Length Required"},
      {"chunked and a length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       411, "Length Required"},
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\nAccept: */*\r\n\r\n", 400, "Host header absent"},
      {"a body on GET", "GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 400,
       "unexpected request body"},
      {"target too long", "GET /" + std::string(4096, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, "URI Too Long"},
      {"request line too long", "GET /" + std::string(9000, 'a'), 414, "URI Too Long"},
  };
  for (const auto& c : kCases) {
    // The argument is the body limit that the 1001-byte case exceeds by one. Each case gets a
    // fresh reader, so a refusal cannot colour the next one.
    RequestReader r(1000);
    EXPECT_EQ(Feed(r, c.text), RequestReader::kError) << c.name;
    EXPECT_EQ(r.status(), c.status) << c.name;
    EXPECT_STREQ(r.error(), c.error) << c.name;
    // A refusal also drops what was buffered, such as the "abc" after the two conflicting lengths,
    // so it is not read as the start of another request.
    EXPECT_EQ(r.fill(), 0u) << c.name;
  }
}

TEST(RequestReader, BoundsTheHeadAndItsLines) {
  // One reader serves all three texts, so the last one also shows that a reader takes a good
  // request after two refusals.
  RequestReader r;
  // This head has no closing blank line: the refusal has to come from its size while it is still
  // arriving in pieces of 1000 bytes.
  std::string endless = "GET /a HTTP/1.1\r\nHost: x\r\nX: " + std::string(9000, 'a');
  EXPECT_EQ(Feed(r, endless, 1000), RequestReader::kError);
  EXPECT_STREQ(r.error(), "request head too long");

  std::string many = "GET /a HTTP/1.1\r\nHost: x\r\n";
  // With Host this makes 101 header lines, which is refused; the 98 below make 99, which pass.
  for (int i = 0; i < 100; ++i) many += "X" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Feed(r, many + "\r\n"), RequestReader::kError);
  EXPECT_STREQ(r.error(), "too many header lines");

  std::string enough = "GET /a HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 98; ++i) enough += "X" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Feed(r, enough + "\r\n"), RequestReader::kRequest);
  EXPECT_STREQ(r.Header("x97"), "v");
}

TEST(RequestReader, ReadsTargetsAsTheServerDispatchesThem) {
  const struct {
    std::string line;
    const char* method;
    std::string target;
    int version;
    bool head_only;
  } kCases[] = {
      {"GET / HTTP/1.1", "GET", "", 11, false},
      {"get /sql?Query=x HTTP/1.1", "GET", "sql?Query=x", 11, false},
      {"GET /" + std::string(4095, 'a') + " HTTP/1.1", "GET", std::string(4095, 'a'), 11, false},
      {"\r\nGET /MAIN HTTP/1.0", "GET", "MAIN", 10, false},
      {"HEAD /a.htm HTTP/1.1", "HEAD", "a.htm", 11, true},
      {"GET / HTTP/1.0", "GET", "", 10, false},
  };
  // The target loses its leading slash but keeps its case and query, while the method is
  // upper-cased. 4095 letters plus the slash make 4096 characters and pass; one letter more is the
  // 414 case above. A single empty line before the request line is skipped.
  for (const auto& c : kCases) {
    RequestReader r;
    ASSERT_EQ(Feed(r, c.line + "\r\nHost: x\r\n\r\n"), RequestReader::kRequest) << c.line;
    EXPECT_STREQ(r.method(), c.method);
    EXPECT_EQ(std::string(r.target()), c.target);
    EXPECT_EQ(r.version(), c.version) << c.line;
    EXPECT_EQ(r.head_only(), c.head_only) << c.line;
  }
  // HTTP/1.0 needs no Host.
  RequestReader r;
  EXPECT_EQ(Feed(r, "GET /a HTTP/1.0\r\nAccept: */*\r\n\r\n"), RequestReader::kRequest);
}

TEST(RequestReader, HandsAPostHeadOverBeforeItsBody) {
  RequestReader r;
  // Content-Length appears twice with the same value, which is accepted; differing values are
  // refused as conflicting.
  std::string head = "POST /xmlquery HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n";
  r.Add(head.data(), head.size());
  ASSERT_EQ(r.Next(), RequestReader::kHead);
  EXPECT_STREQ(r.target(), "xmlquery");
  // kHead is reported once. Asking again without new bytes gives kNeedMore, not the head a second
  // time.
  EXPECT_EQ(r.Next(), RequestReader::kNeedMore) << "the body has not come";
  r.Add("hel", 3);
  EXPECT_EQ(r.Next(), RequestReader::kNeedMore);
  // Two of these bytes complete the five-byte body, and the other three already belong to the next
  // request.
  r.Add("loGET", 5);
  ASSERT_EQ(r.Next(), RequestReader::kRequest);
  // The body's length counts a closing NUL, so five bytes sent give a length of 6.
  EXPECT_EQ(std::string(MemPtr(r.body()), MemLen(r.body())), std::string("hello\0", 6));
  EXPECT_EQ(r.fill(), 3u) << "what follows stays for the next request";

  // A large body buffer is freed after its request, a small one kept.
  RequestReader big;
  std::string large = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n";
  big.Add(large.data(), large.size());
  ASSERT_EQ(big.Next(), RequestReader::kHead);
  std::string chunk(4000, 'b');
  RequestReader::Result res = RequestReader::kNeedMore;
  // Fifty pieces of 4000 bytes make exactly 200000. What Add returns is not checked here, so the
  // loop relies on Next making room after each piece; a short take would leave the body
  // incomplete.
  for (int i = 0; i < 50; ++i) {
    big.Add(chunk.data(), chunk.size());
    res = big.Next();
  }
  ASSERT_EQ(res, RequestReader::kRequest);
  EXPECT_EQ(MemLen(big.body()), 200001u);
  EXPECT_TRUE(big.ReleaseBody());
  EXPECT_EQ(big.body()->capacity, 0u);
  // The five-byte body of the first reader is below the size worth freeing, so its buffer stays
  // and the call returns false.
  EXPECT_FALSE(r.ReleaseBody());
}

TEST(RequestReader, CollectsABodyInPiecesAndKeepsWhatFollows) {
  RequestReader r;
  std::string post = "POST /guestbook HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789";
  std::string next = "GET /b HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n";
  std::string all = post + next;
  std::vector<std::string> seen;
  // The POST is 67 bytes long, a head of 57 and a body of 10. Pieces of 7 therefore straddle both
  // borders: the one at 56 holds the last head byte and six body bytes, the one at 63 holds four
  // body bytes and "GET".
  for (size_t at = 0; at < all.size(); at += 7) {
    r.Add(all.data() + at, std::min<size_t>(7, all.size() - at));
    // One piece can yield several results, so Next is called until it wants more. The checks sit
    // inside the loop because target and body describe the latest request and change with the next
    // one.
    for (RequestReader::Result got = r.Next(); got != RequestReader::kNeedMore; got = r.Next()) {
      if (got == RequestReader::kHead) continue;
      ASSERT_EQ(got, RequestReader::kRequest);
      seen.push_back(r.target());
      if (seen.size() == 1) {
        ASSERT_EQ(MemLen(r.body()), 11u);  // with its NUL
        EXPECT_EQ(std::string(MemPtr(r.body()), 11), std::string("0123456789\0", 11));
      } else {
        // The GET must not show the body of the POST before it.
        EXPECT_EQ(MemLen(r.body()), 0u);
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"guestbook", "b"}));

  // A POST without Content-Length is complete after its head.
  EXPECT_EQ(Feed(r, "POST /c HTTP/1.1\r\nHost: x\r\n\r\n"), RequestReader::kRequest);
  // An empty POST body is still its NUL, length 1, whereas a GET has length 0.
  EXPECT_EQ(MemLen(r.body()), 1u);
}

TEST(RequestReader, AnswersAPipelinedPairOneAfterTheOther) {
  RequestReader r;
  std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: y\r\n\r\n";
  r.Add(two.data(), two.size());
  ASSERT_EQ(r.Next(), RequestReader::kRequest);
  EXPECT_STREQ(r.target(), "a");
  EXPECT_STREQ(r.Header("HOST"), "x");
  // No Add comes between the two calls: the second request has to come from bytes already
  // buffered, and Header must then answer from the new head, "y" instead of "x".
  ASSERT_EQ(r.Next(), RequestReader::kRequest);
  EXPECT_STREQ(r.target(), "b");
  EXPECT_STREQ(r.Header("host"), "y");
  EXPECT_EQ(r.Next(), RequestReader::kNeedMore);
}

}  // namespace
