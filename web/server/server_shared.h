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
  Shared(const ServerOptions& o, MyRegNode n)
      : options(o), node(n), checks(o.logon_times), workers(o.max_connections) {}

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
  int anonymous_working = 0;                  // ...of all addresses
  int database_working = 0;                   // places of the pages that run on workers
  std::atomic<int> place_waiters{0};
  // The loops (the first one's list holds the listening socket; the others share it) and their end.
  std::vector<WebServer*> loops;
  std::atomic<int> listener{-1};
  std::atomic<bool> stopping{false};

  // What each loop found in its full list for a waiting client (EvictNewcomer): whether a
  // connection of it is closing already, and its best candidate to make room: a kept connection
  // (rank 0, by the tick of its last activity) before one still sending its first request head
  // (rank 1, by the tick its head began); none: rank 2. A look holds until the next client is
  // accepted by any loop (`accepted` counts them).
  struct Candidate {
    uint64_t accepted = 0;
    bool closing = false;
    int rank = 2;
    uint32_t tick = 0;
  };
  std::mutex room_lock;
  uint64_t accepted = 1;
  std::vector<Candidate> candidates;  // by loop index
};

}  // namespace webserver
