// The connection class `web`: one object per client of the web server, on a socket link of the
// server's list. It reads requests (RequestReader), lets the dispatcher run a page that builds
// the whole answer in memory (`Say`, `Send`, `SendFile`, the header list), and writes the answer
// with Content-Length, gzip-compressed when the client accepts it. What the socket does not take
// at once is written as soon as it can be, before the next request of the connection is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/memory/mem.h"
#include "host/links/vconn.h"
#include "platform/core/volmora.h"
#include "web/server/header.h"
#include "web/server/logon_gate.h"
#include "web/server/request_reader.h"

namespace webserver {
class WebServer;
}

// Queue messages of a connection (the link's own codes are those of host/tasks/zulque.h).
inline constexpr uint32_t KX_REQUEST = 0x8008;
inline constexpr uint32_t KX_REQUESTBODY = 0x8009;

class web : public vhost::Vconn {
 public:
  web();
  ~web() override;

  // ---- The page side -----------------------------------------------------------------------
  // Appends the bytes to the answer body (or writes them to the socket when no page runs).
  int Send(const void* bytes, int length);
  // Formats a UTF-8 text (any length) and appends it in the answer's code page (CP1251).
  int Say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Appends the whole file: 1, or 0 with errno set when it cannot be read.
  int SendFile(const char* path);
  // Replaces the status line ("HTTP/1.1 404 Not Found").
  void SetStatus(const char* line);
  const char* Status() const { return status_line; }
  // The request being answered.
  const char* Method() const { return reader.method(); }
  const char* RequestHeader(const char* name) const { return reader.Header(name); }
  vcommon::mem* RequestBody() { return reader.body(); }
  // The server that owns the connection.
  webserver::WebServer* Server() const { return server_; }

  // ---- Fields --------------------------------------------------------------------------------
  uint32_t connect_time = 0;   // time mark; 0 while waiting for a client
  uint32_t last_activity = 0;  // tick (ms) of the last queue message taken
  char status_line[256] = "HTTP/1.1 200 OK";
  webserver::RequestReader reader;
  char boundary[128] = {};
  char client_address[64] = {};
  char client_name[128] = {};  // always empty: names are not looked up
  int client_port = 0;
  int hits = 0;
  int collecting = 0;
  vcommon::mem answer;
  MyRegNode connection_node = 0;
  webserver::header answer_headers;
  bool keep_alive = false;
  webserver::ConnectionLogon logon;

  // ---- The server side -----------------------------------------------------------------------
  void OnCANREAD() override;
  void OnCANWRITE() override;
  void OnERROR() override;
  // The server's wait found the connected socket ready (`revents` of poll): writes what is
  // pending, then reads what has come (or sees the client's end).
  void Ready(short revents);

  void Attach(webserver::WebServer* server);
  // Looks for a complete request in what is held and posts it (KX_REQUEST, KX_REQUESTBODY);
  // does nothing while an answer is still being written.
  void ParseHeld();
  // Writes the composed answer (head and body): what the socket does not take now stays pending.
  void WriteAnswer(const std::string& head, const vcommon::mem* body);
  bool OutputPending() const { return out_sent_ < out_.size(); }
  // Disconnect once the pending answer has been written.
  void CloseAfterWrite();
  // The reply to "FBUZEUC" that is due at a tick (0: none).
  uint32_t zapros_due = 0;
  bool zapros_pending = false;
  // The socket data moves on (for the server's wait).
  int Socket() const { return DataSocket(); }
  bool Waiting() const { return (flags & vhost::kVConnected) == 0; }
  // The answer to the posted request has been written (or queued): read the next one.
  void Answered();
  // The status of a refused request (400, or 413 for a body above the limit).
  int error_status = 400;

 private:
  void Flush();
  void Echo(const char* bytes, size_t n);
  // New bytes from the client (n > 0), or a failed receive (n < 0).
  void Received(const char* bytes, int n);
  bool awaiting_answer_ = false;
  std::string echo_line_;
  bool echo_masking_ = false;
  webserver::WebServer* server_ = nullptr;
  std::string out_;
  size_t out_sent_ = 0;
  bool close_after_write_ = false;
};
