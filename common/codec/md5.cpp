// MD5 and HMAC-MD5. The block function is RFC 1321's four rounds of sixteen steps, written out.
#include "common/codec/md5.h"

#include <cstring>

#include "platform/os/byte_order.h"

namespace vcommon {

namespace {

using vos::Get32;
using vos::Put32;

// Computes MD5 over data fed in pieces of any size, and builds the keyed HMAC from two such
// digests. A context goes through init, updates and final in that order: updates hash every full
// 64-byte block at once and hold the remainder in the buffer, and final pads through the same
// update path. All state is in the caller's context or on the stack, and the one-shot functions
// check their arguments before they touch a context.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Picks the bit of y where x has a 1 and the bit of z elsewhere, without needing a NOT.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z has a 1, otherwise y.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The arguments are expanded more than once, so pass plain variables without side effects. Shift
// counts here run from 4 to 23; Rotl would be undefined for 0, where it shifts right by 32.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  a = b + Rotl(a + f(b, c, d) + (x) + static_cast<uint32_t>(ac), s)

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  // MD5 defines the block as sixteen little-endian words, whatever the byte order of the machine.
  for (int i = 0; i < 16; ++i) x[i] = Get32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // The first round takes the words in order. Each step overwrites one variable, and the next step
  // names the four in rotated order instead of moving their values.
  MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

  // Step i of this round, from 0, uses word (5i + 1) mod 16: 1, 6, 11, then 16 mod 16 = 0.
  MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Here the word is (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
  MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

  // The last round uses word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
  MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

  // The result is added to the old state, modulo 2^32, which chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// NULL with length 0 is valid input. A negative length must be stopped here, since the callers
// cast it to unsigned.
bool BadInput(const void* bytes, int32_t length) {
  return length < 0 || (bytes == nullptr && length > 0);
}

}  // namespace

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const void* bytes, uint32_t count) {
  const unsigned char* input = static_cast<const unsigned char*>(bytes);
  // Bytes waiting in the buffer: after 70 bytes the bit count is 560, 560 >> 3 is 70, and the low
  // six bits give 6.
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  const uint32_t bits = count << 3;
  // A sum smaller than its addend has wrapped, so one is carried. The next line adds the three top
  // bits that the shift by 3 pushed out.
  if ((context->count[0] += bits) < bits) context->count[1]++;
  context->count[1] += count >> 29;

  const uint32_t part = 64 - index;
  uint32_t i = 0;
  // With 10 bytes waiting and 200 new ones, 54 complete the buffer, blocks at 54 and 118 are
  // hashed in place, and the last 18 are kept.
  if (count >= part) {
    std::memcpy(&context->buffer[index], input, part);
    Transform(context->state, context->buffer);
    for (i = part; i + 63 < count; i += 64) Transform(context->state, &input[i]);
    index = 0;
  }
  // The test also keeps a NULL input with a zero count away from memcpy.
  if (count > i) std::memcpy(&context->buffer[index], &input[i], count - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  static const unsigned char kPadding[64] = {0x80};
  unsigned char bits[8];
  // The length is saved before padding, because the padding update raises the count too.
  Put32(bits, context->count[0]);
  Put32(bits + 4, context->count[1]);
  const uint32_t index = (context->count[0] >> 3) & 0x3F;
  // Padding ends 8 bytes short of a block: index 3 takes 53 bytes, index 60 takes 60 and runs into
  // a second block. At least one byte, 0x80, is added, and at most 64.
  MD5Update(context, kPadding, index < 56 ? 56 - index : 120 - index);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) Put32(digest + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}

int md5(const void* bytes, int32_t length, unsigned char digest[16]) {
  if (BadInput(bytes, length)) {
    std::memset(digest, 0, kMd5DigestSize);
    return 0;
  }
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, bytes, static_cast<uint32_t>(length));
  MD5Final(digest, &context);
  return 1;
}

int hmac_md5(const void* text, int32_t text_length, const void* key, int32_t key_length,
             unsigned char digest[16]) {
  if (BadInput(text, text_length) || BadInput(key, key_length)) {
    std::memset(digest, 0, kMd5DigestSize);
    return 0;
  }
  unsigned char hashed_key[kMd5DigestSize];
  // A key of exactly 64 bytes is used as it stands.
  if (key_length > 64) {
    md5(key, key_length, hashed_key);
    key = hashed_key;
    key_length = kMd5DigestSize;
  }
  // The zero fill is the padding of a short key, so it must come before the copy.
  unsigned char ipad[64] = {}, opad[64] = {};
  if (key_length > 0) {
    std::memcpy(ipad, key, static_cast<size_t>(key_length));
    std::memcpy(opad, key, static_cast<size_t>(key_length));
  }
  for (int i = 0; i < 64; ++i) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5c;
  }
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, ipad, 64);
  MD5Update(&context, text, static_cast<uint32_t>(text_length));
  MD5Final(digest, &context);
  // MD5Final has zeroed the context, so the outer digest needs a fresh start.
  MD5Init(&context);
  MD5Update(&context, opad, 64);
  // The inner digest is copied into the context here, so MD5Final may then write over the same
  // array.
  MD5Update(&context, digest, kMd5DigestSize);
  MD5Final(digest, &context);
  return 1;
}

}  // namespace vcommon
