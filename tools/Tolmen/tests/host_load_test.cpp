// A real VolmoraHost over the fixture configuration, on both engines: its data view reaches
// objects from the root only, so the lost branches are out of its reach; once the assistant has
// repaired them (and the tree's own commands have removed the parameters of no device and the
// duplicates), every fault list is empty, and the host, started again on the changed
// configuration, reaches every object of TB_Objects.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <set>

#include "components/data/kinds.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tree/tvolmora_view.h"
#include "host/life/tests/running_host.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tools/Tolmen/config_lists.h"
#include "tools/Tolmen/lost_branches.h"
#include "tools/Tolmen/tests/tolmen_fixture.h"

namespace tolmen {
namespace {

using namespace std::chrono_literals;
using namespace testkit;
using vgui::testkit::ScriptedPrompter;

class TolmenHost : public TolmenDbTest {
 protected:
  // The objects the host's data view shows, walked down from the root one level at a time.
  std::set<int> Shown(int port) {
    std::set<int> seen;
    std::vector<int> level = {0};
    const std::regex node("o:(\\d+)\\}");
    while (!level.empty()) {
      std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", "60", "-u", "admin:admin-1"};
      for (int oid : level) {
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/QUARVIS?OID=" + std::to_string(oid) + "&BODY=2");
      }
      testing_support::RunResult r = testing_support::RunProgram(argv, {}, 120s);
      EXPECT_EQ(r.status, 0) << r.err;
      level.clear();
      for (std::sregex_iterator it(r.out.begin(), r.out.end(), node), end; it != end; ++it) {
        int oid = std::stoi((*it)[1]);
        if (seen.insert(oid).second) level.push_back(oid);
      }
    }
    return seen;
  }
  std::set<int> AllObjects() {
    std::set<int> ids;
    for (const auto& [id, row] : Objects()) ids.insert(id);
    return ids;
  }
};
VOLMORA_ON_BOTH_ENGINES(TolmenHost);

TEST_P(TolmenHost, TheHostReachesEveryObjectOfTheRepairedConfiguration) {
  std::string more;
  for (const char* source : {"VolmoraCNF", "Volmora"}) {
    if (!ConnectionOf(source).empty()) more += std::string("Connection.") + source + "=sz:" + ConnectionOf(source) + "\n";
  }
  const int port = host_testing::WriteTestSettings(Home(), more).web;
  auto host = std::make_unique<host_testing::RunningHost>(Home());
  ASSERT_TRUE(host->InMainLoop()) << host->child.Err();
  ASSERT_TRUE(testing_support::WaitForListener(port));
  std::set<int> shown = Shown(port);
  for (int lost : {30, 31, 32, 40, 41, 42, 43, 44, 45}) EXPECT_EQ(shown.count(lost), 0u) << lost;
  EXPECT_EQ(shown.count(136), 1u) << "the end of the deep chain";

  ScriptedPrompter prompter;
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  for (int i = 0; i < 4; ++i) prompter.AnswerButton(QMessageBox::Yes);
  vgui::TVolmora db;
  EXPECT_EQ(LostBranches(db, {}).entries.size(), 4u);
  vgui::TVolmoraView tree;
  tree.ViewRep = vgui::kConfigTree;
  tree.ConfigEnable = 1;
  tree.Attach();
  for (uint32_t oid : {20u, 21u, 61u, 62u}) {
    ASSERT_TRUE(tree.Focus(oid, QString())) << oid;
    prompter.AnswerButton(QMessageBox::Yes);
    EXPECT_TRUE(tree.RunCommand(vgui::TreeCommand::kDelete)) << oid;
  }
  EXPECT_TRUE(UnboundParameters(db).entries.empty());
  EXPECT_TRUE(DuplicatedParameters(db).entries.empty());
  EXPECT_TRUE(LostBranches(db, {}).entries.empty());

  // The host started again on the repaired configuration.
  ASSERT_TRUE(host->child.Signal(SIGTERM));
  EXPECT_EQ(host->child.Wait(60s), 0) << host->child.Err();
  host.reset();
  host = std::make_unique<host_testing::RunningHost>(Home());
  ASSERT_TRUE(host->InMainLoop()) << host->child.Err();
  ASSERT_TRUE(testing_support::WaitForListener(port));
  EXPECT_EQ(Shown(port), AllObjects());
  ASSERT_TRUE(host->child.Signal(SIGTERM));
  EXPECT_EQ(host->child.Wait(60s), 0) << host->child.Err();
}

}  // namespace
}  // namespace tolmen
