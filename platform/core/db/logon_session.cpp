// The session record of the shared logon: "LOGON%<uid>-<session>" in the status store, holding
// "USERID=<id> USED=<mark>". The record names the user only; rights are always read from TB_User.
#include "platform/core/db/logon_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/core/volmora.h"

namespace vcore::logon {
namespace {

// Keeps the logon of a desktop session in a status store record, so that processes with the same
// effective user and session id find the same user. WriteSession creates the record, SessionUser
// checks it and renews its time, and EndSession removes it; each builds the key afresh through
// RecordPath. The g_shared flag is a switch of this process alone, and the record functions do not
// consult it.
constexpr int kDefaultIdleMinutes = 30;
std::atomic<bool> g_shared{false};

// The desktop session: $XDG_SESSION_ID (letters, digits, '_', '.', '-' kept), else the kernel's
// audit session id, else "0".
std::string SessionId() {
  std::string id;
  if (const char* env = std::getenv("XDG_SESSION_ID")) {
    // The limit of 32 counts kept characters; others are dropped, so "c/2" gives "c2".
    for (const char* p = env; *p && id.size() < 32; ++p) {
      char c = *p;
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                c == '.' || c == '-';
      if (ok) id.push_back(c);
    }
  }
  if (!id.empty()) return id;
  if (FILE* f = std::fopen("/proc/self/sessionid", "re")) {
    unsigned long n = 0;
    bool read = std::fscanf(f, "%lu", &n) == 1;
    std::fclose(f);
    if (read && n != 4294967295UL) return std::to_string(n);
  }
  return "0";
}

std::string RecordPath() { return "LOGON%" + std::to_string(geteuid()) + "-" + SessionId(); }

// Seconds a record may stay unused; 0 never expires.
int64_t IdleLimit() {
  // The setting may be a number or decimal text: 15 gives 900 seconds, and a negative value falls
  // back to 1800.
  auto v = StoredSetting("LogonIdleMinutes");
  long minutes = kDefaultIdleMinutes;
  if (v && v->type == vos::RegValue::kDword) minutes = static_cast<long>(v->dword);
  if (v && v->type == vos::RegValue::kText) minutes = std::strtol(v->text.c_str(), nullptr, 10);
  return minutes < 0 ? kDefaultIdleMinutes * 60 : int64_t{minutes} * 60;
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

void Put(int user_id, uint32_t used) {
  StatusValue value;
  value.type = 1;
  value.text = "USERID=" + std::to_string(user_id) + " USED=" + std::to_string(used);
  if (StatusPut(0, RecordPath().c_str(), value) < 0) ThrLog(2, "ShareLogon: the session record cannot be written");
}

}  // namespace

bool Shared() { return g_shared.load(); }
void SetShared(bool on) { g_shared.store(on); }

int SessionUser() {
  StatusValue value;
  std::string path = RecordPath();
  int found = StatusRead(0, path.c_str(), &value);
  if (found < 0) return -1;
  if (found == 0 || value.type != 1) return 0;
  char id_text[32] = {0}, used_text[32] = {0};
  StrGetKey(value.text.c_str(), "USERID", id_text, sizeof id_text);
  StrGetKey(value.text.c_str(), "USED", used_text, sizeof used_text);
  long id = std::strtol(id_text, nullptr, 10);
  int64_t used = std::strtoll(used_text, nullptr, 10);
  int64_t now = Now();
  int64_t limit = IdleLimit();
  // The upper bound keeps the casts to int below exact. With a limit of 1800, a record used at
  // 1000 is live at 2800 and expired at 2801. A record without a usable id is removed too, but not
  // logged as expired.
  if (id <= 0 || id > 0x7FFFFFFF || (limit > 0 && now - used > limit)) {
    if (id > 0) Log(5, ("Logon of user " + std::to_string(id) + " expired after being idle").c_str());
    EndSession();
    return 0;
  }
  // Calls within the same second skip the write.
  if (now != used) Put(static_cast<int>(id), static_cast<uint32_t>(now));
  return static_cast<int>(id);
}

void WriteSession(int user_id) { Put(user_id, Now()); }

void EndSession() {
  int32_t node = StatusNode(0, RecordPath().c_str(), false);
  if (node > 0) StatusDelete(node);
}

}  // namespace vcore::logon

void ShareLogon(int on) { vcore::logon::SetShared(on != 0); }
