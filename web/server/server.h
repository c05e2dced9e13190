// The web server as a task: its options (from the start string and the settings), the server
// list of at most 10 connections, the event-driven loop that accepts clients, reads requests,
// runs pages and writes answers, its status values and its log file. Any program of the system
// runs it as a service row of its task server (`Web2Task`): the host as WEB2 on 5081, the agent
// as DRAVENT on 5082 with a log of its own.
#pragma once

#include <cstdint>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/tasks/service_table.h"
#include "host/links/vconn.h"
#include "web/server/logon_gate.h"
#include "web/server/request_reader.h"

class web;

namespace webserver {

struct ServerOptions {
  std::string instance = "WEB2";          // the service row (SERVICE=)
  int port = 5081;                        // PORT=
  std::string address;                    // IP=: the listen address (empty: every address)
  std::string extra_page = "main.htm";    // DAT=: the extra page the main page links
  std::string log_name = "VolmoraWeb.log";// LOG=: the log file in the Logs folder
  int max_connections = 10;
  int idle_ms = 30000;                    // a connection without activity is closed after it
  size_t body_limit = kDefaultBodyLimit;  // setting "Web.BodyLimit" (bytes)
  int probe_delay_ms = 3000;              // "FBUZEUC" gets "*OK*" now and "ZAPROS" this much later
  int cleanup_ms = 3600000;               // the Temp folder is cleaned this often
  uint32_t cleanup_age = 36000;           // of files older than this (seconds)
};

// Applies a start string ("SERVICE=WEB2 PORT=5081 IP=... DAT=... LOG=...") and the settings to
// the options. Unknown keys are reported on standard output and ignored. 1.
int InitWeb2Task(const char* param, ServerOptions* options);

class WebServer {
 public:
  // `node` is the service's status node (0: none).
  WebServer(const ServerOptions& options, MyRegNode node);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Serves until the calling task is asked to stop (or `stop` is set, for callers without a
  // task); then closes every connection and the listening socket.
  void Run(const std::atomic<int>* stop = nullptr);

  // ---- For the connections and the pages -----------------------------------------------------
  // Answers the request that the connection's reader holds (KX_REQUEST / KX_REQUESTBODY).
  void Answer(web* c, const char* target);
  const ServerOptions& options() const { return options_; }
  const std::string& WebRoot() const { return web_root_; }
  const std::string& Owner() const { return owner_; }
  MyRegNode Node() const { return node_; }
  uint32_t Requests() const { return requests_; }

 private:
  bool TakeMessages(web* c);  // true when the connection is to be destroyed
  void Dispatch(web* c, const char* page_name, const char* query, bool* static_file);
  void StaticFile(web* c, const char* page_name, const char* upper);
  void ThreadLogPage(web* c);
  void Unsupported(web* c, const char* upper);
  bool Gate(web* c, const char* row_name, bool static_file, int right);
  void Finish(web* c, const char* upper);
  void LogLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Accept();
  // Waits at most `ms` for a socket of the list or the task's queue (the stop wakes it).
  void Wait(int ms, vhost::_task* self);
  // How long the loop may block: until the Temp folder's cleanup, a client's idle limit or the
  // next try of a port that could not be opened.
  int IdleWaitMs() const;
  void Timers();
  void DestroyAll();

  ServerOptions options_;
  MyRegNode node_;
  vhost::ccb list_;
  std::string web_root_;
  std::string owner_;
  FILE* log_ = nullptr;
  uint32_t requests_ = 0;
  int32_t hits_written_ = -1;
  uint32_t cleanup_tick_ = 0;
  AnonymousPages anonymous_;
  bool open_failed_ = false;
  uint32_t next_open_ = 0;
  std::vector<pollfd> ready_;  // the sockets of the last wait and what they are ready for
};

// The service row's entry: the web server with the row's start string.
void Web2Task(vhost::sriserv* row);

}  // namespace webserver
