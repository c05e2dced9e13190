// The web server's password checks, off its event thread. A check of HTTP Basic credentials
// against the core's user table takes a slow hash (tens of milliseconds, more under load): it
// runs on worker threads while the server goes on serving its other clients, and the server
// collects the result when the checker's descriptor becomes readable. Credentials that passed are
// remembered for a short time per client address (as a keyed digest, never as the password), so
// that a client opening connection after connection is checked once; checks of the same
// credentials from the same address that overlap share one run. Failures slow down the user name
// they were for, from their address: one check at a time for that name and address, and after n
// failures in a row the next waits 500 ms x 2^(n-1), at most 30 s; a success ends the wait.
// Other users from the same address (all users share one address behind a reverse proxy) are
// never held by them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webserver {

// One check: its credentials while it waits, its result once collected.
struct LogonJob {
  std::string key;      // digest of the address and the credentials
  std::string address;
  std::string suspect;  // the address and a digest of the user name: what failures slow down
  std::string user;     // as sent (for the log; cleaned there)
  std::string password; // wiped once checked
  int rights = -1;      // the check's result: rights, -1 refused, -2 user table unreadable
  std::atomic<bool> done{false};  // set by Collect: the result may be read
};

// What a request waits for while its logon is checked: the start of a check delayed for its
// address (job empty, `due` the tick to try again; 0: when the address's running check ends), or
// the running check.
struct LogonWait {
  std::shared_ptr<LogonJob> job;
  uint32_t due = 0;
  bool waiting = false;
};

class LogonChecks {
 public:
  static constexpr uint32_t kRememberMs = 60000;   // a passed credential is taken again this long
  static constexpr uint32_t kFirstDelayMs = 500;   // the wait after the first failure
  static constexpr uint32_t kLongestDelayMs = 30000;
  static constexpr uint32_t kForgetFailuresMs = 15 * 60000;

  explicit LogonChecks(int threads = 2);
  ~LogonChecks();
  LogonChecks(const LogonChecks&) = delete;
  LogonChecks& operator=(const LogonChecks&) = delete;

  // Readable when checks have ended: the server then calls Collect. The other calls may come
  // from any of the server's loops.
  int Fd() const { return wake_fd_; }

  // The keyed digest of credentials from an address (what is remembered instead of them).
  std::string Key(const std::string& address, const std::string& authorization) const;

  // The rights and user remembered for the key, when it passed a check less than kRememberMs ago.
  bool Remembered(const std::string& key, int* rights, std::string* user);

  // Starts the check of the credentials of an Authorization value, or joins the running one of
  // the same key. Returns false (and nothing started) while the user name must wait at this
  // address: `due` is then the tick to try again, or 0 to try when the running check of the name
  // has been collected.
  // Credentials that are no Basic user:password give a job that is done at once with -1.
  bool Start(const std::string& address, const std::string& authorization, uint32_t now,
             std::shared_ptr<LogonJob>* job, uint32_t* due);

  // On the server's thread: takes the ended checks, marks them done, remembers those that passed
  // and counts failures per user name and address. `lines` gets one text per failure for the log
  // (no secret).
  void Collect(uint32_t now, std::vector<std::string>* lines);

 private:
  struct Suspect {
    int failures = 0;
    uint32_t not_before = 0;
    uint32_t last_failure = 0;
    bool running = false;
  };
  struct Memory {
    int rights;
    std::string user;
    uint32_t since;
  };

  void Work();
  void Forget(uint32_t now);

  std::string secret_;
  int wake_fd_ = -1;
  std::mutex lock_;
  std::condition_variable more_;
  bool stopping_ = false;
  std::deque<std::shared_ptr<LogonJob>> queue_;
  std::vector<std::shared_ptr<LogonJob>> ended_;
  std::vector<std::thread> workers_;
  std::mutex state_;  // the maps below: the server's loops
  std::map<std::string, std::shared_ptr<LogonJob>> running_;  // by key
  std::map<std::string, Memory> remembered_;                  // by key
  std::map<std::string, Suspect> suspects_;  // by address and user name
};

}  // namespace webserver
