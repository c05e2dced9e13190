// The connection class `web`: one object per client of the web server, on a socket link of the
// server's list. It reads requests (RequestReader), has each admitted by the server (the logon
// gate, a connection place), lets the dispatcher run a page that builds the whole answer in
// memory (`Say`, `Send`, `SendFile`, the header list; a page may leave work running, `Defer`, or
// run on a worker thread altogether), and writes the answer with Content-Length, gzip-compressed
// when the client accepts it. An answer may not grow past the server's answer limit: what a page
// adds beyond it is dropped and the answer becomes an error. What the socket does not take at
// once is written as soon as it can be, before the next request of the connection is read. A
// connection that is to close reads and drops what the client still sends until the client
// closes or the time limit passes, so that the answer is not lost to a reset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/memory/mem.h"
#include "host/links/vconn.h"
#include "platform/core/volmora.h"
#include "web/server/header.h"
#include "web/server/logon_checks.h"
#include "web/server/page_workers.h"
#include "web/server/pending.h"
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
  // Leaves work running past the page's return (a child process): the answer is finished when the
  // work says it is done; the server serves its other clients meanwhile.
  void Defer(std::unique_ptr<webserver::PendingPage> work) { pending = std::move(work); }
  // The answer has reached the server's answer limit (with `more` bytes still to come): what is
  // added from now on is dropped and the answer becomes an error.
  bool AnswerFull(size_t more = 0) const;
  // Takes back what the page added to the answer after its first `length` bytes (a page whose
  // work failed after it began to show its result).
  void CutAnswer(size_t length);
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
  size_t answer_limit = 0;      // bytes an answer may hold (0: any)
  bool answer_over = false;     // the page added more than the limit: the answer is an error
  long gzip_length = -1;        // the answer's compressed length once compressed (-2: it failed)
  // The request's job on a worker thread (page_workers.h): while there is one, the server leaves
  // the connection alone.
  std::shared_ptr<webserver::PageWorkers::Job> worker_job;
  bool OnWorker() const { return worker_job != nullptr; }
  std::string echo;             // the answer's head as the task console shows it
  // The logon of the request being answered: the rights of its user (-1 when none was checked or
  // the credentials were refused) and the user's name.
  int rights = -1;
  std::string user;

  // ---- The server side -----------------------------------------------------------------------
  // Where the connection's current request stands: its head is being read; its logon is being
  // checked; its body is being read; it waits for a connection place; its page runs (or its
  // answer is being made).
  enum class Step { kHead, kLogon, kBody, kPlace, kPage };
  Step step = Step::kHead;
  bool working = false;        // holds one of the server's connection places
  bool anonymous_place = false;  // ...one counted against its address's share
  bool database_page = false;  // the request's page runs on a worker or runs a program (a share of the places)
  bool database_place = false;  // ...and holds one of that share
  uint32_t head_start = 0;     // tick at which the head being read began (0: none begun)
  uint32_t progress = 0;       // tick of the last body bytes read, or answer bytes written
  bool body_follows = false;   // the admitted request's body is still to be read
  int refusal = 0;             // 401 or 403 for the request being answered, 0 when admitted
  int gate_right = 0;          // the right the gate asks for this request (0: open)
  std::string page_name;       // the upper-cased page name of the request being answered
  std::unique_ptr<webserver::PendingPage> pending;
  webserver::LogonWait logon_wait;
  // The credentials this connection proved (the Authorization value, kept while the connection
  // lives and wiped with it), their rights and user.
  std::string proved_authorization;
  int proved_rights = -1;
  std::string proved_user;
  // Where the server's last wait put the socket and the pending work's descriptor (-1: not).
  int poll_at = -1, pending_at = -1;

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
  bool Closing() const { return close_after_write_; }
  // The answer is out and the connection's sending side closed while the client still had bytes
  // on their way: what it sends is read and dropped until it closes (or the server's time limit
  // ends the wait). A client with nothing more on its way is disconnected at once.
  bool Lingering() const { return lingering_; }
  // Drops the answer still to be written (a client that does not read it).
  void DropOutput();
  // The reply to "FBUZEUC" that is due at a tick (0: none).
  uint32_t zapros_due = 0;
  bool zapros_pending = false;
  // The socket data moves on (for the server's wait).
  int Socket() const { return DataSocket(); }
  // The events the server's wait watches on the socket: POLLOUT while an answer is pending, else
  // POLLIN while there is room for what the client sends (a closing connection always reads).
  short Interest() const;
  bool Waiting() const { return (flags & vhost::kVConnected) == 0; }
  // The answer to the posted request has been written (or queued): read the next one.
  void Answered();
  // Posts the request to answer (KX_REQUEST with the target; KX_REQUESTBODY with a body).
  void PostRequest(const std::string& target, bool with_body);
  // The status of a refused request (400, 411, 413 or 414).
  int error_status = 400;

 private:
  void Flush();
  void Linger();
  void Echo(const char* bytes, size_t n);
  // New bytes from the client (n > 0), or a failed receive (n < 0).
  void Received(const char* bytes, int n);
  std::string echo_line_;
  bool echo_masking_ = false;
  webserver::WebServer* server_ = nullptr;
  std::string out_;
  size_t out_sent_ = 0;
  bool close_after_write_ = false;
  bool lingering_ = false;
};
