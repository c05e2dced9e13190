// volmora-opc: activation, browsing, reads, writes and the change notices of a group.
#include "servers/VolmoraOPC/client/opc_client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/com/activation.h"
#include "appbase/server_client/client_support.h"

namespace vopcclient {
namespace {

using vauto::ArrayItems;
using vauto::ArrayOf;
using vauto::Variant;

// Run checks the command line, creates the server object from this program ID and hands it to
// Watch or Command. Both call the server by member name and use GroupOf to turn item names into
// handles; results come back as parallel arrays in the items' order. Watch also registers a
// Watcher that the server calls back, and shares its flags with the waiting loop under one mutex.
// The results are exit codes: 0 for success, 1 for a refusal or a lost server, 2 for wrong usage.
constexpr const char kProgId[] = "OPC.VolmoraOPC-exe";
constexpr auto kAliveCheck = std::chrono::seconds(1);
// Read sources of a group: the cache, or the device (for this server: the stored values).
constexpr int kReadFromDevice = 2;

Variant Texts(const std::vector<std::string>& texts) {
  std::vector<Variant> items;
  for (const auto& t : texts) items.push_back(Variant::Str(t));
  return ArrayOf(items);
}

// A FILETIME as local time.
std::string TimeText(const Variant& filetime) {
  const uint64_t ticks = static_cast<uint64_t>(filetime.AsUint64());
  // A FILETIME counts steps of 100 nanoseconds from the year 1601; this is its value at the start
  // of 1970, where time_t begins.
  constexpr uint64_t kEpoch = 116444736000000000ull;
  // Covers an unset stamp of 0 as well, and keeps the unsigned subtraction below from wrapping
  // round.
  if (ticks < kEpoch) return "-";
  // Ten million ticks make a second and the rest is cut off: kEpoch + 15000000 gives 1.
  const time_t t = static_cast<time_t>((ticks - kEpoch) / 10000000ull);
  struct tm local {};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string ValueLine(const std::string& item, const Variant& value, const Variant& quality, const Variant& stamp) {
  return item + ": " + value.AsText() + " quality " + std::to_string(quality.AsInt()) + " time " + TimeText(stamp);
}

// A group with the items: their handles in the items' order (0 for one the server refused, with
// a message).
std::shared_ptr<vauto::IDispatch> GroupOf(const std::shared_ptr<vauto::IDispatch>& server,
                                          const std::vector<std::string>& items, bool active,
                                          std::vector<Variant>* handles, FILE* err) {
  auto group = vauto::GetObject(server, "AddGroup", {Variant::Str("volmora-opc"), Variant::Bool(active), Variant::I4(100)});
  Variant h, e;
  vauto::Call(group, "AddItems", {Texts(items), Variant::Missing(), Variant::Ref(&h), Variant::Ref(&e)});
  *handles = ArrayItems(h);
  const auto errors = ArrayItems(e);
  for (size_t i = 0; i < items.size() && i < errors.size(); ++i) {
    // A refused item keeps its place with handle 0, so callers can use one index for names,
    // handles and results, and test for 0 to find the refusals.
    if (errors[i].AsInt() != 0) {
      std::fprintf(err, "volmora-opc: %s: %s\n", items[i].c_str(),
                   vauto::Call(server, "GetErrorString", {errors[i]}).AsText().c_str());
      (*handles)[i] = Variant::I4(0);
    }
  }
  return group;
}

// Prints the full paths of the leaves below path, depth first. A name ending in a slash is a
// branch: from the root, "Plant/" leads to a call with "Plant", and a leaf "Pump" there is printed
// as "Plant/Pump".
void Browse(const std::shared_ptr<vauto::IDispatch>& server, const std::string& path, FILE* out) {
  for (const Variant& name : ArrayItems(vauto::Call(server, "Browse", {Variant::Str(path)}))) {
    std::string n = name.AsText();
    const std::string full = path.empty() ? n : path + "/" + n;
    if (!n.empty() && n.back() == '/') {
      // The slash is cut off because the next level adds its own; otherwise the path would read
      // "Plant//Pump".
      Browse(server, full.substr(0, full.size() - 1), out);
    } else {
      std::fprintf(out, "%s\n", full.c_str());
    }
  }
}

// What a watching client hears: value changes and the server's shutdown request.
class Watcher : public vauto::DispatchTable {
 public:
  Watcher(std::map<int, std::string> names, FILE* out) : names_(std::move(names)), out_(out) {}
  // Guards both flags and the output of the notices. Watch and its signal callback lock it too, so
  // it is public.
  std::mutex mu;
  std::condition_variable wake;
  bool shutdown = false;
  bool stop = false;

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"OnDataChange", "ShutdownRequest"};
    return m;
  }
  Variant Call(const std::string& member, vauto::CallKind, const std::vector<Variant>& args) override {
    std::lock_guard lock(mu);
    if (member == "ShutdownRequest") {
      std::fprintf(out_, "server shutdown: %s\n", args.at(0).AsText().c_str());
      // The flag is set before the wake-up, since the waiting side looks at the flags and not at
      // the notification.
      shutdown = true;
      wake.notify_all();
    } else if (args.size() == 5) {
      // The four arrays run in parallel: position i in each belongs to the same item. The loop
      // stops at the shortest one.
      const auto handles = ArrayItems(args[1]), values = ArrayItems(args[2]);
      const auto qualities = ArrayItems(args[3]), stamps = ArrayItems(args[4]);
      for (size_t i = 0; i < handles.size() && i < values.size() && i < qualities.size() && i < stamps.size(); ++i) {
        auto it = names_.find(handles[i].AsInt());
        // A handle that is not in the map is printed as its number, so the change is still shown.
        const std::string name = it == names_.end() ? handles[i].AsText() : it->second;
        std::fprintf(out_, "%s\n", ValueLine(name, values[i], qualities[i], stamps[i]).c_str());
      }
    }
    // Without the flush, a reader at the other end of a pipe would see changes only when the
    // buffer fills.
    std::fflush(out_);
    return Variant();
  }

 private:
  std::map<int, std::string> names_;
  FILE* out_;
};

int Watch(const std::shared_ptr<vauto::IDispatch>& server, std::vector<std::string> args, FILE* out, FILE* err) {
  // 0 stands for no time limit.
  long seconds = 0;
  if (args.size() >= 2 && args[0] == "--seconds") {
    seconds = std::strtol(args[1].c_str(), nullptr, 10);
    // Text without a leading number gives 0 from strtol, so it is turned away here together with
    // zero and negative times.
    if (seconds <= 0) {
      std::fputs(kUsage, err);
      return 2;
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  // Checked after the option is removed, so a time limit without items also ends with the usage
  // text.
  if (args.empty()) {
    std::fputs(kUsage, err);
    return 2;
  }
  std::vector<Variant> handles;
  // The group is active because the server is to send changes by itself; read and write use an
  // inactive one and ask directly.
  auto group = GroupOf(server, args, true, &handles, err);
  std::map<int, std::string> names;
  for (size_t i = 0; i < args.size(); ++i) names[handles[i].AsInt()] = args[i];
  auto watcher = std::make_shared<Watcher>(names, out);
  vauto::Call(server, "AdviseShutdown", {Variant::Object(watcher)});
  vauto::Call(group, "Advise", {Variant::Object(watcher)});
  std::fprintf(out, "watching %zu items\n", args.size());
  std::fflush(out);
  // The callback sets the flag under the lock, so the change cannot fall between the loop's look
  // at the flags and its going to sleep.
  vclient::StopSignals signals([&] {
    std::lock_guard lock(watcher->mu);
    watcher->stop = true;
    watcher->wake.notify_all();
  });
  // The server is asked once a second whether it is still there: a server that has gone (killed,
  // crashed) ends the watch with a failure.
  const auto end = seconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(seconds)
                               : std::chrono::steady_clock::time_point::max();
  auto done = [&] { return watcher->stop || watcher->shutdown; };
  for (;;) {
    {
      std::unique_lock lock(watcher->mu);
      // Sleeps until the next check or the end, whichever is earlier. With --seconds 3 that is
      // about one, two and three seconds after the start.
      const auto next = std::min(end, std::chrono::steady_clock::now() + kAliveCheck);
      // True from wait_until means a stop or a shutdown request; otherwise the time ran out, and
      // only reaching the end finishes the watch. All three count as success.
      if (watcher->wake.wait_until(lock, next, done) || std::chrono::steady_clock::now() >= end) return 0;
    }
    try {
      // Called after the lock is released, because a notice arriving meanwhile needs the same
      // mutex. The state itself is not used; only a raised error matters.
      vauto::Get(server, "ServerState");
    } catch (const vauto::ComError& e) {
      std::fprintf(err, "volmora-opc: the server has gone: %s\n", e.what());
      return 1;
    }
  }
}

// Relies on Run having checked the number of arguments, since it uses args[0] and args[1]
// directly. A command that matches none of the branches is taken as write.
int Command(const std::shared_ptr<vauto::IDispatch>& server, const std::string& command,
            const std::vector<std::string>& args, FILE* out, FILE* err) {
  if (command == "browse") {
    Browse(server, args.empty() ? "" : args[0], out);
    return 0;
  }
  if (command == "read") {
    std::vector<Variant> handles;
    auto group = GroupOf(server, args, false, &handles, err);
    Variant values, qualities, stamps, errors;
    vauto::Call(group, "Read", {Variant::I4(kReadFromDevice), ArrayOf(handles), Variant::Ref(&values),
                                Variant::Ref(&qualities), Variant::Ref(&stamps), Variant::Ref(&errors)});
    const auto v = ArrayItems(values), q = ArrayItems(qualities), s = ArrayItems(stamps);
    int status = 0;
    for (size_t i = 0; i < args.size() && i < v.size(); ++i) {
      // GroupOf has already printed the reason. The other items are still shown, but the exit code
      // becomes 1.
      if (handles[i].AsInt() == 0) {
        status = 1;
        continue;
      }
      std::fprintf(out, "%s\n", ValueLine(args[i], v[i], q[i], s[i]).c_str());
    }
    return status;
  }
  if (command == "properties") {
    Variant values, errors;
    vauto::Call(server, "GetItemProperties",
                {Variant::Str(args[0]), ArrayOf({Variant::I4(100), Variant::I4(101), Variant::I4(5000)}),
                 Variant::Ref(&values), Variant::Ref(&errors)});
    const auto v = ArrayItems(values);
    const char* names[] = {"unit", "description", "period"};
    // The names match the three property numbers requested above by position, so both lists must
    // keep the same order.
    for (size_t i = 0; i < v.size() && i < 3; ++i) std::fprintf(out, "%s: %s\n", names[i], v[i].AsText().c_str());
    return 0;
  }
  // write
  std::vector<Variant> handles;
  auto group = GroupOf(server, {args[0]}, false, &handles, err);
  if (handles[0].AsInt() == 0) return 1;
  char* end = nullptr;
  const double number = std::strtod(args[1].c_str(), &end);
  // The whole argument must be a number: "12abc" leaves end at "a" and is refused. An empty text
  // needs its own test, because end then already points at the terminator.
  if (args[1].empty() || *end != '\0') {
    std::fprintf(err, "volmora-opc: not a number: %s\n", args[1].c_str());
    return 2;
  }
  Variant errors;
  vauto::Call(group, "Write", {ArrayOf(handles), ArrayOf({Variant::R8(number)}), Variant::Ref(&errors)});
  // An empty error list counts as a failure, so a write without a result is not reported as
  // written.
  const int code = ArrayItems(errors).empty() ? vauto::E_FAIL : ArrayItems(errors)[0].AsInt();
  if (code != 0) {
    std::fprintf(err, "volmora-opc: %s: the write was refused: %s\n", args[0].c_str(),
                 vauto::Call(server, "GetErrorString", {Variant::I4(code)}).AsText().c_str());
    return 1;
  }
  std::fprintf(out, "%s: written\n", args[0].c_str());
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& all, FILE* out, FILE* err) {
  if (all.empty()) {
    std::fputs(kUsage, err);
    return 2;
  }
  const std::string command = all[0];
  const std::vector<std::string> args(all.begin() + 1, all.end());
  // Fixes the argument counts that Command depends on. Watch is let through with any number
  // because it must take off its option before it can count the items.
  const bool fits = (command == "browse" && args.size() <= 1) || (command == "read" && !args.empty()) ||
                    (command == "properties" && args.size() == 1) || (command == "write" && args.size() == 2) ||
                    command == "watch";
  if (!fits) {
    std::fputs(kUsage, err);
    return 2;
  }
  try {
    auto server = vauto::CreateObject(kProgId);
    int status = command == "watch" ? Watch(server, args, out, err) : Command(server, command, args, out, err);
    std::fflush(out);
    return status;
  } catch (const vauto::ComError& e) {
    // A class that is not registered gets a hint on how to register it; other COM errors from any
    // command are printed with their own text.
    if (e.Code() == vauto::CO_E_CLASSSTRING) {
      std::fprintf(err, "volmora-opc: %s is not registered here (VolmoraOPC /r)\n", kProgId);
    } else {
      std::fprintf(err, "volmora-opc: %s\n", e.what());
    }
    return 1;
  }
}

}  // namespace vopcclient
