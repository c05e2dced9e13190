// The in-memory gzip reader and the rotating check value of symbol data.
#include "common/codec/gzip2at.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;

namespace {

// Checks the decoder's output and flags on plain, joined, damaged, truncated and oversized input,
// and traces the rotating check value on a few bytes. Most inputs are members made in memory by
// zlib and then altered at known offsets: a ten-byte header, the deflate data, and an eight-byte
// trailer with the CRC first. The last test takes its members from the system's gzip program
// instead.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// One gzip member of `text` made by zlib (its gzip wrapper writes a plain header).
std::string Gzip(const std::string& text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflate is called once with Z_FINISH, so the buffer must have room for the whole member.
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Not for a NULL source, whose psz is NULL. The result is copied out before the decoder frees its
// buffer.
std::string Decoded(const std::string& data, size_t limit = kGzipDefaultLimit) {
  CGZIP2AT<> z(data.data(), data.size(), limit);
  return std::string(z.psz, static_cast<size_t>(z.Length));
}

TEST(Crc32, RotatesTheBytesIntoTheValue) {
  const unsigned char four[] = {1, 2, 3, 4};
  const unsigned char eight[] = {1, 2, 3, 4, 1, 2, 3, 4};
  // Each byte enters at the top and moves down: 0x01000000, 0x02010000, 0x03020100, 0x04030201.
  EXPECT_EQ(Crc32(four, four + 4, 0), 0x04030201u);
  // The second four bytes meet their equals in the low byte, so each XOR gives 0 and the value
  // empties.
  EXPECT_EQ(Crc32(eight, eight + 8, 0), 0u);
  EXPECT_EQ(Crc32(four, four, 0x12345678), 0x12345678u);  // no bytes: the start value
  // 0xFFFFFFFF >> 8 is 0x00FFFFFF, and 1 XOR 0xFF is 0xFE, which becomes the top byte.
  EXPECT_EQ(Crc32(four, four + 1, 0xFFFFFFFF), 0xFEFFFFFFu);
}

TEST(Gzip2At, DataThatIsNotGzipIsCopied) {
  // The cases are ordinary text, half of the magic, a wrong second byte and no data.
  for (std::string data :
       {std::string("plain text"), Bytes({0x1F}), Bytes({0x1F, 0x8C, 1}), std::string()}) {
    CGZIP2AT<> z(data.data(), data.size());
    EXPECT_TRUE(z.transparent());
    EXPECT_FALSE(z.error());
    EXPECT_EQ(std::string(z.psz, static_cast<size_t>(z.Length)), data);
    EXPECT_EQ(z.psz[z.Length], '\0');
  }
}

TEST(Gzip2At, NullSourceGivesNothing) {
  // The size is not used: a NULL source returns before any byte is read.
  CGZIP2AT<> z(nullptr, 100);
  EXPECT_EQ(z.psz, nullptr);
  EXPECT_EQ(z.Length, 0);
}

TEST(Gzip2At, ConcatenatedMembersDecodeIntoOneOutput) {
  std::string big(100000, '\0');
  // The fixed seed gives the same letters on every run.
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>('a' + rng() % 26);  // outgrows the inline array
  EXPECT_EQ(Decoded(Gzip("first ") + Gzip(big) + Gzip(" last")), "first " + big + " last");
}

TEST(Gzip2At, AMemberWithAWrongCheckValueEndsTheOutputAfterItsData) {
  std::string bad = Gzip("second");
  bad[bad.size() - 8] ^= 0x55;  // the member's CRC-32
  // The two temporaries have equal content, and decoding finishes in the constructor, so the
  // object does not need them afterwards.
  CGZIP2AT<> z((Gzip("first ") + bad + Gzip("third")).data(),
               (Gzip("first ") + bad + Gzip("third")).size());
  EXPECT_EQ(std::string(z.psz, static_cast<size_t>(z.Length)), "first second");
  EXPECT_TRUE(z.error());
}

TEST(Gzip2At, HeaderFieldsAreSkipped) {
  std::string member = Gzip("payload");
  // The header from zlib has no optional fields, so the deflate data starts at offset 10. The
  // trailer stays attached to the body.
  std::string body = member.substr(10);
  // FEXTRA (3 bytes), FNAME, FCOMMENT and FHCRC (not verified).
  std::string header = Bytes({0x1F, 0x8B, 8, 0x04 | 0x08 | 0x10 | 0x02, 0, 0, 0, 0, 0, 3}) +
                       Bytes({3, 0, 'x', 'y', 'z'}) + "name.txt" + Bytes({0}) + "comment" +
                       Bytes({0}) + Bytes({0xAB, 0xCD});
  EXPECT_EQ(Decoded(header + body), "payload");
}

TEST(Gzip2At, BadHeadersAndTruncatedInput) {
  std::string member = Gzip("payload data");
  struct Case {
    const char* what;
    std::string data;
    std::string out;
    bool error;
    bool prefix = false;  // the output may stop anywhere inside `out`
  };
  std::string reserved = member;
  // Offset 3 holds the flags, and offset 2 below holds the method, where 8 is deflate.
  reserved[3] = static_cast<char>(0x20);
  std::string method = member;
  method[2] = 7;
  // Cutting 12 bytes removes the trailer and four bytes of deflate data; cutting 8 removes the
  // trailer alone. Neither these nor trailing garbage sets the error flag.
  const Case cases[] = {
      {"reserved flag bit", reserved, "", true},
      {"method other than deflate", method, "", true},
      {"header cut short", member.substr(0, 6), "", true},
      {"name without its end", Bytes({0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3}) + "abc", "", true},
      {"input ends inside the data", member.substr(0, member.size() - 12), "payload data", false,
       true},
      {"trailer missing", member.substr(0, member.size() - 8), "payload data", false},
      {"garbage after a member", member + "garbage", "payload data", false},
  };
  for (const Case& c : cases) {
    CGZIP2AT<> z(c.data.data(), c.data.size());
    std::string out(z.psz, static_cast<size_t>(z.Length));
    // A prefix case is compared over the length that came out, so even an empty output passes.
    EXPECT_EQ(out, c.prefix ? c.out.substr(0, out.size()) : c.out) << c.what;
    EXPECT_EQ(z.error(), c.error) << c.what;
  }
}

TEST(Gzip2At, DecodingStopsAtTheLimit) {
  std::string zeros(10 * 1024 * 1024, '\0');
  std::string bomb = Gzip(zeros);
  // The compressed input is itself below the limit used next, so it is the output that reaches it.
  ASSERT_LT(bomb.size(), 20000u);
  CGZIP2AT<> z(bomb.data(), bomb.size(), 65536);
  // The limit is 16 steps of 4096 bytes: those fit exactly, and the next step finds no room.
  EXPECT_EQ(z.Length, 65536);
  EXPECT_TRUE(z.over_limit());
  EXPECT_TRUE(z.error());
  CGZIP2AT<> plain(zeros.data(), zeros.size(), 1000);  // a copy is held to the limit too
  EXPECT_EQ(plain.Length, 1000);
  EXPECT_TRUE(plain.over_limit());
}

// The gzip program as the peer: members it writes (with the file name) decode, also joined.
TEST(Gzip2At, ReadsWhatTheGzipProgramWrites) {
  std::string dir = MakeTempFolder("gzip");
  WriteFile(dir + "/a.txt", "Первый файл\n");
  WriteFile(dir + "/b.txt", std::string(5000, 'b'));
  RunResult a = RunProgram({"/bin/gzip", "-c", "-N", dir + "/a.txt"});
  RunResult b = RunProgram({"/bin/gzip", "-c", "-9", dir + "/b.txt"});
  // The folder is removed before the assertions, which would leave the test on failure.
  RemoveTree(dir);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // Without this flag the member would not exercise the skipping of a name.
  ASSERT_EQ(static_cast<unsigned char>(a.out[3]) & 0x08, 0x08);  // carries the name
  EXPECT_EQ(Decoded(a.out + b.out), "Первый файл\n" + std::string(5000, 'b'));
}

}  // namespace
