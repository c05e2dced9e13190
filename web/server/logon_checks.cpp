// Password checks on worker threads, one at a time per user name, remembered and renewed passes,
// and late answers to failures (see logon_checks.h).
#include "web/server/logon_checks.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/codec/md5.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "platform/os/thread_name.h"
#include "web/server/pending.h"
#include "web/server/logon_gate.h"

namespace webserver {
namespace {

// Moves each password check from the server's loops to worker threads and back. Start or
// Remembered makes a job, Submit queues it, Work runs the check and signals the eventfd, and
// Collect books the result and marks the job done. Two locks divide the state: lock_ guards the
// queue and the ended list shared with the workers, state_ the maps by key and name. Submit takes
// lock_ while state_ is held, so state_ must never be taken under lock_.
constexpr size_t kMostRemembered = 4096;
constexpr size_t kMostSuspects = 16384;
constexpr size_t kShownUserChars = 64;

// A user name as the log shows it: printable ASCII and UTF-8 kept, anything else as '?'.
std::string Shown(const std::string& user) {
  std::string out;
  for (char c : user.substr(0, kShownUserChars)) {
    auto b = static_cast<unsigned char>(c);
    // The quote goes too, because the log lines put the name between quotes.
    out += b < 0x20 || b == 0x7F || c == '\'' ? '?' : c;
  }
  return out;
}

}  // namespace

LogonJob::~LogonJob() { explicit_bzero(password.data(), password.size()); }

bool LogonWait::Over(uint32_t now) const {
  // Pairs with the release store in Collect: once done reads true, rights and answer_due are final
  // and may be read without a lock.
  if (!job->done.load(std::memory_order_acquire)) return false;
  return job->rights != -1 || job->answer_due == 0 || TickReached(now, job->answer_due);
}

uint32_t LogonWait::Due() const {
  return job != nullptr && job->done.load(std::memory_order_acquire) && job->rights == -1 ? job->answer_due : 0;
}

LogonChecks::LogonChecks(LogonTimes times, int threads) : times_(times), secret_(vcore::RandomHex(32)) {
  // Made before the threads start, since Work writes to it; for the same reason the destructor
  // closes it only after the joins.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

LogonChecks::~LogonChecks() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // Checks not yet begun are dropped and their jobs never become done; one already running is
    // finished before join returns.
    queue_.clear();
  }
  more_.notify_all();
  for (std::thread& t : workers_) t.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::string LogonChecks::Key(const std::string& address, const std::string& authorization) const {
  std::string text = address + '\n' + authorization;
  unsigned char digest[vcommon::kMd5DigestSize];
  // Keyed with a secret drawn at random for each LogonChecks, so digests of one object mean
  // nothing to another.
  vcommon::hmac_md5(text.data(), static_cast<int32_t>(text.size()), secret_.data(),
                    static_cast<int32_t>(secret_.size()), digest);
  explicit_bzero(text.data(), text.size());
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::shared_ptr<LogonJob> LogonChecks::MakeJob(const std::string& key, const std::string& address,
                                               const std::string& authorization) {
  auto made = std::make_shared<LogonJob>();
  made->key = key;
  made->address = address;
  if (!ParseBasic(authorization.c_str(), &made->user, &made->password)) {
    // rights is still -1 and answer_due 0, so Over lets the request go on at once, and no failure
    // is counted.
    made->done = true;  // nothing to check: refused
    return made;
  }
  // The name digest leaves the address out: one user name tried from two addresses shares one
  // line, but has a row of failures for each address.
  made->name = Key("", "user " + made->user);
  made->suspect = Key(address, "user " + made->user);
  return made;
}

bool LogonChecks::Remembered(const std::string& key, const std::string& address,
                             const std::string& authorization, uint32_t now, int* rights, std::string* user) {
  std::lock_guard<std::mutex> guard(state_);
  auto it = remembered_.find(key);
  if (it == remembered_.end()) return false;
  Memory& m = it->second;
  // The unsigned difference stays right when the tick counter wraps: since 0xFFFFFFF0 and now 0x10
  // give 32.
  if (now - m.since >= times_.remember_ms) {
    remembered_.erase(it);
    return false;
  }
  *rights = m.rights;
  *user = m.user;
  auto running = running_.find(key);
  // With the default times a renewal starts from 30 s on. The renewing flag keeps later requests
  // from starting a second one while it runs.
  if (!m.renewing && now - m.since >= times_.remember_ms / 2 &&
      (running == running_.end() || running->second.expired())) {
    // Known to have passed: checked again without waiting in its name's line.
    std::shared_ptr<LogonJob> job = MakeJob(key, address, authorization);
    if (!job->done) {
      job->renewal = true;
      m.renewing = true;
      running_[key] = job;
      Submit(job);
    }
  }
  return true;
}

std::shared_ptr<LogonJob> LogonChecks::Start(const std::string& address, const std::string& authorization) {
  std::string key = Key(address, authorization);
  std::lock_guard<std::mutex> state(state_);
  if (auto it = running_.find(key); it != running_.end()) {
    if (std::shared_ptr<LogonJob> job = it->second.lock()) return job;
  }
  std::shared_ptr<LogonJob> job = MakeJob(key, address, authorization);
  if (job->done) return job;
  running_[key] = job;
  Name& name = names_[job->name];
  if (name.checking) {
    // The line holds the job weakly, so the requests alone keep it alive; once all have let go,
    // NextOfName finds it expired and skips it.
    name.line.emplace_back(key, job);
  } else {
    name.checking = true;
    Submit(job);
  }
  return job;
}

void LogonChecks::Submit(const std::shared_ptr<LogonJob>& job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(job);
  }
  more_.notify_one();
}

// Called with state_ held when a name's check has ended. The ends take turns, beginning with the
// newest: with A, B, C in line, C goes first, then A, then B. A dropped job does not use up a
// turn. When nobody is left, the entry goes, and its checking flag with it.
void LogonChecks::NextOfName(const std::string& digest) {
  auto it = names_.find(digest);
  if (it == names_.end()) return;
  Name& name = it->second;
  while (!name.line.empty()) {
    auto [key, waiting] = std::move(name.newest ? name.line.back() : name.line.front());
    if (name.newest) {
      name.line.pop_back();
    } else {
      name.line.pop_front();
    }
    if (std::shared_ptr<LogonJob> job = waiting.lock()) {
      name.newest = !name.newest;
      Submit(job);
      return;
    }
    // Every request of this one has gone: it is not checked.
    if (auto r = running_.find(key); r != running_.end() && r->second.expired()) running_.erase(r);
  }
  names_.erase(it);
}

void LogonChecks::Work() {
  vos::NameThisThread("web logon");
  for (;;) {
    std::shared_ptr<LogonJob> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      more_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    // Runs without a lock, so the slow hash holds up neither Submit nor Collect.
    int rights = CheckLogon(job->user.c_str(), job->password.c_str());
    explicit_bzero(job->password.data(), job->password.size());
    {
      std::lock_guard<std::mutex> guard(lock_);
      job->rights = rights;
      ended_.push_back(job);
    }
    uint64_t one = 1;
    // Written after the job is in ended_, so a server woken by it finds the job there.
    ssize_t n = ::write(wake_fd_, &one, sizeof one);
    (void)n;
  }
}

uint32_t LogonChecks::FailureDelay(int failures) const {
  if (failures > 16) return times_.longest_delay_ms;
  // Needs failures of at least 1. The 1st gives 500 ms, the 6th 500 << 5 = 16000, the 7th 32000,
  // cut to 30000; the test above keeps the shift small.
  return std::min<uint64_t>(times_.longest_delay_ms, uint64_t{times_.first_delay_ms} << (failures - 1));
}

void LogonChecks::Collect(uint32_t now, std::vector<std::string>* lines) {
  uint64_t count;
  // Emptied before ended_ is taken: a check that ends in between makes the descriptor readable
  // again. The other way round, its signal could be lost.
  while (::read(wake_fd_, &count, sizeof count) > 0) {
  }
  std::vector<std::shared_ptr<LogonJob>> ended;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ended.swap(ended_);
  }
  std::lock_guard<std::mutex> state(state_);
  for (const auto& job : ended) {
    if (auto it = running_.find(job->key); it != running_.end() && it->second.lock() == job) running_.erase(it);
    // A renewal never took its name's turn, so it must not pass the turn on.
    if (!job->renewal) NextOfName(job->name);
    if (job->rights >= 0) {
      remembered_[job->key] = {job->rights, job->user, now};
    } else if (job->renewal) {
      // The pass no longer holds (-1: a new password, a user made inactive) or could not be
      // checked (-2): forgotten, or kept for the rest of its time.
      if (auto it = remembered_.find(job->key); it != remembered_.end()) {
        if (job->rights == -1) {
          remembered_.erase(it);
        } else {
          it->second.renewing = false;
        }
      }
    } else if (job->rights == -1) {
      Suspect& s = suspects_[job->suspect];
      if (s.failures > 0 && now - s.last_failure >= times_.forget_failures_ms) s.failures = 0;
      ++s.failures;
      s.last_failure = now;
      uint32_t delay = FailureDelay(s.failures);
      job->answer_due = now + delay;
      // 0 stands for "at once", so a due tick that wraps to exactly 0 is moved to 1.
      if (job->answer_due == 0) job->answer_due = 1;
      lines->push_back(job->address + " Отказ во входе пользователю '" + Shown(job->user) + "' (" +
                       std::to_string(s.failures) + " подряд для этого имени с этого адреса); ответ через " +
                       std::to_string(delay) + " мс");
    } else {
      lines->push_back(job->address + " Вход пользователя '" + Shown(job->user) +
                       "' не проверен: таблица пользователей недоступна");
    }
  }
  // Last, after rights and answer_due are set, because a waiting loop may act on the job as soon
  // as it sees done.
  for (const auto& job : ended) job->done.store(true, std::memory_order_release);
  Forget(now);
}

void LogonChecks::Forget(uint32_t now) {
  if (remembered_.size() > kMostRemembered) {
    std::erase_if(remembered_, [&](const auto& e) { return now - e.second.since >= times_.remember_ms; });
    // Costs users no more than a new check, whereas clearing suspects_ would end rows of failures;
    // there, entries younger than the longest delay stay even above the count.
    if (remembered_.size() > kMostRemembered) remembered_.clear();
  }
  if (suspects_.size() > kMostSuspects) {
    std::erase_if(suspects_, [&](const auto& e) { return now - e.second.last_failure >= times_.forget_failures_ms; });
  }
  if (suspects_.size() > kMostSuspects) {  // names sprayed from everywhere: keep the recent ones
    std::erase_if(suspects_, [&](const auto& e) { return now - e.second.last_failure >= times_.longest_delay_ms; });
  }
}

}  // namespace webserver
