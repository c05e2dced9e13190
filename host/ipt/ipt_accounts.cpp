// The IP-T server's keys and accounts from the settings.
#include "host/ipt/ipt_accounts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"
#include "platform/os/keystore.h"

using namespace vcommon;

namespace vhost {

namespace {

// The keys the modems were built with.
constexpr char kDefaultTscKey[] = "Tsc0DefKey.2003";
constexpr uint8_t kDefaultIptKey[32] = {
    0x5A, 0x1F, 0x3C, 0x9E, 0x07, 0xB2, 0xD4, 0x61, 0x8E, 0x2F, 0x70, 0xA5, 0xC3, 0x19, 0x6B, 0x0D,
    0x4E, 0x8A, 0x12, 0xF6, 0x39, 0x7C, 0xB0, 0x5D, 0x26, 0xE1, 0xA8, 0x4F, 0x0B, 0x93, 0xD7, 0xC5};

void LogBadSetting(const char* name, const char* why) {
  char text[256];
  std::snprintf(text, sizeof text, "@2IPT : setting %s %s: the built-in key is used", name, why);
  Log(2, text);
}

// The 32 bytes of 64 hexadecimal digits; false for anything else.
bool ParseKey(const std::string& hex, uint8_t* key) {
  // Fixing the size at 64 first keeps the indexes below, up to 2 * 31 + 1 = 63, inside the text.
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int hi = vos::HexDigit(hex[2 * i]), lo = vos::HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit of a pair is the high half: "7C" gives 7 << 4 | 12 = 0x7C. A bad digit
    // further on returns false with the earlier bytes already written.
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// An empty result stands for an empty name, a missing entry and an entry that is not text alike;
// IptCheckLogin refuses on it.
std::string StoredHash(const char* account) {
  if (account == nullptr || account[0] == '\0') return {};
  auto value = vos::InstallationKeyStore().Get(kIptAccountsKey, account);
  return value && value->type == vos::RegValue::kText ? value->text : std::string();
}

}  // namespace

IptKeys IptReadKeys() {
  IptKeys keys;
  // sizeof counts the closing zero, so 1 is taken off: the zero must not become a key byte,
  // because the login code repeats the key every tsc_length bytes.
  std::memcpy(keys.tsc, kDefaultTscKey, sizeof kDefaultTscKey - 1);
  keys.tsc_length = sizeof kDefaultTscKey - 1;
  std::memcpy(keys.ipt, kDefaultIptKey, sizeof keys.ipt);

  if (auto tsc = vcore::StoredSetting("IPT.TscKey")) {
    // An empty key has to be refused here, since the login code computes i % tsc_length.
    if (tsc->type != vos::RegValue::kText || tsc->text.empty() ||
        tsc->text.size() >= sizeof keys.tsc) {
      LogBadSetting("IPT.TscKey", "is not a text of 1 to 63 bytes");
    } else {
      // A shorter key leaves the tail of the default behind it in the array; tsc_length keeps
      // those bytes out of use.
      std::memcpy(keys.tsc, tsc->text.data(), tsc->text.size());
      keys.tsc_length = static_cast<int>(tsc->text.size());
    }
  }
  if (auto ipt = vcore::StoredSetting("IPT.IptKey")) {
    // ParseKey may fail halfway, so it fills a local array and the default in keys.ipt stays
    // whole.
    uint8_t key[32];
    if (ipt->type != vos::RegValue::kText || !ParseKey(ipt->text, key)) {
      LogBadSetting("IPT.IptKey", "is not 64 hexadecimal digits");
    } else {
      std::memcpy(keys.ipt, key, sizeof key);
    }
  }
  return keys;
}

int IptCheckLogin(const char* account, const char* password) {
  std::string hash = StoredHash(account);
  // Without a stored hash the password is not verified at all and the login fails; a null password
  // is checked as an empty one.
  return !hash.empty() && vcore::VerifyPassword(password != nullptr ? password : "", hash) ? 1 : 0;
}

int IptIsAccount(const char* account) {
  if (account == nullptr || account[0] == '\0') return 0;
  // The entry's presence is enough, whatever its type, so a name whose login would fail for want
  // of a text hash is still kept from clients.
  return vos::InstallationKeyStore().Get(kIptAccountsKey, account) ? 1 : 0;
}

}  // namespace vhost
