// XML job action 3: the values of a data document into the archive, through the storage rules.
//
// The document is read as a stream: the reading checks all of it (data_reader.h), so a document
// that is not well-formed, is cut short or is not a data document changes nothing. What it read
// is kept in a scratch file (data_recording.h), from which its values are stored in batches of
// 50,000, each written while the next is made (without a scratch file the document is read a
// second time instead, after the check); the newest stored value of each parameter, which the
// storage rules need before its first value, is read for all parameters of a device at once.
// The storing starts while the check still reads, on a thread of its own: the batches it writes
// then stay in one transaction held open, its messages wait, and it stops before it would make a
// parameter. When the check has read the whole document, the job's thread commits what was held
// (or drops it, after a refusal or an abort) and stores the rest, one transaction a batch. The
// held transaction keeps other writers of the archive waiting while the check reads (on SQLite
// the whole database, on PostgreSQL the rows it wrote): a document of more than kMaxOverlapped
// bytes is therefore checked whole before its storing starts. An abort or a database failure
// after the check keeps the batches committed before it (the protocol says how many values); a
// database failure while the check reads keeps nothing.
//
// Values of a device the configuration does not know are skipped, as are values of a MemInd
// that has no parameter when the device forbids new parameters (or when a document asks for
// more than 1,000 new ones); the job then ends with 0 rather than 1, so that an importer keeps
// its input file.
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/thread_log.h"
#include "platform/core/archive/storage_rules.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/data_reader.h"
#include "platform/core/xmljob/data_recording.h"
#include "platform/os/thread_name.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

constexpr size_t kBatch = 50000;
constexpr int kMaxNewParameters = 1000;
constexpr size_t kMaxCached = 100000;
// The largest document whose storing starts while it is checked (about 3.5 million values, a
// check of a second or two).
constexpr uint64_t kMaxOverlapped = 128u << 20;

// Whether the storing may start while the check reads: a document of at most kMaxOverlapped
// bytes, or one whose size is not known before it is read (a pipe).
bool Overlapped(const Input& input) {
  if (input.kind == Input::kMemory) return input.size <= kMaxOverlapped;
  struct stat st {};
  return input.kind == Input::kFile && ::stat(input.path.c_str(), &st) == 0 &&
         (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) <= kMaxOverlapped);
}

// The checking reading: counts and records.
class Counter : public DataSink {
 public:
  explicit Counter(Job& job) : job_(job) {}
  void Device(const std::string& serial, const std::string& name) override {
    ++devices_;
    if (recording.ok()) recording.Device(serial, name);
  }
  void Par(const DocPar& par) override {
    if (recording.ok()) recording.Par(par);
  }
  void Value(uint32_t t, double v, int32_t attr) override {
    ++values_;
    if (recording.ok()) recording.Value(t, v, attr);
  }
  void Progress() override {
    if (!job_.Tick()) throw Stop{};
  }
  struct Stop {};
  int64_t values_ = 0, devices_ = 0;
  DataRecording recording;

 private:
  Job& job_;
};

// Storing: from the recording, or from a second reading.
class Importer : public DataSink {
 public:
  struct Stop {};
  // Held storing came to a parameter to make: that waits for the check.
  struct Wait {};

  Importer(Job& job, int config, int data) : job_(job), config_(config), store_(data, config) {}
  ~Importer() { store_.Release(false); }

  // Held storing, until Confirm or Drop: the batches stay in one open transaction, messages wait,
  // the job is not touched (another thread stores), and no parameter is made (Wait).
  void Hold() {
    held_ = true;
    store_.Hold();
  }
  bool holding() const { return held_; }
  // The document is whole: commits what was held and says the messages that waited. False with
  // failure() when the commit failed.
  bool Confirm() {
    held_ = false;
    for (const auto& [warning, text] : waiting_) warning ? job_.Warn(text) : job_.Info(text);
    waiting_.clear();
    if (store_.Release(true)) return true;
    failure_ = store_.error();
    return false;
  }
  // The document was refused: what was held goes.
  void Drop() {
    held_ = false;
    waiting_.clear();
    store_.Release(false);
  }

  void Device(const std::string& serial, const std::string&) override {
    param_ = nullptr;
    device_ = nullptr;
    auto it = devices_.find(serial);
    if (it == devices_.end()) {
      DeviceRow row;
      auto c = Config();
      Statement st(c->conn);
      Param key[] = {Param::Text(serial)};
      if (!st.Execute("SELECT DevId, Flags FROM TB_Devices WHERE SerialNumb=? AND DevId>0 ORDER BY DevId", key)) {
        Fail(c->conn.Error());
      }
      int r = st.Fetch();
      CellValue id, flags;
      if (r < 0 || (r == 0 && (!st.Value(1, &id) || !st.Value(2, &flags)))) Fail(c->conn.Error());
      if (r == 0) row = {true, static_cast<int32_t>(id.integer), (flags.integer & 1) != 0, serial};
      if (!row.known) Warn("устройство " + serial + " отсутствует в конфигурации: его значения пропущены");
      if (devices_.size() >= kMaxCached) devices_.clear();
      it = devices_.emplace(serial, row).first;
    }
    if (it->second.known) device_ = &it->second;
  }

  void Par(const DocPar& par) override {
    param_ = nullptr;
    if (device_ == nullptr) return;
    auto key = std::make_pair(device_->id, par.memind);
    auto it = params_.find(key);
    if (it == params_.end() && !device_->parameters_read) {
      ReadParameters();
      it = params_.find(key);
    }
    if (it == params_.end()) {
      if (params_.size() >= kMaxCached) Forget();
      it = params_.emplace(key, Lookup(par)).first;
    }
    if (it->second) param_ = &*it->second;
  }

  void Value(uint32_t t, double v, int32_t attr) override {
    if (param_ == nullptr) {
      ++skipped_;
      return;
    }
    if (!store_.Add(*param_, t, v, attr, rules::Origin::kDocument) && !store_.error().empty()) Fail(store_.error());
    if (store_.pending() >= kBatch) {
      // Written behind while the next batch is made (in the held transaction: at once).
      if (!store_.FlushBehind()) Fail(store_.error());
      if (!held_ && !job_.Tick()) throw Stop{};
    }
  }
  void Progress() override {
    if (!held_ && !job_.Tick()) throw Stop{};
  }

  // Writes what is left and waits for what is written behind.
  void Flush() {
    if (!store_.Flush()) Fail(store_.error());
    if (!held_ && !job_.Tick()) throw Stop{};
  }
  // Waits for what is written behind.
  void Settle() {
    if (!store_.Wait()) Fail(store_.error());
  }

  const rules::Store& store() const { return store_; }
  int64_t skipped() const { return skipped_; }
  int created() const { return created_; }
  uint32_t last_created() const { return last_created_; }
  const std::string& failure() const { return failure_; }

 private:
  struct DeviceRow {
    bool known = false;
    int32_t id = 0;
    bool no_new = false;
    std::string serial;
    bool parameters_read = false;  // its parameters are in params_
  };

  odbc::LockedConnection Config() {
    auto c = odbc::LockConnection(config_);
    if (!c) Fail(odbc::InvalidHandleText(config_));
    return c;
  }

  [[noreturn]] void Fail(const std::string& error) {
    failure_ = error;
    throw Stop{};
  }

  void Warn(const std::string& text) {
    if (held_) {
      waiting_.emplace_back(true, text);
    } else {
      job_.Warn(text);
    }
  }

  // Every parameter of the current device into params_ at once: a document names most of its
  // device's parameters, and one query costs less than one for each of them. Of two parameters
  // with one MemInd the first (by ObjId) is taken, as FindParameter takes it.
  void ReadParameters() {
    std::vector<rules::Parameter> all;
    {
      auto c = Config();
      if (!rules::DeviceParameters(c->conn, device_->id, &all)) Fail(c->conn.Error());
    }
    if (!store_.ReadStates(all)) Fail(store_.error());
    if (params_.size() + all.size() >= kMaxCached) Forget();
    for (rules::Parameter& p : all) params_.emplace(std::make_pair(device_->id, p.mem_ind), std::move(p));
    device_->parameters_read = true;
  }

  void Forget() {
    params_.clear();
    for (auto& d : devices_) d.second.parameters_read = false;
  }

  // The parameter of the device's MemInd, made when the device allows it.
  std::optional<rules::Parameter> Lookup(const DocPar& par) {
    auto c = Config();
    rules::Parameter p;
    bool found = false;
    if (!rules::FindParameter(c->conn, device_->id, par.memind, &p, &found)) Fail(c->conn.Error());
    if (found) return p;
    const std::string what = "устройство " + device_->serial + ", memind " + std::to_string(par.memind);
    if (device_->no_new) {
      Warn(what + ": параметра нет, а новые параметры устройству не создаются: значения пропущены");
      return std::nullopt;
    }
    if (created_ >= kMaxNewParameters) {
      Warn(what + ": больше " + std::to_string(kMaxNewParameters) +
           " новых параметров в одном документе не создаётся: значения пропущены");
      return std::nullopt;
    }
    if (held_) throw Wait{};
    int id = 0;
    if (!odbc::NextId(c->conn, "TB_Objects", "ObjId", &id)) Fail(c->conn.Error());
    Statement st(c->conn);
    int64_t dim = 0;
    if (!par.unit.empty()) {
      Param unit[] = {Param::Text(par.unit)};
      if (!st.QueryInt("SELECT DimId FROM TB_Dim WHERE Name=? AND DimId>0 ORDER BY DimId", unit, 0, &dim)) {
        Fail(c->conn.Error());
      }
    }
    const std::string name = par.name.empty() ? "Параметр " + std::to_string(par.memind) : par.name;
    const auto now = static_cast<int64_t>(std::time(nullptr));
    Param row[] = {Param::Int(id),          Param::Text(name),
                   Param::Int(dim),         Param::Int(device_->id),
                   Param::Int(static_cast<int32_t>(par.memind)), Param::Int(par.period),
                   Param::Int(now),         Param::Int(now)};
    if (!c->conn.Run("INSERT INTO TB_Objects (ObjId, Parent, Name, Type, Calc, DimId, DevId, MemInd, Period, Koeff, "
                     "TmCreate, TmModif) VALUES (?, 0, ?, 1, 0, ?, ?, ?, ?, 1, ?, ?)",
                     row) ||
        !rules::FindParameter(c->conn, device_->id, par.memind, &p, &found) || !found) {
      Fail(c->conn.Error());
    }
    ++created_;
    last_created_ = static_cast<uint32_t>(id);
    job_.Info(what + ": создан параметр " + std::to_string(id) + " [" + name + "]");
    return p;
  }

  Job& job_;
  int config_;
  rules::Store store_;
  std::map<std::string, DeviceRow> devices_;
  std::map<std::pair<int32_t, uint32_t>, std::optional<rules::Parameter>> params_;
  DeviceRow* device_ = nullptr;
  const rules::Parameter* param_ = nullptr;
  int64_t skipped_ = 0;
  int created_ = 0;
  uint32_t last_created_ = 0;
  std::string failure_;
  bool held_ = false;
  std::vector<std::pair<bool, std::string>> waiting_;  // held messages: (warning, text)
};

// Stores the recorded events on a thread of its own while the check still reads and records:
// the importer holds what it writes until the job's thread confirms or drops it.
class PreWriter {
 public:
  PreWriter(DataRecording& recording, Importer* importer) : recording_(recording), importer_(importer) {
    if (importer_ == nullptr || !recording_.ok()) return;
    importer_->Hold();
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      importer_->Drop();  // the storing waits for the check, as without the thread
    }
  }
  ~PreWriter() { End(); }
  PreWriter(const PreWriter&) = delete;
  PreWriter& operator=(const PreWriter&) = delete;

  // Ends the recording, stops the storing at its next event and waits for it.
  void End() {
    stop_ = true;
    recording_.Finish();
    if (thread_.joinable()) thread_.join();
  }
  // Where the events not stored yet begin; false when the recording could not be read back.
  uint64_t at() const { return at_; }
  bool read_ok() const { return read_ok_; }
  // What the storing threw other than its own stops.
  std::exception_ptr error() const { return error_; }

 private:
  void Run() {
    vos::NameThisThread("ImportStore");
    try {
      read_ok_ = recording_.Replay(*importer_, &at_, &stop_);
    } catch (const Importer::Stop&) {  // a database failure: failure() says which
    } catch (const Importer::Wait&) {  // at_ is the parameter to make
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  DataRecording& recording_;
  Importer* importer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  uint64_t at_ = 0;
  bool read_ok_ = true;
  std::exception_ptr error_;
};

// On SQLite a commit after which the write-ahead log has outgrown SQLite's automatic size also
// copies the log into the database and syncs both files: with a commit every batch, that came
// after nearly every batch. The import's own connection leaves it to its end, where one checkpoint
// copies what all the batches wrote; each commit still syncs the log.
class CheckpointAtEnd {
 public:
  explicit CheckpointAtEnd(int data) : data_(data) { RunOnSQLite(data_, {"PRAGMA wal_autocheckpoint=0"}); }
  ~CheckpointAtEnd() { CopyWriteAheadLog(data_); }
  CheckpointAtEnd(const CheckpointAtEnd&) = delete;
  CheckpointAtEnd& operator=(const CheckpointAtEnd&) = delete;

 private:
  int data_;
};

int Finished(Job& job, int code) {
  job.WriteProtocol();
  return Finish(job, code);
}

}  // namespace

int ImportData(Job& job) {
  job.SetStatus("Импорт данных: проверка документа");
  // The databases open first, so that the storing can begin while the check reads.
  int config = job.ConfigHandle();
  int data = config != 0 ? job.DataHandle() : 0;
  // Goes after the importer, whose writes it waits for; a session copies the log itself.
  const CheckpointAtEnd checkpoint(job.InSession() ? 0 : data);
  std::optional<Importer> importer;
  if (data != 0) importer.emplace(job, config, data);
  // The whole document is checked before anything is committed.
  Counter counter(job);
  PreWriter pre(counter.recording, importer && Overlapped(job.input()) ? &*importer : nullptr);
  DataReader check(counter);
  std::string error;
  int r = -1;
  try {
    r = ReadStream(check, job.input(), &error);
  } catch (const Counter::Stop&) {
    pre.End();
    if (importer) importer->Drop();
    job.Warn("импорт прерван, ничего не записано");
    return Finished(job, kAborted);
  }
  pre.End();
  if (r != 1) {
    if (importer) importer->Drop();
    job.Error(job.input().Describe() + ": " + error + "; ничего не записано");
    return Finished(job, r < 0 ? kBadCall : kRefused);
  }
  job.Info("документ проверен: " + std::to_string(counter.values_) + " значений " +
           std::to_string(counter.devices_) + " устройств");
  if (data == 0) return Finished(job, kDbFailure);
  if (pre.error()) std::rethrow_exception(pre.error());  // the importer drops what it held

  // The values in batches: on from where the held storing stopped, or from the start when it
  // could not read the recording back.
  job.SetStatus("Импорт данных: запись");
  uint64_t at = pre.at();
  if (importer->holding() && (!pre.read_ok() || !counter.recording.ok())) {
    importer.emplace(job, config, data);
    at = 0;
  }
  int code = kDone;
  try {
    if (!importer->failure().empty()) throw Importer::Stop{};
    if (importer->holding() && !importer->Confirm()) throw Importer::Stop{};
    if (counter.recording.ok()) {
      if (counter.recording.Replay(*importer, &at)) {
        importer->Flush();
      } else {
        importer->Settle();
        job.Error("временный файл импорта не читается");
        code = kFailed;
      }
    } else {
      DataReader store(*importer);
      r = ReadStream(store, job.input(), &error);
      if (r != 1) {  // the document changed between the readings
        importer->Settle();
        job.Error(job.input().Describe() + ": " + error);
        code = kRefused;
      } else {
        importer->Flush();
      }
    }
  } catch (const Importer::Stop&) {
    importer->Drop();
    if (!importer->failure().empty()) {
      job.Error("запись в базу данных: " + importer->failure());
      code = kDbFailure;
    }
  }
  const rules::Store& s = importer->store();
  job.Info("записано " + std::to_string(s.written()) + " значений" +
           (s.not_stored() ? ", не хранятся по настройке " + std::to_string(s.not_stored()) : "") +
           (s.reactions() ? ", сообщений о границах " + std::to_string(s.reactions()) : ""));
  if (importer->skipped() > 0) {
    job.Warn("пропущено " + std::to_string(importer->skipped()) + " значений без параметра в конфигурации");
    if (code == kDone) code = kFailed;
  }
  if (job.Aborted()) job.Warn("импорт прерван; записанное до этого осталось");
  if (importer->created() > 0) RefreshCash(importer->created() == 1 ? static_cast<int>(importer->last_created()) : 0);
  return Finished(job, code);
}

}  // namespace vcore::xmljob
