// MD5 and HMAC-MD5: the published vectors, streaming in pieces, and the openssl program on random
// inputs.
#include "common/codec/md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

// Checks the one-shot md5 and hmac_md5 calls and the MD5Init, MD5Update, MD5Final sequence against
// fixed digests, against each other and against the openssl program. Digests are compared as
// lowercase hex text: the helpers expect a return of 1 and turn the 16 raw bytes into 32
// characters. The random tests draw from generators with fixed seeds, so a failing round can be
// repeated. The openssl test passes its message through a file in a temporary folder, which it
// removes at the end.
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::string Md5Hex(const std::string& text) {
  unsigned char d[16];
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
  // cannot stand in a function that returns a string.
  EXPECT_EQ(md5(text.data(), static_cast<int32_t>(text.size()), d), 1);
  return Hex(d, 16);
}

std::string HmacHex(const std::string& text, const std::string& key) {
  unsigned char d[16];
  EXPECT_EQ(hmac_md5(text.data(), static_cast<int32_t>(text.size()), key.data(),
                     static_cast<int32_t>(key.size()), d), 1);
  return Hex(d, 16);
}

TEST(Md5, Rfc1321Vectors) {
  // MD5 padding needs at least 9 bytes after the message. The 62-character text therefore spills
  // into a second 64-byte block, and the 80-character one has data in both.
  const char* cases[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c[0]), c[1]) << '"' << c[0] << '"';
}

TEST(HmacMd5, Rfc2202Vectors) {
  // The 80-byte keys exceed the 64-byte block, so HMAC must first reduce them to their 16-byte
  // digest; the shorter keys are used directly.
  struct Case { std::string key, text, digest; } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                   "\x14\x15\x16\x17\x18\x19"),
       std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) EXPECT_EQ(HmacHex(c.text, c.key), c.digest) << c.text;
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  std::mt19937 rng(9);
  std::vector<unsigned char> data(5000);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  unsigned char whole[16];
  md5(data.data(), static_cast<int32_t>(data.size()), whole);
  for (int round = 0; round < 50; ++round) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    size_t at = 0;
    while (at < data.size()) {
      // Lengths from 0 to 130 give empty updates, partial blocks and runs across two block
      // boundaries. A zero draw leaves `at` where it is and the loop draws again.
      const size_t n = std::min(data.size() - at, std::uniform_int_distribution<size_t>(0, 130)(rng));
      MD5Update(&ctx, data.data() + at, static_cast<uint32_t>(n));
      at += n;
    }
    unsigned char d[16];
    MD5Final(d, &ctx);
    ASSERT_EQ(std::memcmp(d, whole, 16), 0) << round;
    const MD5_CTX zero{};
    ASSERT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0) << "context not zeroed";
  }
}

TEST(Md5, NegativeLengthsAreRefused) {
  unsigned char d[16];
  // The filler makes the next check meaningful: a refused md5 must overwrite the output with
  // zeros, not just leave it alone.
  std::memset(d, 0x55, sizeof d);
  EXPECT_EQ(md5("abc", -1, d), 0);
  EXPECT_EQ(Hex(d, 16), std::string(32, '0'));
  EXPECT_EQ(hmac_md5("abc", 3, "key", -3, d), 0);
  EXPECT_EQ(hmac_md5(nullptr, 3, "key", 3, d), 0);
  // A null pointer is accepted when the length is 0 and gives the empty message's digest.
  EXPECT_EQ(md5(nullptr, 0, d), 1);
  EXPECT_EQ(Hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

std::string OpensslPath() {
  for (const char* p : {"/usr/bin/openssl", "/usr/local/bin/openssl", "/bin/openssl"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

// The digest of openssl's "-r" output line "<hex> *<file>".
std::string OpensslDigest(const std::vector<std::string>& argv) {
  auto r = testing_support::RunProgram(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  // Without a space in the output, find gives npos and the whole output is returned, so the failed
  // comparison shows it.
  return r.out.substr(0, r.out.find(' '));
}

TEST(Md5, AgreesWithOpensslOnRandomInputs) {
  const std::string openssl = OpensslPath();
  ASSERT_FALSE(openssl.empty()) << "the openssl program is needed (scripts/install-deps.sh)";
  const std::string dir = testing_support::MakeTempFolder("md5");
  const std::string file = dir + "/input";
  std::mt19937 rng(2024);
  for (int i = 0; i < 40; ++i) {
    std::string text(std::uniform_int_distribution<size_t>(0, 300)(rng), '\0');
    for (char& c : text) c = static_cast<char>(rng());
    std::string key(std::uniform_int_distribution<size_t>(1, 150)(rng), '\0');
    for (char& c : key) c = static_cast<char>(rng());
    testing_support::WriteFile(file, text);
    EXPECT_EQ(Md5Hex(text), OpensslDigest({openssl, "dgst", "-md5", "-r", file})) << i;
    // The key travels as hex because a program argument cannot carry the NUL bytes that random
    // keys may contain.
    EXPECT_EQ(HmacHex(text, key),
              OpensslDigest({openssl, "dgst", "-md5", "-r", "-mac", "HMAC", "-macopt",
                             "hexkey:" + Hex(reinterpret_cast<const unsigned char*>(key.data()), key.size()), file}))
        << i << " key of " << key.size() << " bytes";
  }
  testing_support::RemoveTree(dir);
}

}  // namespace
