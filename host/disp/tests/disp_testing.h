// What the scheduler's tests read back: status values below the DISP node, the job logs the core
// stored in the data database, the protocol files left in the Logs folder, an injected clock.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/memory/mem.h"
#include "host/disp/disp.h"
#include "platform/core/volmora.h"

namespace disp_testing {

inline const std::string kDispPath = "VOLMORAHOST%SERVICES%DISP";

// The scheduler's clock in tests: the real time unless a test sets it.
inline std::atomic<uint32_t> g_now{0};
inline uint32_t TestClock() {
  uint32_t t = g_now;
  return t != 0 ? t : static_cast<uint32_t>(time(nullptr));
}

// An integer or time value of a node below the DISP node ("jb0007%LastCode"); nullopt when absent.
inline std::optional<int32_t> Value(const std::string& path) {
  vcore::StatusValue v;
  if (vcore::StatusRead(0, (kDispPath + "%" + path).c_str(), &v) != 1 || v.type < 2) return std::nullopt;
  return v.number;
}
inline std::string Text(const std::string& path) {
  vcore::StatusValue v;
  if (vcore::StatusRead(0, (kDispPath + "%" + path).c_str(), &v) != 1 || v.type != 1) return "(none)";
  return v.text;
}
inline bool Exists(const std::string& path) { return vcore::StatusNode(0, (kDispPath + "%" + path).c_str(), false) > 0; }
inline uint32_t State(const std::string& path) {
  const std::string full = path.empty() ? kDispPath : kDispPath + "%" + path;
  for (const vcore::StatusEntry& e : vcore::StatusList(full.c_str())) {
    if (e.path == full) return e.state;
  }
  return 0;
}
inline void SetInt(const std::string& name, int32_t value) {
  vcore::StatusValue v;
  v.type = 3;
  v.number = value;
  vcore::StatusPut(0, (kDispPath + "%" + name).c_str(), v);
}

// The job log of a type (0 the run's log, 1 the result document) that the core stored for the
// job, "(none)" when there is none.
inline std::string StoredLog(int job, int type) {
  int code = 0;
  int h = ODBC_Open("Volmora", &code);
  if (h == 0) return "(no database)";
  const uint32_t id = static_cast<uint32_t>(job) + vhost::kJobObjectKind;
  std::string sql = "SELECT LogData FROM Logs WHERE DevId=" + std::to_string(static_cast<int32_t>(id)) +
                    " AND LogType=" + std::to_string(type) + " ORDER BY DT DESC";
  vcommon::mem m;
  vcommon::MemInit(&m);
  int n = ODBC_GetLongData(h, sql.c_str(), &m);
  std::string text = n >= 0 ? std::string(vcommon::MemPtr(&m) != nullptr ? vcommon::MemPtr(&m) : "", vcommon::MemLen(&m)) : "(none)";
  vcommon::MemFree(&m);
  ODBC_Close(h);
  return text;
}

// The number of protocol files "She*" in a folder.
inline int ProtocolFiles(const std::string& folder) {
  int n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("She", 0) == 0) ++n;
    }
    closedir(d);
  }
  return n;
}

// A row of TB_Sheduler as the shell's job page writes it.
struct JobRow {
  int id = 1;
  int parent = 0;
  int folder = 0;
  std::string shname = "job";
  std::string name = "Задание";
  int active = 1;
  int mode = 0;                // StartMode
  uint32_t start = 10 * 3600;  // StartTime
  uint32_t stop = 10 * 3600;   // StopTime
  int every = 0, retry = 0, after = 1, react1 = 0, react0 = 0;
  int action = 8;
  std::string option = "exit 1";
};

// The INSERT of a row (texts quoted by the core's helper).
inline std::string InsertJob(const JobRow& r) {
  return "INSERT INTO TB_Sheduler (DispId, Parent, IsBranch, ShName, Name, IsActive, StartMode, StartTime, "
         "StopTime, TryEvery, TryRetry, TryAfter, ReactId1, ReactId0, XmlAction, XmlOption) VALUES (" +
         std::to_string(r.id) + ", " + std::to_string(r.parent) + ", " + std::to_string(r.folder) + ", " +
         SqlQuote(r.shname) + ", " + SqlQuote(r.name) + ", " + std::to_string(r.active) + ", " +
         std::to_string(r.mode) + ", " + std::to_string(r.start) + ", " + std::to_string(r.stop) + ", " +
         std::to_string(r.every) + ", " + std::to_string(r.retry) + ", " + std::to_string(r.after) + ", " +
         std::to_string(r.react1) + ", " + std::to_string(r.react0) + ", " + std::to_string(r.action) + ", " +
         SqlQuote(r.option) + ")";
}

}  // namespace disp_testing
