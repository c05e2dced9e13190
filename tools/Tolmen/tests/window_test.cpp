// The assistant's window offscreen, on both engines, as an administrator works in it: each list
// button shows its page, a click on an entry's link selects the parameter in the tree, sets the
// device and starts the trend viewer (a stand-in that records its arguments) with the link's
// keys, or hands them to the real viewer it started before; the faults are repaired (the lost branches by the assistant, the rest by the tree's own
// commands) until every fault list comes back empty. Screenshots of the window go to build/shots.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "components/app/screenshot.h"
#include "components/data/kinds.h"
#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tree/tvolmora_view.h"
#include "tests/support/argv_fifo.h"
#include "tests/support/child_process.h"
#include "tools/Tolmen/admin_window.h"
#include "tools/Tolmen/config_lists.h"
#include "tools/Tolmen/lost_branches.h"
#include "tools/Tolmen/tests/tolmen_fixture.h"

namespace tolmen {
namespace {

using namespace testkit;
using vgui::testkit::ScriptedPrompter;
using Args = std::vector<std::string>;

class TolmenWindow : public TolmenDbTest {
 protected:
  void SetUp() override {
    TolmenDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    viewer_ = QDir(QString::fromStdString(Home())).filePath(QStringLiteral("Quarvis"));
    ASSERT_TRUE(QFile::link(QStringLiteral(ARGV_RECORDER), viewer_));
    std::string fifo = Home() + "/argv.fifo";
    ASSERT_TRUE(fifo_.Open(fifo));
    setenv(testing_support::kArgvRecorderLog, fifo.c_str(), 1);
    window_ = std::make_unique<AdminWindow>(own_.path());
    window_->resize(1200, 700);
    window_->show();
    window_->Activate();
  }
  void TearDown() override {
    window_.reset();
    unsetenv(testing_support::kArgvRecorderLog);
    TolmenDbTest::TearDown();
  }

  void Press(const char* button) {
    auto* b = window_->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // The page's text, one line per paragraph.
  QString Page() const {
    return window_->Browser()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char('\n'));
  }
  // Clicks the link to `href` in the browser, as the mouse does; false when the page has none.
  bool ClickLink(const QString& href) {
    QTextBrowser* b = window_->Browser();
    QTextDocument* doc = b->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        QTextFragment f = it.fragment();
        if (f.charFormat().anchorHref() != href) continue;
        QTextCursor c(doc);
        c.setPosition(f.position() + f.length() / 2);
        b->setTextCursor(c);
        b->ensureCursorVisible();
        QPoint at = b->cursorRect(c).center();
        QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, at);
        return true;
      }
    }
    return false;
  }
  uint32_t Focused() const {
    const vgui::TreeNode* n = window_->Tree()->CurrentNode();
    return n != nullptr ? n->oid : 0;
  }
  // Deletes the parameter focused in the tree with the tree's own command.
  void DeleteFocused(ScriptedPrompter& prompter) {
    prompter.AnswerButton(QMessageBox::Yes);
    EXPECT_TRUE(window_->Tree()->RunCommand(vgui::TreeCommand::kDelete)) << Focused();
  }
  void Shot(const char* name) {
    vgui::SaveScreenshot(window_.get(), QStringLiteral("tolmen-%1-%2").arg(QString::fromLatin1(name), Pg() ? "pg" : "sqlite"));
  }

  QTemporaryDir own_;
  QString viewer_;
  testing_support::ArgvFifo fifo_;
  std::unique_ptr<AdminWindow> window_;
};
VOLMORA_ON_BOTH_ENGINES(TolmenWindow);

TEST_P(TolmenWindow, AnAdministratorFindsAndRepairsEveryFault) {
  ScriptedPrompter prompter;
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Помощник VolmoraCNF"));

  // Computed parameters: a reference list.
  Press("Button1");
  EXPECT_EQ(Page(), QStringLiteral("Список вычисляемых параметров\nНапряжение\nМощность"));
  Shot("computed");

  // Parameters of no device: a link click shows the parameter and starts the trend viewer.
  Press("Button2");
  EXPECT_EQ(Page(), QStringLiteral("Список не привязанных к устройствам параметров\n[Dev0] Сумма\n[Dev99] Потерянный"));
  Shot("unbound");
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=21&DID=99")));
  EXPECT_EQ(fifo_.NextRun(), (Args{"Quarvis", "OID=21", "DID=99"}));
  EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("/QUARVIS?OID=21&DID=99"));
  EXPECT_EQ(Focused(), 21u);
  EXPECT_EQ(window_->DeviceSpin()->value(), 99);
  DeleteFocused(prompter);
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=20&DID=0")));
  EXPECT_EQ(fifo_.NextRun(), (Args{"Quarvis", "OID=20", "DID=0"}));
  EXPECT_EQ(Focused(), 20u);
  DeleteFocused(prompter);
  Press("Button2");
  EXPECT_EQ(Page(), QStringLiteral("Список не привязанных к устройствам параметров\n(список пустой)"));

  // Duplicates: the second of each run, until none is left.
  Press("Button3");
  EXPECT_EQ(Page(), QStringLiteral("Список сдублированных параметров\n[Dev7] Ток B"));
  Shot("duplicates");
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=61&DID=7")));
  EXPECT_EQ(fifo_.NextRun(), (Args{"Quarvis", "OID=61", "DID=7"}));
  EXPECT_EQ(Focused(), 61u);
  EXPECT_EQ(window_->DeviceSpin()->value(), 7);
  DeleteFocused(prompter);
  Press("Button3");
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=62&DID=7"))) << Page().toStdString();
  EXPECT_EQ(fifo_.NextRun(), (Args{"Quarvis", "OID=62", "DID=7"}));
  DeleteFocused(prompter);
  Press("Button3");
  EXPECT_EQ(Page(), QStringLiteral("Список сдублированных параметров\n(список пустой)"));

  // The device's parameters, for the device the last link set.
  Press("Button4");
  EXPECT_TRUE(Page().contains(QStringLiteral("Список параметров устройства\nУровень 1\nТок A\nНапряжение"))) << Page().toStdString();

  // A parameter chosen in the tree: its kind and period; "Просмотр" opens it.
  ASSERT_TRUE(window_->Tree()->Focus(64, QString()));
  window_->Tree()->ChooseCurrent();
  EXPECT_EQ(window_->ParameterGroup()->title(), QStringLiteral("Мощность"));
  EXPECT_EQ(window_->PropertiesLabel()->text(), QStringLiteral("Агрегатирущий параметр, период [расч.месяц]"));
  EXPECT_EQ(window_->ChosenObject(), 64);
  Press("Quarvis");
  EXPECT_EQ(fifo_.NextRun(), (Args{"Quarvis", "OID=64"}));

  // Lost branches: each repaired under the holder node, which the tree then shows.
  for (int i = 0; i < 4; ++i) prompter.AnswerButton(QMessageBox::Yes);
  Press("Button5");
  EXPECT_EQ(Page(), QStringLiteral("Список утерянных ветвей\nПапка A\n") + QString::fromUtf8(kDanglingName) +
                        QStringLiteral("\nСирота\nСам себе"));
  const auto holders = IdsNamed(kHolderName);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(Focused(), static_cast<uint32_t>(kSelfParent)) << "the tree shows the last top repaired";
  const vgui::TreeNode* top = window_->Tree()->CurrentNode();
  ASSERT_NE(top, nullptr);
  ASSERT_NE(top->parent, nullptr);
  EXPECT_EQ(top->parent->oid, static_cast<uint32_t>(holders[0]));
  EXPECT_EQ(top->parent->name, QString::fromUtf8(kHolderName));
  Shot("lost-branches");
  Press("Button5");
  EXPECT_EQ(Page(), QStringLiteral("Список утерянных ветвей\n(список пустой)"));

  // Every fault list is empty now.
  vgui::TVolmora db;
  EXPECT_TRUE(UnboundParameters(db).entries.empty());
  EXPECT_TRUE(DuplicatedParameters(db).entries.empty());
  EXPECT_TRUE(LostBranches(db, {}).entries.empty());
}

TEST_P(TolmenWindow, LinksNeverNavigateAndAMissingTrendViewerIsNamed) {
  ScriptedPrompter prompter;
  Press("Button3");
  const QString before = window_->Html();
  // Any other navigation is refused, "about:blank" is let through; both show in the status bar.
  EXPECT_FALSE(window_->Navigate(QUrl(QStringLiteral("http://example.org/"))));
  EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("http://example.org/"));
  EXPECT_TRUE(window_->Navigate(QUrl(QStringLiteral("about:blank"))));
  EXPECT_EQ(window_->Html(), before);

  ASSERT_TRUE(QFile::remove(viewer_));
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=61&DID=7")));
  EXPECT_EQ(Focused(), 61u);
  EXPECT_TRUE(window_->statusBar()->currentMessage().startsWith(QStringLiteral("Quarvis: "))) <<
      window_->statusBar()->currentMessage().toStdString();
  EXPECT_EQ(window_->Html(), before) << "the page stays";
}

// The real trend viewer: the first link starts it, the second is handed to the viewer the first
// started, which moves to that parameter; one viewer for both clicks.
TEST_P(TolmenWindow, TheNextLinkGoesToTheViewerTheFirstStarted) {
  ScriptedPrompter prompter;
  ASSERT_TRUE(QFile::remove(viewer_));
  ASSERT_TRUE(QFile::link(QStringLiteral(QUARVIS_PROGRAM), viewer_));
  Press("Button2");
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=21&DID=99")));
  TrendViewer* viewer = window_->Viewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_EQ(viewer->Starts(), 1) << window_->statusBar()->currentMessage().toStdString();
  const pid_t first = viewer->Pid();
  ASSERT_GT(first, 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGTERM);
      testing_support::WaitFor([this] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30));
    }
  } ender{first};
  // At once, while it is still starting, and again once it listens: both go to it.
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=20&DID=0")));
  EXPECT_EQ(viewer->Starts(), 1) << window_->statusBar()->currentMessage().toStdString();
  EXPECT_EQ(viewer->Handed(), 1);
  ASSERT_TRUE(ClickLink(QStringLiteral("/QUARVIS?OID=21&DID=99")));
  EXPECT_EQ(viewer->Starts(), 1);
  EXPECT_EQ(viewer->Handed(), 2);
  EXPECT_EQ(viewer->Pid(), first);
  EXPECT_EQ(::kill(first, 0), 0) << "the viewer runs";
  EXPECT_TRUE(prompter.Calls().empty());
}

}  // namespace
}  // namespace tolmen
