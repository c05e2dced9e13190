// The request reader on its own: requests and their refusals, pieces and pipelining, the bounds.
#include "web/server/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webserver::RequestReader;

// Feeds the whole text (in pieces of `step` bytes) and returns the first result that is not
// kNeedMore (or kNeedMore).
RequestReader::Result Feed(RequestReader& r, const std::string& text, size_t step = 1u << 20) {
  RequestReader::Result result = RequestReader::kNeedMore;
  for (size_t at = 0; at < text.size();) {
    size_t n = r.Add(text.data() + at, std::min(step, text.size() - at));
    at += n;
    result = r.Next();
    if (result != RequestReader::kNeedMore) return result;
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
      {"HEAD", "HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n", 400, "can support GET and POST method only"},
      {"absolute form", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, "standart head absent"},
      {"no version", "GET /a\r\nHost: x\r\n\r\n", 400, "standart head absent"},
      {"empty line", "\r\n\r\n", 400, "standart head absent"},
      {"bad length", "POST /a HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400, "bad Content-Length"},
      {"negative length", "POST /a HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400, "bad Content-Length"},
      {"huge length", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400,
       "bad Content-Length"},
      {"body over the limit", "POST /a HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413,
       "Payload Too Large"},
  };
  for (const auto& c : kCases) {
    RequestReader r(1000);
    EXPECT_EQ(Feed(r, c.text), RequestReader::kError) << c.name;
    EXPECT_EQ(r.status(), c.status) << c.name;
    EXPECT_STREQ(r.error(), c.error) << c.name;
    EXPECT_EQ(r.fill(), 0u) << c.name;
  }
}

TEST(RequestReader, BoundsTheHeadAndItsLines) {
  RequestReader r;
  std::string endless = "GET /a HTTP/1.1\r\nX: " + std::string(9000, 'a');
  EXPECT_EQ(Feed(r, endless, 1000), RequestReader::kError);
  EXPECT_STREQ(r.error(), "request head too long");

  std::string many = "GET /a HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) many += "X" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Feed(r, many + "\r\n"), RequestReader::kError);
  EXPECT_STREQ(r.error(), "too many header lines");

  std::string enough = "GET /a HTTP/1.1\r\n";
  for (int i = 0; i < 99; ++i) enough += "X" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Feed(r, enough + "\r\n"), RequestReader::kRequest);
  EXPECT_STREQ(r.Header("x98"), "v");
}

TEST(RequestReader, ReadsTargetsAsTheServerDispatchesThem) {
  const struct {
    std::string line;
    const char* method;
    const char* target;
  } kCases[] = {
      {"GET / HTTP/1.1", "GET", ""},
      {"get /sql?Query=x HTTP/1.1", "GET", "sql?Query=x"},
      {"GET /" + std::string(300, 'a') + " HTTP/1.1", "GET", nullptr},  // cut after 255
      {"\r\nGET /MAIN HTTP/1.0", "GET", "MAIN"},
  };
  for (const auto& c : kCases) {
    RequestReader r;
    ASSERT_EQ(Feed(r, c.line + "\r\nHost: x\r\n\r\n"), RequestReader::kRequest) << c.line;
    EXPECT_STREQ(r.method(), c.method);
    if (c.target != nullptr) {
      EXPECT_STREQ(r.target(), c.target);
    } else {
      EXPECT_EQ(std::string(r.target()), std::string(255, 'a'));
    }
  }
}

TEST(RequestReader, CollectsABodyInPiecesAndKeepsWhatFollows) {
  RequestReader r;
  std::string post = "POST /guestbook HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
  std::string next = "GET /b HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n";
  std::string all = post + next;
  std::vector<std::string> seen;
  for (size_t at = 0; at < all.size(); at += 7) {
    r.Add(all.data() + at, std::min<size_t>(7, all.size() - at));
    while (r.Next() == RequestReader::kRequest) {
      seen.push_back(r.target());
      if (seen.size() == 1) {
        ASSERT_EQ(MemLen(r.body()), 11u);  // with its NUL
        EXPECT_EQ(std::string(MemPtr(r.body()), 11), std::string("0123456789\0", 11));
      } else {
        EXPECT_EQ(MemLen(r.body()), 0u);
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"guestbook", "b"}));

  // A POST without Content-Length is complete after its head.
  EXPECT_EQ(Feed(r, "POST /c HTTP/1.1\r\nHost: x\r\n\r\n"), RequestReader::kRequest);
  EXPECT_EQ(MemLen(r.body()), 1u);
}

TEST(RequestReader, AnswersAPipelinedPairOneAfterTheOther) {
  RequestReader r;
  std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: y\r\n\r\n";
  r.Add(two.data(), two.size());
  ASSERT_EQ(r.Next(), RequestReader::kRequest);
  EXPECT_STREQ(r.target(), "a");
  EXPECT_STREQ(r.Header("HOST"), "x");
  ASSERT_EQ(r.Next(), RequestReader::kRequest);
  EXPECT_STREQ(r.target(), "b");
  EXPECT_STREQ(r.Header("host"), "y");
  EXPECT_EQ(r.Next(), RequestReader::kNeedMore);
}

}  // namespace
