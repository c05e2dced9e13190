// The web server's password checks, off its event thread. A check of HTTP Basic credentials
// against the core's user table takes a slow hash (tens of milliseconds, more under load): it
// runs on worker threads while the server goes on serving its other clients, and the server
// collects the result when the checker's descriptor becomes readable. Credentials that passed are
// remembered per client address (as a keyed digest, never as the password) for a minute from
// their check, and a pass in use is checked again in the background once it is half that old, so
// that a client opening connection after connection never waits for a check while its pass
// holds; checks of the same credentials from the same address that overlap share one run.
//
// A request's credentials are checked as soon as a checker is free for its user name: one check
// of a name runs at a time, so that guesses of one name never hold more than one checker and the
// other names always find one. The others of the name wait in line and go, in turn, the last that
// came and the one that has waited longest: a user who has just typed the password is checked
// next unless more came after it, and no check waits for ever. A check whose requests have all
// gone before its turn is dropped. A success is answered at once, and does not end a row of
// failures. A failure is answered late: after n failures in a row of the name from the address,
// the n-th answer waits 500 ms x 2^(n-1), at most 30 s, so a guesser gets few answers a minute on
// each connection, while the right password of the same name from the same address is never held
// behind them. A row is forgotten 15 minutes after its last failure.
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
#include <utility>
#include <vector>

namespace webserver {

// The times of the checks (the tests shorten them).
struct LogonTimes {
  uint32_t remember_ms = 60000;     // a passed credential is taken again this long after its check
  uint32_t first_delay_ms = 500;    // the answer to the first failure in a row waits this long
  uint32_t longest_delay_ms = 30000;
  uint32_t forget_failures_ms = 15 * 60000;
};

// One check: its credentials while it waits, its result once collected.
struct LogonJob {
  ~LogonJob();
  std::string key;      // digest of the address and the credentials
  std::string address;
  std::string name;     // a digest of the user name: one check of it runs at a time
  std::string suspect;  // the address and a digest of the user name: what failures slow down
  std::string user;     // as sent (for the log; cleaned there)
  std::string password; // wiped once checked, or when the job goes unchecked
  bool renewal = false; // renews a remembered pass: no request waits for it
  int rights = -1;      // the check's result: rights, -1 refused, -2 user table unreadable
  uint32_t answer_due = 0;        // a failure: the tick its answer may go (0: at once)
  std::atomic<bool> done{false};  // set by Collect: the result may be read
};

// What a request waits for while its logon is checked: its check, then, when it failed, the tick
// its answer may go.
struct LogonWait {
  std::shared_ptr<LogonJob> job;
  // Whether the request may go on at `now`.
  bool Over(uint32_t now) const;
  // The tick the wait ends when only time holds it (a failure's answer), else 0.
  uint32_t Due() const;
};

class LogonChecks {
 public:
  explicit LogonChecks(LogonTimes times = {}, int threads = 2);
  ~LogonChecks();
  LogonChecks(const LogonChecks&) = delete;
  LogonChecks& operator=(const LogonChecks&) = delete;

  // Readable when checks have ended: the server then calls Collect. The other calls may come
  // from any of the server's loops.
  int Fd() const { return wake_fd_; }

  // The keyed digest of credentials from an address (what is remembered instead of them).
  std::string Key(const std::string& address, const std::string& authorization) const;

  // The rights and user remembered for the key, when it passed a check less than `remember_ms`
  // before `now`. A pass half that old has its credentials (`address`, `authorization`: those
  // the key was made of) checked again in the background; the check renews it or, when they no
  // longer pass, forgets it.
  bool Remembered(const std::string& key, const std::string& address, const std::string& authorization,
                  uint32_t now, int* rights, std::string* user);

  // The check of the credentials of an Authorization value from an address: started, or in line
  // behind the check of the same user name, or the running one of the same key that it joins.
  // Credentials that are no Basic user:password give a job that is done at once with -1.
  std::shared_ptr<LogonJob> Start(const std::string& address, const std::string& authorization);

  // On the server's thread: takes the ended checks, remembers those that passed, counts failures
  // per user name and address and sets when each failure is answered, starts the next check of
  // each name and marks the jobs done. `lines` gets one text per failure for the log (no secret).
  void Collect(uint32_t now, std::vector<std::string>* lines);

 private:
  struct Suspect {
    int failures = 0;
    uint32_t last_failure = 0;
  };
  struct Memory {
    int rights;
    std::string user;
    uint32_t since;
    bool renewing = false;
  };
  // The checks of one user name: whether one runs, those that wait for it (by key, in the order
  // they came) and which end of the line goes next.
  struct Name {
    bool checking = false;
    bool newest = true;
    std::deque<std::pair<std::string, std::weak_ptr<LogonJob>>> line;
  };

  std::shared_ptr<LogonJob> MakeJob(const std::string& key, const std::string& address,
                                    const std::string& authorization);
  void Submit(const std::shared_ptr<LogonJob>& job);
  void NextOfName(const std::string& name);
  uint32_t FailureDelay(int failures) const;
  void Work();
  void Forget(uint32_t now);

  LogonTimes times_;
  std::string secret_;
  int wake_fd_ = -1;
  std::mutex lock_;
  std::condition_variable more_;
  bool stopping_ = false;
  std::deque<std::shared_ptr<LogonJob>> queue_;
  std::vector<std::shared_ptr<LogonJob>> ended_;
  std::vector<std::thread> workers_;
  std::mutex state_;  // the maps below: the server's loops
  std::map<std::string, std::weak_ptr<LogonJob>> running_;  // checks not yet collected, by key
  std::map<std::string, Memory> remembered_;                // by key
  std::map<std::string, Name> names_;                       // by name digest, while checked
  std::map<std::string, Suspect> suspects_;                 // by address and user name
};

}  // namespace webserver
