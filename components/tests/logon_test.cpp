// The logon of the operator programs on both engines: GetRights shows the logon dialog through
// the prompter, on the GUI thread whichever thread asks, and the logged-on user is shared by the
// programs of one desktop session (another process sees it, one of another session does not),
// ends with CloseUser in any of them, expires after the idle time, and ends when the user is made
// inactive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <thread>
#include <vector>

#include "components/app/application.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/scripted_prompter.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"

namespace vgui::testkit {
namespace {

class Logon : public ComponentsDbTest {
 protected:
  void SetUp() override {
    setenv("XDG_SESSION_ID", "desk1", 1);
    ComponentsDbTest::SetUp();
    InstallLogon();
  }
  void TearDown() override {
    ComponentsDbTest::TearDown();
    ShareLogon(0);
    SetLogonPrompt(nullptr, nullptr);
    unsetenv("XDG_SESSION_ID");
  }
  // What another program of a session sees.
  static std::string Peer(const char* command, const char* session = "desk1") {
    std::string peer = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/logon_peer";
    auto r = testing_support::RunProgram({peer, command}, {{"XDG_SESSION_ID", std::string(session)}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  static std::string RecordPath() { return "LOGON%" + std::to_string(geteuid()) + "-desk1"; }
  static std::string Record() {
    char text[256] = {0};
    return MyRegGetVal(0, RecordPath().c_str(), text, sizeof text, 0) > 0 ? text : "";
  }
};
VOLMORA_ON_BOTH_ENGINES(Logon);

TEST_P(Logon, TheDialogComesThroughThePrompterAndTheLogonIsShared) {
  ScriptedPrompter prompter;
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("wrong"));
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  EXPECT_EQ(GetRights("Зарегистрируйтесь!", 1, rtConfig), 0x7F);
  auto asked = prompter.CallsOf(QStringLiteral("logon"));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, QStringLiteral("Зарегистрируйтесь!"));
  // The dialog comes back after the wrong password saying why.
  EXPECT_EQ(asked[1].text, QStringLiteral("Неверное имя пользователя или пароль\nЗарегистрируйтесь!"));
  char info[512];
  int rights = 0;
  int id = GetUserInfo(info, &rights);
  ASSERT_GT(id, 0);
  // The record names the user and nothing secret.
  std::string record = Record();
  EXPECT_EQ(record.rfind("USERID=" + std::to_string(id) + " USED=", 0), 0u) << record;
  EXPECT_EQ(record.find("admin"), std::string::npos);

  EXPECT_EQ(Peer("info"), "USER=" + std::to_string(id) + " RIGHTS=127 NAME=admin\n");
  EXPECT_EQ(Peer("info", "desk2"), "USER=0 RIGHTS=0 NAME=\n");
  // Already logged on with the rights: no dialog.
  prompter.ClearCalls();
  EXPECT_EQ(GetRights("Зарегистрируйтесь!", 1, rtConfig), 0x7F);
  EXPECT_TRUE(prompter.Calls().empty());
  // Another program logs off: so is this one.
  Peer("close");
  EXPECT_EQ(GetUserInfo(info, &rights), 0);
  EXPECT_EQ(GetRights("Зарегистрируйтесь!", 0, rtConfig), 0);
  EXPECT_EQ(Record(), "");
}

// A scripted prompter that notes the thread each logon dialog is shown on.
class ThreadNotingPrompter : public ScriptedPrompter {
 public:
  bool Logon(const QString& prompt, QString* user, QString* password) override {
    threads.push_back(QThread::currentThread());
    return ScriptedPrompter::Logon(prompt, user, password);
  }
  std::vector<QThread*> threads;
};

TEST_P(Logon, TheDialogIsShownOnTheGuiThreadWhicheverThreadAsks) {
  struct Case {
    const char* asker;
    bool worker;
  } cases[] = {{"the GUI thread", false}, {"a worker thread", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asker);
    ThreadNotingPrompter prompter;
    prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
    std::atomic<int> rights{-1};
    auto ask = [&rights] { rights = GetRights("Зарегистрируйтесь!", 1, rtConfig); };
    if (c.worker) {
      std::thread worker(ask);
      // The GUI thread serves its events while the worker waits for the answer.
      QDeadlineTimer deadline(std::chrono::seconds(60));
      while (rights.load() == -1) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (deadline.hasExpired()) {
          ADD_FAILURE() << "no answer within 60 s";
          deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        }
      }
      worker.join();
    } else {
      ask();
    }
    EXPECT_EQ(rights.load(), 0x7F) << "the dialog's answer";
    ASSERT_EQ(prompter.threads.size(), 1u);
    EXPECT_EQ(prompter.threads[0], QCoreApplication::instance()->thread());
    CloseUser();
  }
}

TEST_P(Logon, AnIdleOrInactiveLogonEnds) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  char info[512];
  int rights = 0;
  int id = GetUserInfo(info, &rights);
  ASSERT_GT(id, 0);
  auto store = vos::InstallationKeyStore();
  auto set_idle = [&](uint32_t minutes) {
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "LogonIdleMinutes", vos::RegValue::Dword(minutes)));
  };
  auto last_used = [&](int64_t ago) {
    auto used = static_cast<unsigned>(std::time(nullptr) - ago);
    ASSERT_GE(MyRegCrKey(0, RecordPath().c_str(), 1, "USERID=%d USED=%u", id, used), 0);
  };
  struct Case {
    uint32_t idle_minutes;
    int64_t unused_seconds;
    bool still_on;
  } cases[] = {{5, 60, true}, {5, 301, false}, {0, 86400 * 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unused_seconds);
    set_idle(c.idle_minutes);
    last_used(c.unused_seconds);
    EXPECT_EQ(Peer("info").rfind("USER=" + std::string(c.still_on ? std::to_string(id) : "0"), 0), 0u);
    EXPECT_EQ(GetUserInfo(info, &rights), c.still_on ? id : 0);
    EXPECT_EQ(Record().empty(), !c.still_on);
    if (!c.still_on) {
      ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
    }
  }
  // Made inactive: every program of the session is logged off.
  Exec(cnf_, "UPDATE TB_User SET Exist=0 WHERE Name='admin'");
  EXPECT_EQ(Peer("info"), "USER=0 RIGHTS=0 NAME=\n");
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(GetUserInfo(info, &rights), 0);
}

}  // namespace
}  // namespace vgui::testkit
