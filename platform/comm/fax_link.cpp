// Fax links: the page into the spool folder, or to the configured fax command.
#include "platform/comm/fax_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/os/installation.h"
#include "platform/os/keystore.h"
#include "platform/os/process.h"

namespace vcomm {

namespace {

// Stores the body of a message as a page file and, when a command is configured, runs that program
// on it. OpenPeer reads the settings, makes the spool folder and insists on a number; Deliver
// later writes the page through SpoolPage and chooses between the two ways. Success is told
// through REMOTEID, and a failed delivery through Fail. The settings are copied at open, so a
// change in the key store does not affect a link that is already open.
constexpr const char* kFaxKey = "SOFTWARE\\Volmora\\Fax";

// A missing value and one that is not text both give "", which the callers take as not configured.
std::string Setting(vos::KeyStore& store, const char* key, const char* name) {
  auto v = store.Get(key, name);
  return v && v->type == vos::RegValue::kText ? v->text : std::string();
}

// Words of a command line: blanks separate them, double quotes keep blanks inside one.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Tracking have apart from the word's length lets "" stand for an empty argument: send "a b" ""
  // gives three words, the last one empty.
  bool quoted = false, have = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (have) words.push_back(word);
      word.clear();
      have = false;
    } else {
      word += c;
      have = true;
    }
  }
  if (have) words.push_back(word);
  return words;
}

std::string Replace(std::string word, const std::string& mark, const std::string& value) {
  // The search resumes behind the inserted value, so a value that contains the mark cannot make
  // the loop endless.
  for (size_t at = word.find(mark); at != std::string::npos; at = word.find(mark, at + value.size()))
    word.replace(at, mark.size(), value);
  return word;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is repeated, and a short one continues from done.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int FaxLink::OpenPeer() {
  vos::KeyStore store = vos::InstallationKeyStore();
  spool_ = Setting(store, kFaxKey, "Spool");
  if (spool_.empty()) {
    std::string data = Setting(store, "SOFTWARE\\Volmora", "DataPath");
    spool_ = (data.empty() ? vos::VolmoraHome() : data) + "/Spool";
  }
  command_ = Setting(store, kFaxKey, "Command");
  if (int e = vos::MakeFolders(spool_); e != 0)
    return RecordError(kVErrSystem, "cannot make the fax spool " + spool_ + ": " + std::strerror(e));
  if (Number().empty()) return RecordError(kVErrLink, "a fax needs the number to dial (ATMODEM:<number>)");
  return 1;
}

std::string FaxLink::Number() const {
  std::string n = address_.phone;
  // One leading tone or pulse letter is dropped, so T5551234 gives 5551234 in file names and
  // commands.
  if (!n.empty() && (n[0] == 'T' || n[0] == 'P' || n[0] == 't' || n[0] == 'p')) n.erase(0, 1);
  return n;
}

std::string FaxLink::SpoolPage(const std::string& body) {
  // The temporary file lies in the spool folder itself because a hard link cannot cross file
  // systems.
  std::string temp = spool_ + "/.fax_XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    Fail(kVErrSystem, "cannot write into the fax spool " + spool_ + ": " + std::strerror(errno));
    return {};
  }
  ::fchmod(fd, 0640);
  // Flushed to disk before the final name exists, so a watcher of the folder does not meet a
  // half-written page.
  bool ok = WriteAll(fd, body) && ::fsync(fd) == 0;
  ::close(fd);
  std::string path;
  for (int seq = 1; ok && seq <= 99999; ++seq) {
    char name[32];
    std::snprintf(name, sizeof name, "/fax_%05d_", seq);
    std::string candidate = spool_ + name + Number() + ".txt";
    // Unlike a rename, link fails when the name exists, so two processes cannot take the same one.
    // The number is part of the name: fax_00001_555.txt does not stop fax_00001_777.txt.
    if (::link(temp.c_str(), candidate.c_str()) == 0) {
      path = candidate;
      break;
    }
    // Any other error would most likely recur for each further sequence number.
    if (errno != EEXIST) break;
  }
  ::unlink(temp.c_str());
  if (path.empty()) Fail(kVErrSystem, "cannot put the page into the fax spool " + spool_);
  return path;
}

bool FaxLink::Deliver(const std::string& body) {
  std::string page = SpoolPage(body);
  if (page.empty()) return false;
  if (command_.empty()) {
    SetParam("REMOTEID", "spool:" + page.substr(page.rfind('/') + 1));
    RaiseNonstd("REMOTEID");
    return true;
  }
  std::string device = address_.device.empty() && address_.com > 0 ? ComDevice(address_.com) : address_.device;
  std::vector<std::string> argv = Words(command_);
  // Marks are replaced after the split into words, so a page path with blanks stays one argument.
  for (std::string& w : argv) {
    w = Replace(w, "%n", Number());
    w = Replace(w, "%f", page);
    w = Replace(w, "%d", device);
    w = Replace(w, "%i", address_.local_id);
  }
  // A command of blanks alone passes the empty test above but yields no words.
  if (argv.empty()) {
    Fail(kVErrValue, "the fax command is empty");
    return false;
  }
  pid_t pid = vos::SpawnProgram(argv, -1);
  if (pid < 0) {
    // A negative result carries the errno value with its sign turned.
    Fail(kVErrSystem, "cannot start " + argv[0] + ": " + std::strerror(static_cast<int>(-pid)));
    return false;
  }
  vos::ProgramEnd end = vos::WaitProgram(pid, 0, [this] { return Closing(); });
  // If the wait ends before the program does, for instance because the link is closing, -1 leads
  // to the failure branch and the page is kept.
  int code = end.ended ? vos::ExitCodeOf(end.status) : -1;
  if (code != 0) {
    Fail(kVErrSystem, argv[0] + " ends with " + std::to_string(code) + "; the page stays in " + page);
    return false;
  }
  ::unlink(page.c_str());
  SetParam("REMOTEID", argv[0] + ":" + Number());
  RaiseNonstd("REMOTEID");
  return true;
}

}  // namespace vcomm
