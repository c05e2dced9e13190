// Job logs handed to the core's main thread: "LOGS=<id> LOGTYPE=<n> STORE=<days> DT=<mark>
// CODE=<n> LOGDATA="<file>"" stores the file as the object's log in table Logs of the data
// database, removes the file (it was written for this hand-over only) and drops the object's
// logs older than STORE days.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "platform/core/archive/archive.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// 67,108,864 bytes; the log is held whole in memory before it is stored.
constexpr long kMaxLog = 64l << 20;

// Accepts a whole decimal number within [lo, hi]. A missing key (null), an empty value or trailing
// text such as "12x" fails, and out is then left untouched.
bool Number(const char* s, long long lo, long long hi, long long* out) {
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The file's real path when it lies inside the data folder; empty otherwise.
std::string InsideDataFolder(const char* path) {
  // Resolving both paths removes links and ".." before they are compared. realpath allocates the
  // results, hence the frees, which accept null.
  char* real = realpath(path, nullptr);
  char* folder = realpath(vcore::DataPath().c_str(), nullptr);
  std::string out;
  if (real != nullptr && folder != nullptr) {
    std::string r = real, f = folder;
    // The slash after the prefix matters: with the folder /srv/data, the file /srv/data2/x shares
    // the prefix but is refused.
    if (r.size() > f.size() && r.compare(0, f.size(), f) == 0 && r[f.size()] == '/') out = r;
  }
  std::free(real);
  std::free(folder);
  return out;
}

bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, n);
    // Checked as the data grows, so an oversized file is given up within one buffer of the limit.
    if (out->size() > static_cast<size_t>(kMaxLog)) {
      ok = false;
      break;
    }
  }
  // fread gives 0 at the end and on an error alike; only ferror tells them apart.
  ok = ok && !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

namespace vcore {

// Reads the file before taking the connection's lock, so slow file access does not hold up other
// users. Failures go to the log only, and the file then stays in place.
void StoreJobLog(const char* text, int) {
  if (text == nullptr) return;
  std::string copy(text, strnlen(text, 4096));
  keyval items[16];
  long long id = 0, type = 0, store = 0, dt = 0, code = 0;
  const char* file = nullptr;
  if (Syntax(copy.data(), items) < 0 || !Number(GetPar(items, "LOGS"), INT32_MIN, UINT32_MAX, &id) ||
      !Number(GetPar(items, "LOGTYPE"), 0, 1, &type) || !Number(GetPar(items, "STORE"), 0, 36500, &store) ||
      !Number(GetPar(items, "DT"), 0, archive::kLastStorableMark, &dt) ||
      !Number(GetPar(items, "CODE"), INT32_MIN, INT32_MAX, &code) || (file = GetPar(items, "LOGDATA")) == nullptr) {
    Log(2, ("Job log refused: bad command '" + std::string(text, strnlen(text, 120)) + "'").c_str());
    return;
  }
  std::string path = InsideDataFolder(file);
  std::string data;
  if (path.empty() || !ReadWhole(path, &data)) {
    Log(2, ("Job log of " + std::to_string(id) + " refused: '" + std::string(file).substr(0, 200) +
            "' is no readable file of the data folder (at most 64 MiB)").c_str());
    return;
  }
  auto c = odbc::LockConnection(archive::DefaultHandle());
  if (!c) {
    Log(2, ("Job log of " + std::to_string(id) + " not stored: " + archive::DefaultError()).c_str());
    return;
  }
  using odbc::Param;
  // Ids are accepted signed or unsigned and stored as 32 signed bits: 4294967295 and -1 name the
  // same owner.
  const auto owner = static_cast<int32_t>(static_cast<uint32_t>(id));
  Param row[] = {Param::Int(owner), Param::Int(dt), Param::Int(type), Param::Int(code), Param::Binary(data)};
  // With STORE=30 at time 1000000000 the limit is 997408000. Long periods can reach below zero,
  // hence the clamp to 0.
  const int64_t oldest = static_cast<int64_t>(std::time(nullptr)) - store * 86400;
  Param old[] = {Param::Int(owner), Param::Int(std::max<int64_t>(oldest, 0))};
  // Handing over the same owner, mark and type again replaces the row, so a command can be
  // repeated after a failure. STORE=0 deletes nothing.
  bool ok = c->conn.Run("INSERT INTO Logs (DevId, DT, LogType, ExCode, LogData) VALUES (?, ?, ?, ?, ?) "
                        "ON CONFLICT (DevId, DT, LogType) DO UPDATE SET ExCode=excluded.ExCode, "
                        "LogData=excluded.LogData",
                        row) &&
            (store == 0 || c->conn.Run("DELETE FROM Logs WHERE DevId=? AND DT<?", old));
  if (!ok) {
    Log(2, ("Job log of " + std::to_string(id) + " not stored: " + c->conn.Error()).c_str());
    return;
  }
  // Reached only when both statements succeeded, as the file is the source for a repeat.
  std::remove(path.c_str());
}

}  // namespace vcore
