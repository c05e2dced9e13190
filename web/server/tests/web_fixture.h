// The web server in a task of the test program, on a free loopback port, with curl and plain
// sockets as its clients.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "host/tasks/taskserv.h"
#include "tests/support/child_process.h"
#include "web/server/server.h"

class web;

namespace webtest {

// Starts the server with `options` on a free port in a task named "WEBTEST"; stops it
// and waits for its end when the object goes.
class ServerTask {
 public:
  explicit ServerTask(webserver::ServerOptions options = {}, MyRegNode node = 0);
  ~ServerTask();
  ServerTask(const ServerTask&) = delete;
  ServerTask& operator=(const ServerTask&) = delete;

  int Port() const { return options_.port; }
  std::string Url(const std::string& target = "/") const;
  // Everything the server's task wrote on its console so far.
  std::string Console() const;

 private:
  static void Body(void* self);
  webserver::ServerOptions options_;
  MyRegNode node_;
  vhost::_task* task_ = nullptr;
};

// curl with the arguments; its exit status and output.
testing_support::RunResult Curl(const std::vector<std::string>& args);

// Sets a text setting of the core in the test installation.
void SetSetting(const std::string& name, const std::string& value);

// A raw request on a fresh connection: what comes back until the server closes it (or `limit`).
std::string Exchange(int port, const std::string& request,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

bool Has(const std::string& text, const std::string& part);

// The page of the row SQL (a page that runs on a worker thread, as the database pages do) held
// for the life of the object: each request waits in the page until Release, then answers
// "held page". The row's own page comes back at the end.
class HeldPages {
 public:
  HeldPages();
  ~HeldPages();
  HeldPages(const HeldPages&) = delete;
  HeldPages& operator=(const HeldPages&) = delete;
  // Waits until `n` requests are inside the page.
  bool Inside(int n);
  int InsideNow();
  void Release();

 private:
  static int Page(web* c, const char* arg);
  void* saved_;
};

}  // namespace webtest
