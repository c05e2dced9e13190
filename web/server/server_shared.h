// What the loops of one web server have in common (server.h): the options, the log, the places,
// the logon checks, the pages' workers and the loops themselves. For the server's own files.
#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "web/server/server.h"

namespace webserver {

// What the loops of one server have in common.
struct WebServer::Shared {
  Shared(const ServerOptions& o, MyRegNode n) : options(o), node(n), workers(o.max_connections) {}

  ServerOptions options;
  MyRegNode node;
  std::string web_root;
  std::string owner;
  std::atomic<uint32_t> requests{0};
  std::atomic<int32_t> hits_written{-1};
  AnonymousPages anonymous;
  LogonChecks checks;
  PageWorkers workers;
  vhost::_task* task = nullptr;
  // The log file: the loops and the pages' workers write it.
  std::mutex log_lock;
  FILE* log = nullptr;
  // The places: taken and given back by every loop.
  std::mutex place_lock;
  int working = 0;
  std::map<std::string, int> anonymous_held;  // places of requests without a logon, by address
  std::atomic<int> place_waiters{0};
  // The loops (the first one's list holds the listening socket; the others share it) and their end.
  std::vector<WebServer*> loops;
  std::atomic<int> listener{-1};
  std::atomic<bool> stopping{false};
};

}  // namespace webserver
