// The media ports' shared state and waits.
#include "alarm/media/media_port.h"

#include <chrono>
#include <cstring>

#include "host/tasks/taskserv.h"

using namespace vhost;

namespace alarms {

namespace {
// Carries one text over a link and lets the medium's task wait for the outcome. Reset sets the
// text and clears the last attempt; the link's events then write it in chunks and set the state,
// which wakes the task in WaitChange. The mutex mu_ guards the state, the error text and the send
// position between the two sides. LinkKeys separately reads the keys of a LINK string.
constexpr int kStopLookMs = 500;  // how often a wait looks at the task's stop request
}

MediaPort::~MediaPort() { Sclose(); }

// Keeps a pointer into the text, not a copy: the string must stay alive and unchanged until the
// attempt is over.
void MediaPort::Reset(const std::string* text) {
  task = GetCurTask();  // the port outlives a task that the dispatcher starts again
  std::lock_guard<std::mutex> lock(mu_);
  send_ = text != nullptr ? text->c_str() : nullptr;
  left_ = text != nullptr ? static_cast<int32_t>(text->size()) : 0;
  state_ = kLinkNone;
  error_[0] = '\0';
}

int32_t MediaPort::State() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

void MediaPort::SetState(int32_t state) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = state;
  }
  changed_.notify_all();
}

std::string MediaPort::ErrorText() {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

int32_t MediaPort::BytesLeft() {
  std::lock_guard<std::mutex> lock(mu_);
  return left_;
}

bool MediaPort::StopAsked() {
  const _task* self = GetCurTask();  // the waits run on the medium's task
  return self != nullptr && self->stop;
}

// Returns `seen` itself on timeout or stop, so the caller has to tell these apart. The wait is
// sliced: 1200 ms runs as 500, 500 and 200, with a look at the stop request between.
int32_t MediaPort::WaitChange(int32_t seen, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mu_);
  while (state_ == seen && !StopAsked()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                        std::chrono::milliseconds(kStopLookMs)));
  }
  return state_;
}

// A state change wakes this wait but does not end it; false means a stop cut it short.
bool MediaPort::Pause(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mu_);
  while (!StopAsked()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                        std::chrono::milliseconds(kStopLookMs)));
  }
  return false;
}

// True only when this write took the last byte. If Vwrite takes 200 of the last 300, 100 stay for
// the next call and the answer is false, as it is on a failed write.
bool MediaPort::WriteChunk() {
  const char* from;
  int n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (left_ <= 0 || send_ == nullptr) return false;
    from = send_;
    n = left_ < kChunk ? left_ : kChunk;
  }
  int w = Vwrite(from, n);
  std::lock_guard<std::mutex> lock(mu_);
  if (w <= 0) return false;
  send_ += w;
  left_ -= w;
  return left_ == 0;
}

void MediaPort::WriteOrHangUp(bool mark_all_sent) {
  if (BytesLeft() > 0) {
    if (WriteChunk()) Vctl(V_DISCONNECT, 0);
    return;
  }
  // Set before the hang-up, so that it cannot overwrite the state that the disconnect event sets.
  if (mark_all_sent) SetState(kLinkAllSent);
  Vctl(V_DISCONNECT, 0);
}

bool MediaPort::TakeNonstd(std::string* name, std::string* value) {
  char n[kVTextMax + 1] = "", v[kVTextMax + 1] = "";
  if (Vgetpar("NONSTD", n) <= 0) return false;
  // NONSTD yields the name of a parameter, and that name is then read for the value.
  Vgetpar(n, v);
  *name = n;
  *value = v;
  return true;
}

LinkKeys::LinkKeys(const std::string& link) : copy_(link.substr(0, kLinkChars)) {
  vcommon::Syntax(copy_.data(), items_);
}

std::string LinkKeys::Get(const char* key, size_t chars) const {
  const char* v = vcommon::GetPar(items_, key);
  return v != nullptr ? std::string(v).substr(0, chars) : std::string();
}

int MediaPort::TakeError() {
  char text[kVTextMax + 1] = "";
  int code = Verror(text);
  {
    // Text and state change under one lock, so a task that sees kLinkError also finds its reason.
    std::lock_guard<std::mutex> lock(mu_);
    std::snprintf(error_, sizeof error_, "%s", text);
    state_ = kLinkError;
  }
  changed_.notify_all();
  return code;
}

}  // namespace alarms
