// The web server's timers: when each connection's time limits are due (the head, a stalled body,
// an answer not taken, a lingering close, the keep-alive idle time, a failed logon's late answer,
// a page's work), how long the loop may wait, what happens when a limit passes, and the
// connection that gives way when the list is full.
#include <algorithm>
#include <string>

#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "web/server/server.h"
#include "web/server/server_shared.h"
#include "web/server/web.h"
#include "web/server/web_root.h"

using namespace vcommon;
using namespace vhost;

namespace webserver {
namespace {

// The earlier of two due ticks (0: none).
uint32_t Earlier(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return static_cast<int32_t>(a - b) <= 0 ? a : b;
}

}  // namespace

uint32_t WebServer::NextDue(const web* c) const {
  if (c->OnWorker()) return 0;  // its job has the connection; the job's end wakes the loop
  if (c->connect_time == 0 || c->Waiting() || (c->flags & kVDisconnecting) != 0) return 0;
  auto after = [](uint32_t tick, int ms) {
    uint32_t due = tick + static_cast<uint32_t>(ms) + 1;
    return due == 0 ? 1 : due;
  };
  uint32_t due = 0;
  if (c->zapros_pending) due = Earlier(due, c->zapros_due == 0 ? 1 : c->zapros_due);
  if (c->pending != nullptr) due = Earlier(due, c->pending->Due());
  if (c->Lingering()) return Earlier(due, after(c->progress, options_.linger_ms));
  if (c->OutputPending()) return Earlier(due, after(c->progress, options_.head_limit_ms));
  switch (c->step) {
    case web::Step::kHead:
      due = Earlier(due, c->head_start != 0 ? after(c->head_start, options_.head_limit_ms)
                                            : after(c->last_activity, options_.keep_alive_ms));
      break;
    case web::Step::kBody:
      due = Earlier(due, after(c->progress, options_.head_limit_ms));
      break;
    case web::Step::kLogon:
      due = Earlier(due, c->logon_wait.Due());
      break;
    default:
      break;
  }
  return due;
}

int WebServer::IdleWaitMs() const {
  uint32_t now = TickCount();
  auto left = [now](uint32_t due) {
    auto ms = static_cast<int32_t>(due - now);
    return ms > 0 ? ms : 0;
  };
  int ms = index_ == 0 ? left(cleanup_tick_ + static_cast<uint32_t>(options_.cleanup_ms) + 1) : -1;
  if (open_failed_) ms = std::min(ms, left(next_open_));
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    uint32_t due = NextDue(static_cast<const web*>(v));
    if (due != 0) ms = ms < 0 ? left(due) : std::min(ms, left(due));
  }
  return ms;
}

void WebServer::Timers() {
  uint32_t now = TickCount();
  if (index_ == 0 && CheckTick(cleanup_tick_) > static_cast<uint32_t>(options_.cleanup_ms)) {
    cleanup_tick_ = now;
    int n = DeleteFiles((web_root_ + "/Temp").c_str(), options_.cleanup_age);
    if (n > 0) DebugMsg("WebTask: %d old files of the Temp folder deleted", n);
  }
  const int limit_s = options_.head_limit_ms / 1000;
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    auto* c = static_cast<web*>(v);
    if (c->OnWorker()) continue;
    if (c->zapros_pending && TickReached(now, c->zapros_due)) {
      c->zapros_pending = false;
      c->Vwrite("ZAPROS", 6);
    }
    uint32_t due = NextDue(c);
    if (due == 0 || !TickReached(now, due)) continue;
    if (c->Lingering()) {
      c->Vctl(V_DISCONNECT, 0);
    } else if (c->OutputPending()) {
      Drop(c, ("ответ не забирается клиентом " + std::to_string(limit_s) + " с").c_str());
    } else if (c->step == web::Step::kHead && c->head_start != 0 && TickReached(now, c->head_start + options_.head_limit_ms)) {
      Drop(c, ("заголовок запроса не получен за " + std::to_string(limit_s) + " с").c_str());
    } else if (c->step == web::Step::kHead && c->head_start == 0 && TickReached(now, c->last_activity + options_.keep_alive_ms)) {
      c->Vctl(V_DISCONNECT, 0);
      c->last_activity = now;
    } else if (c->step == web::Step::kBody && TickReached(now, c->progress + options_.head_limit_ms)) {
      Drop(c, ("тело запроса не поступает " + std::to_string(limit_s) + " с").c_str());
    } else if (c->step == web::Step::kLogon) {
      ResumeLogon(c);  // a failure's answer is due
    }
  }
}

void WebServer::Drop(web* c, const char* why) {
  Audit(c, "Закрыт: %s", why);
  c->DropOutput();
  c->Vctl(V_DISCONNECT, 0);
}

namespace {

// Whether candidate `a` makes room before `b` (< 0), after it (> 0) or alike (0): the lower rank
// first, then the older tick; rank 2 (no candidate) ranks alike.
int CompareCandidates(const WebServer::Shared::Candidate& a, const WebServer::Shared::Candidate& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.rank == 2) return 0;
  int32_t older = static_cast<int32_t>(a.tick - b.tick);
  return older < 0 ? -1 : older > 0 ? 1 : 0;
}

}  // namespace

void WebServer::EvictNewcomer() {
  for (const WebServer* loop : s_.loops) {
    if (!loop->full_) return;  // a loop with room takes the client
  }
  Shared::Candidate mine;
  web* chosen = nullptr;
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    auto* c = static_cast<web*>(v);
    if (c->OnWorker()) continue;
    if ((c->flags & kVDisconnecting) != 0 && !c->Waiting()) mine.closing = true;
    if (c->working || c->Waiting() || c->step != web::Step::kHead || c->OutputPending() || c->Closing()) continue;
    // Kept open after an answer with no new request begun; else still sending its first head.
    Shared::Candidate here = mine;
    here.rank = c->head_start == 0 ? (c->reader.fill() == 0 ? 0 : 2) : 1;
    here.tick = here.rank == 0 ? c->last_activity : c->head_start;
    if (CompareCandidates(here, mine) < 0) {
      mine.rank = here.rank;
      mine.tick = here.tick;
      chosen = c;
    }
  }
  {
    // Every loop sees the waiting client (each full list watches the listening socket) and looks
    // at its list; once all have looked since the last client came in, the one holding the
    // server's best candidate closes it, and nobody does while a connection closes already (the
    // client takes its room). The loops look again as long as the client waits.
    std::lock_guard<std::mutex> guard(s_.room_lock);
    s_.candidates.resize(s_.loops.size());
    mine.accepted = s_.accepted;
    s_.candidates[static_cast<size_t>(index_)] = mine;
    for (size_t i = 0; i < s_.candidates.size(); ++i) {
      const Shared::Candidate& other = s_.candidates[i];
      if (other.closing || other.accepted != s_.accepted) return;
      if (static_cast<int>(i) == index_) continue;
      int order = CompareCandidates(other, mine);
      if (order < 0 || (order == 0 && static_cast<int>(i) < index_)) return;  // another loop's goes first
    }
    if (chosen == nullptr) return;
    s_.candidates[static_cast<size_t>(index_)].closing = true;  // until the client comes in
  }
  Drop(chosen, mine.rank == 0 ? "уступил место новому клиенту после простоя"
                              : "уступил место новому клиенту, не прислав запрос");
}

}  // namespace webserver
