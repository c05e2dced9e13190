// Password checks on worker threads, remembered passes and slowed failures (see logon_checks.h).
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

constexpr size_t kMostRemembered = 4096;
constexpr size_t kMostSuspects = 16384;
constexpr size_t kShownUserChars = 64;

// A user name as the log shows it: printable ASCII and UTF-8 kept, anything else as '?'.
std::string Shown(const std::string& user) {
  std::string out;
  for (char c : user.substr(0, kShownUserChars)) {
    auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b == 0x7F || c == '\'' ? '?' : c;
  }
  return out;
}

}  // namespace

LogonChecks::LogonChecks(int threads) : secret_(vcore::RandomHex(32)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

LogonChecks::~LogonChecks() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    for (auto& job : queue_) explicit_bzero(job->password.data(), job->password.size());
    queue_.clear();
  }
  more_.notify_all();
  for (std::thread& t : workers_) t.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::string LogonChecks::Key(const std::string& address, const std::string& authorization) const {
  std::string text = address + '\n' + authorization;
  unsigned char digest[vcommon::kMd5DigestSize];
  vcommon::hmac_md5(text.data(), static_cast<int32_t>(text.size()), secret_.data(),
                    static_cast<int32_t>(secret_.size()), digest);
  explicit_bzero(text.data(), text.size());
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

bool LogonChecks::Remembered(const std::string& key, int* rights, std::string* user) {
  std::lock_guard<std::mutex> guard(state_);
  auto it = remembered_.find(key);
  if (it == remembered_.end()) return false;
  uint32_t now = vcommon::TickCount();
  if (now - it->second.since >= kRememberMs) {
    remembered_.erase(it);
    return false;
  }
  *rights = it->second.rights;
  *user = it->second.user;
  return true;
}

bool LogonChecks::Start(const std::string& address, const std::string& authorization, uint32_t now,
                        std::shared_ptr<LogonJob>* job, uint32_t* due) {
  std::string key = Key(address, authorization);
  std::lock_guard<std::mutex> state(state_);
  if (auto it = running_.find(key); it != running_.end()) {
    *job = it->second;
    return true;
  }
  auto made = std::make_shared<LogonJob>();
  made->key = key;
  made->address = address;
  if (!ParseBasic(authorization.c_str(), &made->user, &made->password)) {
    made->done = true;  // nothing to check: refused
    *job = made;
    return true;
  }
  made->suspect = Key(address, "user " + made->user);
  Suspect& a = suspects_[made->suspect];
  if (a.failures > 0 && now - a.last_failure >= kForgetFailuresMs) a.failures = 0;
  if (a.running || (a.failures > 0 && !TickReached(now, a.not_before))) {
    explicit_bzero(made->password.data(), made->password.size());
    *due = a.running ? 0 : a.not_before;
    return false;
  }
  a.running = true;
  running_[key] = made;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(made);
  }
  more_.notify_one();
  *job = made;
  return true;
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
    int rights = CheckLogon(job->user.c_str(), job->password.c_str());
    explicit_bzero(job->password.data(), job->password.size());
    {
      std::lock_guard<std::mutex> guard(lock_);
      job->rights = rights;
      ended_.push_back(job);
    }
    uint64_t one = 1;
    ssize_t n = ::write(wake_fd_, &one, sizeof one);
    (void)n;
  }
}

void LogonChecks::Collect(uint32_t now, std::vector<std::string>* lines) {
  uint64_t count;
  while (::read(wake_fd_, &count, sizeof count) > 0) {
  }
  std::vector<std::shared_ptr<LogonJob>> ended;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ended.swap(ended_);
  }
  std::lock_guard<std::mutex> state(state_);
  for (const auto& job : ended) {
    running_.erase(job->key);
    Suspect& a = suspects_[job->suspect];
    a.running = false;
    if (job->rights >= 0) {
      remembered_[job->key] = {job->rights, job->user, now};
      a.failures = 0;
    } else if (job->rights == -1) {
      ++a.failures;
      uint32_t delay = a.failures > 7 ? kLongestDelayMs
                                      : std::min(kLongestDelayMs, kFirstDelayMs << (a.failures - 1));
      a.not_before = now + delay;
      a.last_failure = now;
      lines->push_back(job->address + " Отказ во входе пользователю '" + Shown(job->user) + "' (" +
                       std::to_string(a.failures) + " подряд для этого имени с этого адреса); следующая проверка не ранее чем через " +
                       std::to_string(delay) + " мс");
    } else {
      lines->push_back(job->address + " Вход пользователя '" + Shown(job->user) +
                       "' не проверен: таблица пользователей недоступна");
    }
  }
  for (const auto& job : ended) job->done.store(true, std::memory_order_release);
  Forget(now);
}

void LogonChecks::Forget(uint32_t now) {
  if (remembered_.size() > kMostRemembered) {
    std::erase_if(remembered_, [now](const auto& e) { return now - e.second.since >= kRememberMs; });
    if (remembered_.size() > kMostRemembered) remembered_.clear();
  }
  if (suspects_.size() > kMostSuspects) {
    std::erase_if(suspects_, [now](const auto& e) {
      return !e.second.running && (e.second.failures == 0 || now - e.second.last_failure >= kForgetFailuresMs);
    });
  }
  if (suspects_.size() > kMostSuspects) {  // names sprayed from everywhere: keep the waits that run
    std::erase_if(suspects_, [now](const auto& e) { return !e.second.running && TickReached(now, e.second.not_before); });
  }
}

}  // namespace webserver
