// The web server as a task: its options (from the start string and the settings), the server
// list, the event-driven loop that accepts clients, reads requests, has their logons checked,
// runs pages and writes answers, its status values and its log file. Any program of the system
// runs it as a service row of its task server (`Web2Task`): the host as WEB2 on 5081, the agent
// as DRAVENT on 5082 with a log of its own.
//
// At most 10 requests are worked on at a time ("places"): a request takes a place once it is
// admitted and gives it back when its answer has been written; a request that finds none waits
// until a place frees. Requests of connections that have not logged on take at most
// "Web.AnonymousPlaces" (4) of them per client address and "Web.AnonymousTotalPlaces" (4) in all,
// and the pages that read databases or large files or run the report generator at most
// "Web.DatabasePlaces" (5), so that neither clients without credentials nor heavy pages keep a
// static file or a logon waiting. A connection stays open after an answer (HTTP/1.1 unless
// the client says "Connection: close"; HTTP/1.0 with "Connection: keep-alive") for
// "Web.KeepAliveLimit" (5 s) without a new request. Clients that are between requests are held
// beside them (up to 256; when that many are held and another client comes, the kept connection
// idle longest, else the one waiting longest for its first request, is closed) and must send a
// request head within the time limit "Web.HeadTimeLimit" (20 s): a head that has not come, a
// body that makes no progress and an answer that the client does not take for that long close
// the connection, with a line in the log. Two loops serve the clients, each on a thread of its own
// with its own connections (both take clients from the one listening socket), so that static
// files and logged-on requests are answered at the pace of two cores; the places, the logon
// checks, the log and the pages' workers are theirs in common. Password checks run off the loops
// (logon_checks.h); so do the pages that read databases or large files, within
// "Web.PageTimeLimit" (30 s) and with typed statements' values of at most "Web.ValueLimit"
// bytes, and the compression of large answers (page_workers.h). An answer holds at most
// "Web.AnswerLimit" bytes. The log rotates to "<name>1" past "Web.LogLimit" bytes.
#pragma once

#include <cstdint>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/tasks/service_table.h"
#include "host/links/vconn.h"
#include "web/server/logon_checks.h"
#include "web/server/logon_gate.h"
#include "web/server/page_workers.h"
#include "web/server/request_reader.h"

class web;

namespace webserver {

struct ServerOptions {
  std::string instance = "WEB2";          // the service row (SERVICE=)
  int port = 5081;                        // PORT=
  std::string address;                    // IP=: the listen address (empty: every address)
  std::string extra_page = "main.htm";    // DAT=: the extra page the main page links
  std::string log_name = "VolmoraWeb.log";// LOG=: the log file in the Logs folder
  int max_connections = 10;               // requests worked on at a time (places)
  int max_newcomers = 256;                // connections held beside them, between requests
  int keep_alive_ms = 5000;               // setting "Web.KeepAliveLimit" (s): a kept connection's idle time
  int anonymous_places = 4;               // setting "Web.AnonymousPlaces": places per address without a logon
  int anonymous_total = 4;                // setting "Web.AnonymousTotalPlaces": places of all requests without a logon
  int database_places = 5;                // setting "Web.DatabasePlaces": places of the pages on workers and KALVOR
  LogonTimes logon_times;                 // how long passes are remembered, failures answered late
  int page_limit_ms = 30000;              // setting "Web.PageTimeLimit" (s): a page's database work
  size_t answer_limit = 64u << 20;        // setting "Web.AnswerLimit" (bytes)
  size_t value_limit = 1u << 20;          // setting "Web.ValueLimit" (bytes): a value a typed statement makes or reads
  int head_limit_ms = 20000;              // setting "Web.HeadTimeLimit" (s): a head, a stalled body
  int linger_ms = 5000;                   // a closing connection drops what still comes this long
  long long log_limit = 10000000;         // setting "Web.LogLimit": the log moves to "<name>1"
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

  // ---- For the connections and the pages (on the connection's loop, or its page's worker) ---
  // A request head has been read (`body_follows`: its body is still to come): the logon gate
  // decides, checking credentials off the loop when it must; then the body is read and the
  // request takes a place.
  void Admit(web* c, bool body_follows);
  // The admitted request is complete: it takes a connection place (or waits for one) and is
  // posted to be answered.
  void TakePlace(web* c);
  // Answers the request that the connection's reader holds (KX_REQUEST / KX_REQUESTBODY).
  void Answer(web* c, const char* target);
  // A line in the server's log with the client's address (no secret may be in it). Pages on
  // worker threads may write it too.
  void Audit(web* c, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // A text on the service task's console.
  void Console(const char* text) const;
  const ServerOptions& options() const { return options_; }
  const std::string& WebRoot() const { return web_root_; }
  const std::string& Owner() const { return owner_; }
  MyRegNode Node() const { return node_; }
  uint32_t Requests() const { return requests_; }

  struct Shared;

 private:
  // A further loop of the server, on the state of the first.
  WebServer(Shared* shared, int index);
  // One loop: the first serves the task (its stop, its console, the Temp folder's cleanup, the
  // port's retries, the logon checks' results) and starts and ends the others.
  void Loop(const std::atomic<int>* stop);
  // Wakes the loop (from another loop or a worker).
  void Wake() const;
  // Wakes the other loops too (places freed, logon results, the listening socket, the stop).
  void WakeAll() const;

  bool TakeMessages(web* c);  // true when the connection is to be destroyed
  void Decide(web* c, int rights, const std::string& user);
  // The connection has proved these credentials: later requests with them need no check.
  void Prove(web* c, const char* authorization, int rights, const std::string& user);
  // The request goes on once its check is done and, when it failed, its answer's time has come.
  void ResumeLogon(web* c);
  // The first loop takes the ended checks; every loop then resumes its connections.
  void CollectLogons();
  void ResumeLogons();
  // Takes a place for the connection's request when one is free, when a page that runs on a
  // worker or runs a program finds those pages below their share and, for a connection that has
  // not logged on, when its address and all such requests are below their shares.
  bool TryTakePlace(web* c);
  void ReleasePlace(web* c);
  void GrantPlaces();
  void Drop(web* c, const char* why);
  // Every list is full and a client waits: the kept connection idle longest of the server, else
  // the connection waiting longest for its first request, is closed; the loop that holds it
  // closes it (each loop publishes its own, Shared::Candidate), one per waiting client.
  void EvictNewcomer();
  // Runs the page (or the server's own work for the request) on a worker thread within the page
  // time limit, and composes and writes its answer there; the loop takes the connection back
  // when that is done (WorkDone).
  void RunOnWorker(web* c, std::function<void(web*)> page);
  void WorkDone(web* c);
  bool WantsGzip(const web* c) const;
  // The answer's head (Content-Length, gzip), the write, and the echo for the console: on the
  // loop or on a worker.
  void Compose(web* c);
  // After the write, on the loop: the close when the connection is not kept, the echo, the next
  // request.
  void AfterWrite(web* c);
  // The earliest tick at which a timer of the connection is due (0: none).
  uint32_t NextDue(const web* c) const;
  void Refuse(web* c);
  void StaticFile(web* c, const char* page_name, const char* upper);
  void ThreadLogPage(web* c);
  void Unsupported(web* c, const char* upper);
  void Finish(web* c, const char* upper);
  void LogLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Accept();
  // Waits at most `ms` for a socket of the list, the loop's wake descriptor or the task's queue
  // (the stop wakes it).
  void Wait(int ms, vhost::_task* self);
  // How long the loop may block: until the Temp folder's cleanup, a client's idle limit or the
  // next try of a port that could not be opened.
  int IdleWaitMs() const;
  void Timers();
  void DestroyAll();
  void RotateLog();

  std::unique_ptr<Shared> owned_;  // the first loop's
  Shared& s_;
  int index_;                      // 0: the first loop
  // The loops' common state, by the names the loop's code uses.
  const ServerOptions& options_;
  const MyRegNode& node_;
  std::string& web_root_;
  std::string& owner_;
  std::atomic<uint32_t>& requests_;
  AnonymousPages& anonymous_;
  LogonChecks& checks_;
  PageWorkers& workers_;
  // The loop's own.
  vhost::ccb list_;
  int wake_fd_ = -1;
  web* serving_ = nullptr;      // the connection whose events the loop is taking (posts to it need no new pass)
  bool again_ = false;          // a message was posted outside a connection's pass: wait no time
  bool listener_ready_ = false; // a client waits to be accepted while the list is full
  std::atomic<bool> full_{false};  // the list has no room
  uint32_t cleanup_tick_ = 0;
  bool open_failed_ = false;
  uint32_t next_open_ = 0;
  std::vector<pollfd> ready_;  // the sockets of the last wait and what they are ready for
};

// The service row's entry: the web server with the row's start string.
void Web2Task(vhost::sriserv* row);

}  // namespace webserver
