// Password hashes over libcrypt's yescrypt (see volmora.h).
#include "platform/core/volmora.h"

#include <crypt.h>
#include <sys/random.h>

#include <cstring>
#include <memory>

namespace vcore {
namespace {

// libcrypt's work area is large (about 32 KiB): on the heap, and wiped after use.
struct CryptArea {
  crypt_data data{};
  ~CryptArea() { explicit_bzero(&data, sizeof data); }
};

}  // namespace

std::string HashPassword(std::string_view password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Prefix "$y$" = yescrypt at libcrypt's default cost; the salt comes from the kernel.
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  std::string clear(password);
  auto area = std::make_unique<CryptArea>();
  const char* hash = crypt_rn(clear.c_str(), setting, &area->data, sizeof area->data);
  explicit_bzero(clear.data(), clear.size());
  if (hash == nullptr || hash[0] == '*') return {};
  return hash;
}

bool VerifyPassword(std::string_view password, const std::string& hash) {
  if (hash.empty() || hash[0] != '$') return false;
  std::string clear(password);
  auto area = std::make_unique<CryptArea>();
  const char* again = crypt_rn(clear.c_str(), hash.c_str(), &area->data, sizeof area->data);
  explicit_bzero(clear.data(), clear.size());
  if (again == nullptr || std::strlen(again) != hash.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < hash.size(); ++i) diff |= static_cast<unsigned char>(again[i] ^ hash[i]);
  return diff == 0;
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace vcore
