// Password hashes of TB_User: yescrypt (a salted, deliberately slow hash) through libcrypt, in
// its "$y$..." text form that carries the salt and the cost. Clear passwords are never stored.
#pragma once

#include <string>
#include <string_view>

namespace vcore {

// A new hash of the password with a fresh random salt; empty when the system cannot make one.
std::string HashPassword(std::string_view password);

// Whether the password matches the stored hash (compared in constant time).
bool VerifyPassword(std::string_view password, const std::string& hash);

// `bytes` random bytes as lower-case hexadecimal (from the kernel's generator).
std::string RandomHex(size_t bytes);

}  // namespace vcore
