// What the IP-T server takes from the installation's settings: the accounts that modems log in
// with (each with a salted slow hash of its password, never the password) and the two keys that
// unscramble the modems' logins. Modems must use the same keys, so the defaults stay the values
// the modems were built with.
//
// Settings (key store, key "SOFTWARE\Volmora"):
//   IPT.TscKey   text of 1..63 bytes: the key of the old protocol's login (default: 15 bytes)
//   IPT.IptKey   64 hexadecimal digits: the 32-byte key of "Login scrambled"
// Accounts: key "SOFTWARE\Volmora\IPT\Accounts", one text value per account (the modem's
// number, compared without regard to case) holding the "$y$..." hash of its password.
#pragma once

#include <cstdint>

namespace vhost {

inline constexpr const char* kIptAccountsKey = "SOFTWARE\\Volmora\\IPT\\Accounts";

struct IptKeys {
  uint8_t tsc[64] = {};  // key of the old login
  int tsc_length = 0;
  uint8_t ipt[32] = {};  // key of the scrambled login
};

// The keys from the settings. A missing setting gives its default; a malformed one is logged
// (operator log, level 2) and its default is used.
IptKeys IptReadKeys();

// 1 when `account` is in the account table and `password` matches its hash; 0 otherwise
// (unknown account, wrong password, unreadable table).
int IptCheckLogin(const char* account, const char* password);

// 1 when `account` is a name of the account table.
int IptIsAccount(const char* account);

}  // namespace vhost
