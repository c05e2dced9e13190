// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104), as the UPPD protocol uses them to authenticate its
// users. Exactly the published algorithms; contexts belong to the caller, so every function is
// reentrant.
#pragma once

#include <cstdint>

namespace vcommon {

inline constexpr int kMd5DigestSize = 16;

struct MD5_CTX {
  uint32_t state[4];         // A, B, C, D
  uint32_t count[2];         // message length in bits, low word first
  unsigned char buffer[64];  // input not yet hashed
};

// Starts a digest.
void MD5Init(MD5_CTX* context);
// Adds `count` bytes.
void MD5Update(MD5_CTX* context, const void* bytes, uint32_t count);
// Pads, appends the bit count and writes the 16-byte digest; the context is zeroed afterwards.
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// One-shot MD5 of a buffer. 1 on success; 0 (and a zeroed digest) for a negative length or a
// NULL buffer with a length.
int md5(const void* bytes, int32_t length, unsigned char digest[16]);

// HMAC-MD5 of `text` under `key`: a key longer than 64 bytes is replaced by its MD5 digest first;
// the inner digest covers (key XOR 0x36, padded to 64 bytes) and the text, the outer one (key XOR
// 0x5C, padded) and the inner digest. 1 on success; 0 (and a zeroed digest) for a negative length
// or a NULL buffer with a length.
int hmac_md5(const void* text, int32_t text_length, const void* key, int32_t key_length,
             unsigned char digest[16]);

}  // namespace vcommon
