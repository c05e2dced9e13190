/*
 * Runs a web server inside the test process and lets tests talk to it over loopback or stall one
 * of its pages. ServerTask passes itself to a task whose body builds and runs the server, so the
 * object has to outlive that task. HeldPages swaps the SQL row's handler for one that blocks on a
 * condition variable. Its counter and release flag are file-wide, so two such objects must not
 * overlap.
 */
#include "web/server/tests/web_fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/tasks/task_console.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"
#include "web/server/dispatch.h"
#include "web/server/web.h"

using namespace vhost;

using namespace std::chrono_literals;
using namespace testing_support;

namespace webtest {

ServerTask::ServerTask(webserver::ServerOptions options, MyRegNode node)
    : options_(std::move(options)), node_(node) {
  // Replaces any port the caller set, and comes before TaskInstall because the new task reads
  // options_ through the pointer.
  options_.port = FreeTcpPort();
  task_ = TaskInstall(Body, 0, this, "WEBTEST", 1);
  EXPECT_NE(task_, nullptr);
  EXPECT_TRUE(WaitForListener(options_.port));
}

ServerTask::~ServerTask() {
  if (task_ == nullptr) return;
  TaskTerminate(task_);
  // Body reaches options_ through this object, so the members must not go before the task has
  // ended.
  EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 20s));
}

void ServerTask::Body(void* self) {
  auto* me = static_cast<ServerTask*>(self);
  webserver::WebServer server(me->options_, me->node_);
  server.Run();
}

std::string ServerTask::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(options_.port) + target;
}

std::string ServerTask::Console() const {
  std::string text;
  if (task_ != nullptr && task_->console != nullptr) {
    uint64_t from = 0;
    text = task_->console->Read(&from);
  }
  return text;
}

RunResult Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  // curl's own 60 s limit expires before this 90 s one, so a stalled transfer ends with curl's
  // exit status and message.
  return RunProgram(argv, {}, 90s);
}

void SetSetting(const std::string& name, const std::string& value) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, name, vos::RegValue::Text(value)));
}

std::string Exchange(int port, const std::string& request, std::chrono::milliseconds limit) {
  int fd = ConnectTcp(port);
  if (fd < 0) return "(no connection)";
  SendAll(fd, request);
  std::string got = ReceiveFor(fd, limit, 1u << 30, 1u << 30);
  ::close(fd);
  return got;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

namespace {

std::mutex g_held_lock;
std::condition_variable g_held_changed;
int g_inside = 0;
bool g_released = false;

}  // namespace

HeldPages::HeldPages() : saved_(reinterpret_cast<void*>(webserver::FindPage("SQL", nullptr)->page)) {
  std::lock_guard<std::mutex> guard(g_held_lock);
  g_released = false;
  g_inside = 0;
  webserver::RegisterWebPage("SQL", Page);
}

HeldPages::~HeldPages() {
  Release();
  std::unique_lock<std::mutex> guard(g_held_lock);
  // Handlers on their way out still decrement the shared counter, which the next object would
  // reset to 0 under them.
  EXPECT_TRUE(g_held_changed.wait_for(guard, 60s, [] { return g_inside == 0; }));
  webserver::RegisterWebPage("SQL", reinterpret_cast<webserver::WebPage>(saved_));
}

int HeldPages::Page(web* c, const char*) {
  std::unique_lock<std::mutex> guard(g_held_lock);
  ++g_inside;
  g_held_changed.notify_all();
  // Waiting gives up the lock, so further requests can enter and be counted: three held requests
  // make g_inside 3.
  g_held_changed.wait(guard, [] { return g_released; });
  --g_inside;
  g_held_changed.notify_all();
  c->Say("held page");
  return 1;
}

bool HeldPages::Inside(int n) {
  std::unique_lock<std::mutex> guard(g_held_lock);
  // Matches the exact count, and gives false if it is not seen within 20 s.
  return g_held_changed.wait_for(guard, 20s, [n] { return g_inside == n; });
}

int HeldPages::InsideNow() {
  std::lock_guard<std::mutex> guard(g_held_lock);
  return g_inside;
}

void HeldPages::Release() {
  std::lock_guard<std::mutex> guard(g_held_lock);
  g_released = true;
  g_held_changed.notify_all();
}

}  // namespace webtest
