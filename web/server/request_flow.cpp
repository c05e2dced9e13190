// The way of a request from its head to its answer: the logon gate (credentials proved on this
// connection, remembered for the address, or checked off the loop), the body, and a place among
// the connections served at a time.
#include <algorithm>
#include <vector>
#include <string.h>
#include <string>

#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "web/server/dispatch.h"
#include "web/server/server.h"
#include "web/server/server_shared.h"
#include "web/server/web.h"

using namespace vcommon;
using vhost::Vconn;

namespace webserver {

void WebServer::Admit(web* c, bool body_follows) {
  c->body_follows = body_follows;
  c->refusal = 0;
  c->rights = -1;
  c->user.clear();
  std::string page = c->reader.target();
  page.resize(std::min(page.size(), page.find('?')));
  for (char& ch : page) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  const PageRow* row = FindPage(page.c_str(), nullptr);
  bool static_file = row == nullptr;
  c->database_page = row != nullptr && row->run != Run::kLoop;
  int right = PageRight(static_file ? page.c_str() : row->name, static_file);
  bool open = right == 0 || anonymous_.Open(static_file ? "" : row->name, static_file);
  c->gate_right = open ? 0 : right;
  // Credentials that come are checked even where the page is open: XMLQUERY asks for the right
  // of the job it is sent, and a logged-on client's request is not one of those without a logon,
  // whose places are bounded.
  const char* authorization = c->RequestHeader("AUTHORIZATION");
  if (authorization == nullptr || authorization[0] == '\0') {
    Decide(c, -1, "");
    return;
  }
  if (!c->proved_authorization.empty() && c->proved_authorization == authorization) {
    Decide(c, c->proved_rights, c->proved_user);
    return;
  }
  std::string key = checks_.Key(c->client_address, authorization);
  int rights = -1;
  std::string user;
  if (checks_.Remembered(key, c->client_address, authorization, TickCount(), &rights, &user)) {
    Prove(c, authorization, rights, user);
    Decide(c, rights, user);
    return;
  }
  c->step = web::Step::kLogon;
  c->logon_wait.job = checks_.Start(c->client_address, authorization);
  ResumeLogon(c);
}

void WebServer::Prove(web* c, const char* authorization, int rights, const std::string& user) {
  explicit_bzero(c->proved_authorization.data(), c->proved_authorization.size());
  c->proved_authorization = authorization;
  c->proved_rights = rights;
  c->proved_user = user;
}

void WebServer::ResumeLogon(web* c) {
  if (!c->logon_wait.Over(TickCount())) return;  // still checked, or a failure answered later
  std::shared_ptr<LogonJob> job = std::move(c->logon_wait.job);
  if (job->rights >= 0) {
    const char* authorization = c->RequestHeader("AUTHORIZATION");
    Prove(c, authorization != nullptr ? authorization : "", job->rights, job->user);
  }
  Decide(c, job->rights, job->user);
}

void WebServer::CollectLogons() {
  std::vector<std::string> lines;
  checks_.Collect(TickCount(), &lines);
  for (const std::string& line : lines) LogLine("%s\n", line.c_str());
  WakeAll();  // the other loops' connections may have waited for these
  ResumeLogons();
}

void WebServer::ResumeLogons() {
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    auto* c = static_cast<web*>(v);
    if (c->step == web::Step::kLogon) ResumeLogon(c);
  }
}

void WebServer::Decide(web* c, int rights, const std::string& user) {
  c->rights = rights;
  c->user = rights >= 0 ? user : "";
  if (c->gate_right != 0) {
    if (rights == -2) DebugMsg("WebTask: the user table cannot be read");
    if (rights < 0) {
      c->refusal = 401;
    } else if ((rights & c->gate_right) != c->gate_right) {
      c->refusal = 403;
    }
  }
  if (c->refusal != 0) {  // answered at once, the body (if any) unread
    c->step = web::Step::kPage;
    c->PostRequest(c->reader.target(), false);
    if (c != serving_) again_ = true;
    return;
  }
  if (c->body_follows) {
    c->step = web::Step::kBody;
    c->progress = TickCount();
    c->ParseHeld();
    return;
  }
  TakePlace(c);
}

bool WebServer::TryTakePlace(web* c) {
  std::lock_guard<std::mutex> guard(s_.place_lock);
  if (s_.working >= options_.max_connections) return false;
  if (c->database_page && s_.database_working >= options_.database_places) return false;
  if (c->proved_rights < 0) {
    // Requests without a logon, from this address and from all, hold no more than their shares.
    if (s_.anonymous_working >= options_.anonymous_total) return false;
    int& held = s_.anonymous_held[c->client_address];
    if (held >= options_.anonymous_places) return false;
    ++held;
    ++s_.anonymous_working;
    c->anonymous_place = true;
  }
  if (c->database_page) {
    ++s_.database_working;
    c->database_place = true;
  }
  ++s_.working;
  c->working = true;
  return true;
}

void WebServer::TakePlace(web* c) {
  if (!c->working && !TryTakePlace(c)) {
    if (c->step != web::Step::kPlace) ++s_.place_waiters;
    c->step = web::Step::kPlace;
    c->progress = TickCount();  // first come, first served
    return;
  }
  if (c->step == web::Step::kPlace) --s_.place_waiters;
  c->step = web::Step::kPage;
  c->PostRequest(c->reader.target(), c->reader.has_body());
  if (c != serving_) again_ = true;  // the one being served takes it in this pass
}

void WebServer::ReleasePlace(web* c) {
  if (c->step == web::Step::kPlace) {  // a waiting request that goes with its connection
    c->step = web::Step::kHead;
    --s_.place_waiters;
  }
  if (!c->working) return;
  {
    std::lock_guard<std::mutex> guard(s_.place_lock);
    --s_.working;
    if (c->anonymous_place) {
      --s_.anonymous_working;
      auto it = s_.anonymous_held.find(c->client_address);
      if (it != s_.anonymous_held.end() && --it->second <= 0) s_.anonymous_held.erase(it);
    }
    if (c->database_place) --s_.database_working;
  }
  c->working = false;
  c->anonymous_place = false;
  c->database_place = false;
  if (s_.place_waiters > 0) {
    WakeAll();  // a request of another loop may take it
    GrantPlaces();
  }
}

void WebServer::GrantPlaces() {
  // The loop's waiting requests in the order they came; one that may not have a place yet lets
  // those behind it pass.
  std::vector<web*> waiting;
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    auto* c = static_cast<web*>(v);
    if (c->step == web::Step::kPlace) waiting.push_back(c);
  }
  std::sort(waiting.begin(), waiting.end(),
            [](const web* a, const web* b) { return static_cast<int32_t>(a->progress - b->progress) < 0; });
  for (web* c : waiting) TakePlace(c);
}

}  // namespace webserver
