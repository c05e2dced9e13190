// volmora-rtd: activation, topics, the update callback and the refresh loop.
#include "servers/VolmoraRTD/client/rtd_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/time/oledate.h"
#include "platform/com/activation.h"
#include "platform/com/rtd.h"
#include "appbase/template_links/other_links.h"
#include "appbase/server_client/client_support.h"

namespace vrtdclient {
namespace {

using vauto::HRESULT;

// What the client waits for: an update notice, the server's disconnection, or a stop signal.
struct Events {
  std::mutex mu;
  std::condition_variable wake;
  bool update = false;
  bool disconnected = false;
  bool stop = false;
  // The pointer to member picks the flag, so one method serves all three events. The flag changes
  // under mu, so a waiter cannot miss it between testing its condition and going to sleep.
  void Set(bool Events::*flag) {
    {
      std::lock_guard lock(mu);
      this->*flag = true;
    }
    wake.notify_all();
  }
};

// The update callback the server calls from its worker thread.
class UpdateEvent : public vauto::RtdUpdateEventBase {
 public:
  explicit UpdateEvent(Events* events) : events_(events) {}
  HRESULT UpdateNotify() override {
    // Only raises a flag: the fetch itself happens in Run's loop on the client's own thread, so
    // the server's thread is held no longer than the lock takes.
    events_->Set(&Events::update);
    return vauto::S_OK;
  }
  HRESULT Disconnect() override {
    events_->Set(&Events::disconnected);
    return vauto::S_OK;
  }

 private:
  Events* events_;
};

struct Formula {
  std::string text;
  std::vector<std::string> topics;
  int view = 0;
};

// Takes a whole decimal number above zero: "30" gives 30, while "", "0", "-5" and "30s" return
// false and leave *out as it was.
bool ParseCount(const std::string& text, long* out) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n <= 0) return false;
  *out = n;
  return true;
}

// "value", and for a time "value = yyyy-mm-dd hh:mm:ss".
std::string Shown(const vauto::Variant& v, int view) {
  std::string text = v.AsText();
  vcommon::OleFields f;
  // The date is added only for view 1 and a number that converts. OLE dates count days from
  // 1899-12-30, so 45000.5 reads 2023-03-15 12:00:00.
  if (view == 1 && vcommon::OleDateToTm(v.AsDouble(), &f)) {
    char date[48];
    std::snprintf(date, sizeof date, " = %04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    text += date;
  }
  return text;
}

}  // namespace

int Run(const std::string& program, const std::vector<std::string>& args, FILE* out, FILE* err) {
  int registered = vclient::RegistrationCommand("volmora-rtd", args, vclient::LibraryBeside(program, "VolmoraRTD.so"), out, err);
  // A negative result means the arguments were no registration command. This comes first because
  // the loop below would try to read --register as a formula.
  if (registered >= 0) return registered;
  long updates = 0, seconds = 0;
  std::vector<Formula> formulas;
  std::string prog_id;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option standing last, without its number, fails this test and is turned away below as not
    // being a formula.
    if ((args[i] == "--updates" || args[i] == "--seconds") && i + 1 < args.size()) {
      if (!ParseCount(args[i + 1], args[i] == "--updates" ? &updates : &seconds)) {
        std::fputs(kUsage, err);
        return 2;
      }
      ++i;
      continue;
    }
    Formula f{args[i], {}, 0};
    std::string id;
    uint32_t oid = 0;
    // The first formula sets prog_id and later ones must name the same server, because only one
    // server object is created.
    if (!vlinks::RtdFormulaTopics(args[i], &id, &f.topics) || (!prog_id.empty() && id != prog_id)) {
      std::fprintf(err, "volmora-rtd: not an RTD formula of one server: %s\n%s", args[i].c_str(), kUsage);
      return 2;
    }
    // Only the view is kept, to format the output; the server reads the object id again from the
    // topic strings.
    vlinks::ReadRtdTopics(f.topics, &oid, &f.view);
    prog_id = id;
    formulas.push_back(std::move(f));
  }
  if (formulas.empty()) {
    std::fputs(kUsage, err);
    return 2;
  }

  vauto::CLSID clsid;
  if (vauto::Failed(vauto::CLSIDFromProgID(prog_id, &clsid))) {
    std::fprintf(err, "volmora-rtd: %s is not registered here (volmora-rtd --register)\n", prog_id.c_str());
    return 1;
  }
  vauto::ComPtr<vauto::IRtdServer> server;
  HRESULT hr = vauto::CoCreateInstance(clsid, nullptr, vauto::CLSCTX_SERVER, vauto::IID_IRtdServer, server.OutVoid());
  if (vauto::Failed(hr)) {
    std::fprintf(err, "volmora-rtd: %s: %s\n", prog_id.c_str(), vauto::DescribeResult(hr).c_str());
    return 1;
  }
  Events events;
  vclient::StopSignals signals([&events] { events.Set(&Events::stop); });
  UpdateEvent callback(&events);
  int32_t worker = 0;
  hr = server->ServerStart(&callback, &worker);
  if (vauto::Failed(hr)) {
    std::fprintf(err, "volmora-rtd: ServerStart: %s\n", vauto::DescribeResult(hr).c_str());
    return 1;
  }
  int status = 0;
  for (size_t i = 0; i < formulas.size() && status == 0; ++i) {
    auto strings = std::make_shared<vauto::SafeArray>(0, static_cast<int32_t>(formulas[i].topics.size()));
    for (size_t j = 0; j < formulas[i].topics.size(); ++j) {
      strings->At(static_cast<int32_t>(j)) = vauto::Variant::Str(formulas[i].topics[j]);
    }
    vauto::VARIANT_BOOL get_new = vauto::VARIANT_TRUE;
    vauto::Variant value;
    // Topic ids are the formula's index plus one, so formulas[0] is topic 1; the refresh loop and
    // the disconnects rely on the same rule.
    hr = server->ConnectData(static_cast<int32_t>(i + 1), &strings, &get_new, &value);
    if (vauto::Failed(hr)) {
      std::fprintf(err, "volmora-rtd: ConnectData %s: %s\n", formulas[i].text.c_str(), vauto::DescribeResult(hr).c_str());
      status = 1;
      break;
    }
    std::fprintf(out, "topic %zu connected: %s\n", i + 1, Shown(value, formulas[i].view).c_str());
  }
  std::fflush(out);

  // The time runs from here, after the topics are connected, on a clock that changes to the system
  // time do not move. Without --seconds the deadline is computed but not used.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 1);
  // Zero updates means no limit. A failed ConnectData has set status to 1, which skips the loop
  // and goes straight to the cleanup.
  for (long done = 0; status == 0 && (updates == 0 || done < updates);) {
    std::unique_lock lock(events.mu);
    auto ready = [&] { return events.update || events.disconnected || events.stop; };
    if (seconds > 0) {
      if (!events.wake.wait_until(lock, deadline, ready)) break;
    } else {
      events.wake.wait(lock, ready);
    }
    // A stop or disconnection wins over an update that is waiting too, and leaves the status at 0.
    if (events.stop || events.disconnected) break;
    // Cleared before the fetch, so a notice that arrives during RefreshData sets it again and
    // brings another round; clearing it afterwards could lose that notice.
    events.update = false;
    // RefreshData runs without mu, so a callback from the server's thread can set its flag
    // meanwhile.
    lock.unlock();
    int32_t count = 0;
    // Made anew each round, because RtdServer::RefreshData refuses a pointer that already holds an
    // array.
    std::shared_ptr<vauto::SafeArray> data;
    hr = server->RefreshData(&count, &data);
    if (vauto::Failed(hr) || !data) {
      std::fprintf(err, "volmora-rtd: RefreshData: %s\n", vauto::DescribeResult(hr).c_str());
      status = 1;
      break;
    }
    char now[32];
    std::time_t t = std::time(nullptr);
    std::strftime(now, sizeof now, "%H:%M:%S", std::localtime(&t));
    for (int32_t j = 0; j < count; ++j) {
      const int32_t topic = data->At(0, j).AsInt();
      // Topic 2 takes its view from formulas[1]; an id outside the list falls back to view 0, the
      // plain value.
      const int view = topic >= 1 && static_cast<size_t>(topic) <= formulas.size() ? formulas[topic - 1].view : 0;
      std::fprintf(out, "%s topic %d: %s\n", now, topic, Shown(data->At(1, j), view).c_str());
    }
    std::fflush(out);
    ++done;
  }
  for (size_t i = 0; i < formulas.size(); ++i) server->DisconnectData(static_cast<int32_t>(i + 1));
  server->ServerTerminate();
  // Released by hand while callback and events still exist: server is declared before them, so its
  // own destructor would run only after theirs.
  server.Reset();
  return status;
}

}  // namespace vrtdclient
