// The shared parts of the reliability runs (see reliability.h).
#include "tests/reliability/reliability.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/clientreq/hostmsg.h"
#include "platform/os/byte_order.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

namespace reliability {

// Runs a host in a throw-away folder, talks to it as a client, reads its databases over plain ODBC
// and measures its memory. PrepareProcess comes first, then an Installation writes its settings,
// and Start launches the host that Pid, Kill9, Stop and Why act on. Client requests pass through
// Call, which frames the payload, reads one whole reply and hands it to the host's own frame
// parser. Failures come back as return values, which the runs feed into a Verdict.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Hands `ok` back so that a caller can stop or skip the steps that depend on the check.
bool Verdict::Check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures_;
    std::printf("   FAILED: %s\n", what.c_str());
    std::fflush(stdout);
  }
  return ok;
}

Installation::Installation(const std::string& more) : home_(testing_support::MakeTempFolder("reliability")) {
  setenv("VOLMORA_HOME", home_.c_str(), 1);
  ports_ = host_testing::WriteTestSettings(home_, more);
}

Installation::~Installation() {
  // The host object goes before its folder is removed from under it.
  host_.reset();
  testing_support::RemoveTree(home_);
}

double Installation::Start() {
  // Assignment alone would build the new host object before destroying the old one.
  host_.reset();  // the notification socket of an earlier life goes first
  auto from = Clock::now();
  host_ = std::make_unique<host_testing::RunningHost>(home_);
  // `host_` is kept on this path, so Why() can still read the output of the failed start.
  if (!host_->InMainLoop(std::chrono::seconds(120))) return -1;
  return Seconds(from);
}

void Installation::Kill9() {
  if (!host_) return;
  host_->child.Signal(SIGKILL);
  // Waiting here lets a following Start() find the old process gone.
  host_->child.Wait(std::chrono::seconds(60));
}

int Installation::Stop() {
  if (!host_ || !host_->child.Signal(SIGTERM)) return -1;
  return host_->child.Wait(std::chrono::seconds(60)).value_or(-1);
}

std::string Installation::Why() const {
  return host_ ? host_->child.Out() + host_->child.Err() : std::string();
}

std::string Installation::LogFrom(size_t offset) const {
  std::string log = testing_support::ReadFile(home_ + "/Logs/volmora.log");
  // An offset beyond the end, as after the log shrank, gives an empty text, where substr would
  // throw.
  return offset < log.size() ? log.substr(offset) : std::string();
}

size_t Installation::LogSize() const {
  struct stat st {};
  return ::stat((home_ + "/Logs/volmora.log").c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

uint32_t Get32At(const std::vector<uint8_t>& in, size_t at) {
  return at + 4 <= in.size() ? vos::Get32(in.data() + at) : 0;
}

Client::Client(int port) {
  fd_ = testing_support::ConnectTcp(port);
  if (fd_ < 0) return;
  int one = 1;
  // Without this a small request could be held back until earlier data is acknowledged.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A reply may take as long as a whole import of a chunk on a loaded machine.
  timeval tv{600, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// A stream may deliver a reply in pieces, so this loops until all `n` bytes are there; a close, an
// error or the receive timeout gives false.
bool ReadAll(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool Client::Call(uint16_t code, const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply) {
  if (fd_ < 0) return false;
  // The number lives in the top three bits: 0x20, 0x40 and so on to 0xE0, then 0x00 again.
  sequence_ = static_cast<uint8_t>((sequence_ + 0x20) & 0xE0);
  auto frame = vhost::BuildFrame(code, sequence_, payload.data(), payload.size());
  if (!testing_support::SendAll(fd_, std::string(frame.begin(), frame.end()))) return false;
  uint8_t head[vhost::kFrameHeader];
  if (!ReadAll(fd_, head, sizeof head)) return false;
  // Little-endian length in bytes 4 to 7: 00 01 00 00 is 256. The cast keeps a top byte of 0x80 or
  // more out of the sign bit of an int.
  const uint32_t length = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
  // The length is checked before it sizes the buffer, so a damaged header cannot ask for a huge
  // allocation.
  if (head[0] != vhost::kFrameStart || length > vhost::kDefaultMaxPayload) return false;
  std::vector<uint8_t> whole(head, head + sizeof head);
  whole.resize(sizeof head + length + 2);
  if (!ReadAll(fd_, whole.data() + sizeof head, length + 2)) return false;
  // The server's own parser checks the CRC and unpacks a compressed reply.
  bool ok = false;
  vhost::FrameParser parser;
  // `ok` stays false if the parser delivers nothing. A reply with another code still replaces
  // `*reply`, so its content counts only when the call returns true.
  parser.Feed(whole.data(), whole.size(), [&](vhost::HostRequest&& r) {
    ok = r.code == static_cast<uint16_t>(code | vhost::kReplyBit);
    *reply = std::move(r.payload);
  });
  return ok;
}

uint32_t Client::Open(const std::string& source) {
  std::vector<uint8_t> req(32, 0);
  // At most 31 of the 32 bytes are filled, so the name always ends with a zero.
  std::memcpy(req.data(), source.data(), std::min<size_t>(source.size(), 31));
  std::vector<uint8_t> reply;
  if (!Call(6, req, &reply)) return 0;
  // A reply shorter than 36 bytes also reads as 0, the same as a refusal.
  return Get32At(reply, 32);
}

int Client::AddTrend(uint32_t handle, const std::vector<Item>& items) {
  std::vector<uint8_t> req;
  vos::Append32(&req, handle);
  vos::Append32(&req, static_cast<uint32_t>(items.size()));
  // Each item takes 20 bytes (4 + 4 + 8 + 4), so ten items make a payload of 8 + 200 = 208 bytes.
  for (const Item& i : items) {
    vos::Append32(&req, i.oid);
    vos::Append32(&req, i.time);
    uint8_t bytes[8];
    std::memcpy(bytes, &i.value, 8);
    req.insert(req.end(), bytes, bytes + 8);
    vos::Append32(&req, 0);
  }
  std::vector<uint8_t> reply;
  if (!Call(42, req, &reply) || reply.size() < 8) return -2;
  return static_cast<int32_t>(Get32At(reply, 4));
}

int Client::XmlJob(int action, const std::string& options, const std::string& document, std::string* out) {
  std::vector<uint8_t> req;
  vos::Append32(&req, static_cast<uint32_t>(action));
  vos::Append32(&req, 0);
  vos::Append32(&req, 0);
  req.insert(req.end(), options.begin(), options.end());
  req.push_back(0);
  req.insert(req.end(), document.begin(), document.end());
  req.push_back(0);
  std::vector<uint8_t> reply;
  if (!Call(50, req, &reply) || reply.size() < 17) return -100;
  // The document lies between 12 leading and 5 trailing bytes: a reply of 30 bytes holds 13, and
  // the minimum of 17 holds none.
  if (out != nullptr) out->assign(reply.begin() + 12, reply.end() - 5);
  return static_cast<int32_t>(Get32At(reply, 0));
}

namespace {

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0}, msg[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
  return reinterpret_cast<char*>(msg);
}

}  // namespace

Database::Database(const std::string& connection) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  // The ODBC version must be set before a connection handle can be allocated from the environment.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  std::string cs = connection;
  SQLRETURN r = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0,
                                 nullptr, SQL_DRIVER_NOPROMPT);
  ok_ = r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
  if (!ok_) error_ = Diagnostic(SQL_HANDLE_DBC, dbc_);
}

Database::~Database() {
  if (ok_) SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

bool Database::Query(const std::string& sql, const std::function<void(const std::vector<std::string>&)>& row) {
  if (!ok_) return false;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
  std::string text = sql;
  SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  // SQL_NO_DATA is no failure here: an UPDATE or DELETE that touches no row returns it.
  bool ok = r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO || r == SQL_NO_DATA;
  if (!ok) error_ = Diagnostic(SQL_HANDLE_STMT, st);
  SQLSMALLINT columns = 0;
  if (ok) SQLNumResultCols(st, &columns);
  // A statement without a result set has 0 columns and must not be fetched from.
  while (ok && columns > 0) {
    r = SQLFetch(st);
    if (r == SQL_NO_DATA) break;
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
      error_ = Diagnostic(SQL_HANDLE_STMT, st);
      ok = false;
      break;
    }
    std::vector<std::string> values;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      char buf[1024];
      SQLLEN len = 0;
      r = SQLGetData(st, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf, sizeof buf, &len);
      // NULL leaves `buf` unwritten, hence the test of `len`. Texts longer than 1023 characters
      // arrive cut, with SQL_SUCCESS_WITH_INFO.
      values.emplace_back(r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO ? (len == SQL_NULL_DATA ? "" : buf) : "");
    }
    if (row) row(values);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return ok;
}

// No rows gives -1, while a NULL or non-numeric first column gives 0.
int64_t Database::Number(const std::string& sql) {
  int64_t n = -1;
  bool first = true;
  if (!Query(sql, [&](const std::vector<std::string>& row) {
        if (first && !row.empty()) n = std::strtoll(row[0].c_str(), nullptr, 10);
        first = false;
      })) {
    return -1;
  }
  return n;
}

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the blanks after the six characters of the label and stops at the unit: "VmRSS:
    // 20480 kB" gives 20480.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void PrepareProcess() {
  if (std::getenv("VOLMORA_BIN") == nullptr) {
    // Two levels up from the program, then bin: /b/tests/run gives /b/bin. A VOLMORA_BIN already
    // set is kept.
    std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() + "/bin";
    setenv("VOLMORA_BIN", bin.c_str(), 1);
  }
  setenv("TZ", "UTC", 1);
  tzset();
  // A send to a connection the peer has closed then fails with an error, where the signal would
  // end the run.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace reliability
