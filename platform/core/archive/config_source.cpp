// The core's own configuration connection (see config_source.h).
#include "platform/core/archive/config_source.h"

#include <mutex>

#include "common/base/thread_log.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::config {
namespace {

struct Source {
  std::mutex mu;
  odbc::Connection conn;
};

Source& TheSource() {
  static auto* s = new Source;  // lives through exit: other exit handlers may still read
  return *s;
}

}  // namespace

bool WithConfig(const std::function<bool(odbc::Connection&)>& work) {
  Source& s = TheSource();
  std::lock_guard lock(s.mu);
  if (!s.conn.Connected()) {
    DataSource source;
    std::string error;
    if (!odbc::OpenSource("VolmoraCNF", &s.conn, &source, &error)) {
      ThreadLog("configuration: %s", error.c_str());
      return false;
    }
  }
  if (work(s.conn)) return true;
  ThreadLog("configuration: %s", s.conn.Error().c_str());
  s.conn.Disconnect();
  return false;
}

void ResetConfig() {
  Source& s = TheSource();
  std::lock_guard lock(s.mu);
  s.conn.Disconnect();
}

}  // namespace vcore::config

namespace vcore {

void CloseOwnConnections() {
  CloseDefaultArchive();
  RefreshPassports(0);  // with the configuration's connection
}

}  // namespace vcore
