// Journeys through the main window, offscreen, on both engines: logon and logoff with the rights
// deciding what opens, one child window at a time, a child that refuses to close, the program
// panel starting and raising programs and opening a site's own entries, help and the about box,
// the configurator's way to the protocols. Screenshots of the main window and the panel are
// saved for review. And the program itself refusing to start over unusable databases.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <signal.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>

#include "components/app/screenshot.h"
#include "components/data/kinds.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "shell/about_box.h"
#include "shell/configurator/config_window.h"
#include "shell/log_view.h"
#include "shell/main_window.h"
#include "shell/placeholders.h"
#include "shell/program_panel.h"
#include "shell/tests/shell_fixture.h"
#include "shell/user_editor.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace stavlin {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitFor;
using vgui::testkit::ScriptedPrompter;

QString Shot(const char* name, bool pg) { return QStringLiteral("%1-%2").arg(name, pg ? "pg" : "sqlite"); }

class ShellJourney : public testkit::ShellDbTest {
 protected:
  void SetUp() override {
    ShellDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    session_ = std::make_unique<ShellSession>(CoreCalls::Core());
    Startup s = session_->Start();
    ASSERT_TRUE(s.ok) << s.message.toStdString();
  }
  void TearDown() override {
    window_.reset();
    for (pid_t pid : started_) {
      ::kill(pid, SIGTERM);
      EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; }, 30s));
    }
    session_.reset();
    ShellDbTest::TearDown();
  }
  MainWindow& Window(std::vector<ChildInfo> children = ChildTable()) {
    window_ = std::make_unique<MainWindow>(*session_, own_.path(), std::move(children));
    window_->resize(1100, 720);
    window_->show();
    return *window_;
  }
  void Trigger(const char* caption) {
    QAction* action = window_->Action(QString::fromUtf8(caption));
    ASSERT_NE(action, nullptr) << caption;
    action->trigger();
  }
  // Double-clicks item `item` of the panel's current group.
  void DoubleClick(int item) {
    QListWidget* list = window_->Panel()->List();
    QRect rect = list->visualItemRect(list->item(item));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }

  QTemporaryDir own_;
  std::unique_ptr<ShellSession> session_;
  std::unique_ptr<MainWindow> window_;
  std::vector<pid_t> started_;
};
VOLMORA_ON_BOTH_ENGINES(ShellJourney);

TEST_P(ShellJourney, TheRightsDecideWhatOpens) {
  ScriptedPrompter prompter;
  MainWindow& w = Window();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("--- nouser"));
  EXPECT_TRUE(w.PictureVisible());
  EXPECT_FALSE(w.Action(QStringLiteral("Редактировать"))->isEnabled());
  EXPECT_FALSE(w.Picture()->pixmap().isNull());
  vgui::SaveScreenshot(&w, Shot("stavlin-main-window", Pg()));

  // A user without the right: the message, the logon, and nothing opens.
  prompter.AnswerLogon(QStringLiteral("viewer"), QStringLiteral("viewer-1"));
  Trigger("Конфигуратор");
  auto asked = prompter.Calls();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, QStringLiteral("Нет прав просмотра/редактирования конфигурации"));
  EXPECT_EQ(asked[1].kind, QStringLiteral("logon"));
  EXPECT_EQ(asked[1].text, QStringLiteral("Зарегистрируйтесь!"));
  EXPECT_FALSE(w.ChildOpen());
  EXPECT_EQ(w.windowTitle(), QStringLiteral("vw --- viewer"));

  // Logged on as one who holds it, the configurator opens at once.
  prompter.ClearCalls();
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  Trigger("Конфигуратор");
  ASSERT_EQ(w.ChildOpen(), ChildKind::kConfigurator);
  EXPECT_FALSE(w.PictureVisible());
  EXPECT_EQ(w.Topic(), QString(30, QLatin1Char(' ')) + QStringLiteral("Конфигуратор"));
  EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("adm --- admin"))) << w.windowTitle().toStdString();
  EXPECT_TRUE(w.Action(QStringLiteral("Редактировать"))->isEnabled());
  auto* config = qobject_cast<ConfigWindow*>(w.Child());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->Tree()->ConfigEnable, 1);
  vgui::SaveScreenshot(&w, Shot("stavlin-configurator", Pg()));

  // Logging off leaves it open with its tree read-only; logging on again makes it editable.
  Trigger("Окончить сеанс");
  EXPECT_EQ(w.ChildOpen(), ChildKind::kConfigurator);
  EXPECT_EQ(config->Tree()->ConfigEnable, 0);
  EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("--- nouser"))) << w.windowTitle().toStdString();
  EXPECT_FALSE(w.Action(QStringLiteral("Редактировать"))->isEnabled());
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  Trigger("Зарегистрироваться");
  EXPECT_EQ(config->Tree()->ConfigEnable, 1);

  // Its protocols: a poll result of a device on the devices page, double-clicked.
  config->Pages()->setCurrentIndex(config::kDevices);
  ASSERT_EQ(config->List()->currentItem()->text(), QStringLiteral("Счётчик 1"));
  ASSERT_GT(config->PollList()->topLevelItemCount(), 0);
  emit config->PollList()->itemDoubleClicked(config->PollList()->topLevelItem(0), 0);
  ASSERT_NE(w.LastLogView(), nullptr);
  EXPECT_EQ(w.LastLogView()->windowTitle(), QStringLiteral("Протоколы опроса Счётчик 1 [1:0812345]"));
  EXPECT_EQ(w.LastLogView()->List()->topLevelItemCount(), 4);
  w.LastLogView()->close();

  // One child at a time: the user editor replaces the configurator; logging off closes it.
  Trigger("Редактирование пользователей");
  ASSERT_EQ(w.ChildOpen(), ChildKind::kUserEditor);
  vgui::SaveScreenshot(&w, Shot("stavlin-user-editor-in-shell", Pg()));
  Trigger("Окончить сеанс");
  EXPECT_FALSE(w.ChildOpen());
  EXPECT_TRUE(w.PictureVisible());
  EXPECT_EQ(w.Topic(), QString());

  // The event window needs no right.
  prompter.ClearCalls();
  Trigger("Журнал событий");
  ASSERT_EQ(w.ChildOpen(), ChildKind::kEventWindow);
  EXPECT_EQ(w.Child()->windowTitle(), QStringLiteral("Frm_ListView"));
  EXPECT_TRUE(prompter.Calls().empty());
  Trigger("Генерация отчётов");
  ASSERT_EQ(w.ChildOpen(), ChildKind::kReportSelection);
  EXPECT_EQ(w.Child()->windowTitle(), QStringLiteral("Shablon selection"));

  // The about box names the user and the core.
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  Trigger("Зарегистрироваться");
  Trigger("О программе...");
  ASSERT_NE(w.LastAbout(), nullptr);
  EXPECT_EQ(w.LastAbout()->UserLabel()->text(), QStringLiteral("Пользователь: admin"));
  EXPECT_EQ(w.LastAbout()->CopyrightLabel()->text(), QStringLiteral("Volmora core library"));
  vgui::SaveScreenshot(w.LastAbout(), Shot("stavlin-about", Pg()));
  w.LastAbout()->accept();
}

TEST_P(ShellJourney, AUserEditorWhoseRightsWentElsewhereClosesAfterItsSave) {
  ScriptedPrompter prompter;
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  MainWindow& w = Window();
  Trigger("Редактирование пользователей");
  QPointer<UserEditor> editor = qobject_cast<UserEditor*>(w.Child());
  ASSERT_NE(editor, nullptr);
  editor->Form()->EditButton()->click();
  QTest::keyClicks(editor->Form()->PasswordEdit(), QStringLiteral("new-pass"));
  ASSERT_TRUE(editor->Form()->SaveButton()->isEnabled());

  // Another program of the desktop session logs off; the save asks for the logon, which is
  // cancelled: nothing is written and the editor goes.
  CloseUser();
  prompter.ClearCalls();
  QTest::mouseClick(editor->Form()->SaveButton(), Qt::LeftButton);
  auto calls = prompter.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, QStringLiteral("Нет прав администрирования пользователей"));
  EXPECT_EQ(calls[1].kind, QStringLiteral("logon"));
  EXPECT_EQ(CheckLogon("admin", "new-pass"), -1);
  EXPECT_FALSE(w.ChildOpen());
  EXPECT_TRUE(w.PictureVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(editor.isNull());
}

// A new installation has no user: the user editor opens without a logon (every logon would be
// refused), its first user is saved, and from then on the editor needs that user's logon.
TEST_P(ShellJourney, TheFirstUserIsMadeWithoutALogon) {
  ASSERT_NE(ODBC_Execute(cnf_, "DELETE FROM TB_User"), 0);
  ScriptedPrompter prompter;
  MainWindow& w = Window();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("--- nouser"));
  EXPECT_TRUE(w.Action(QStringLiteral("Редактировать"))->isEnabled());
  Trigger("Редактирование пользователей");
  ASSERT_EQ(w.ChildOpen(), ChildKind::kUserEditor);
  EXPECT_TRUE(prompter.Calls().empty());
  auto* editor = qobject_cast<UserEditor*>(w.Child());
  ASSERT_NE(editor, nullptr);
  vgui::UserEditorForm& form = *editor->Form();
  EXPECT_EQ(form.List()->topLevelItemCount(), 0);
  QTest::mouseClick(form.NewButton(), Qt::LeftButton);
  QTest::keyClicks(form.NameEdit(), QStringLiteral("chief"));
  QTest::keyClicks(form.PasswordEdit(), QStringLiteral("chief-1"));
  for (int box = 0; box < 7; ++box) form.Box(box)->click();
  ASSERT_TRUE(form.SaveButton()->isEnabled());
  QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
  EXPECT_TRUE(prompter.CallsOf(QStringLiteral("logon")).empty());
  EXPECT_EQ(CheckLogon("chief", "chief-1"), 0x7F);
  EXPECT_EQ(form.List()->topLevelItemCount(), 1);

  // Now the table holds a user: the editor is that user's (or another administrator's).
  Trigger("Окончить сеанс");
  EXPECT_FALSE(w.ChildOpen());
  EXPECT_FALSE(w.Action(QStringLiteral("Редактировать"))->isEnabled());
  prompter.AnswerLogon(QStringLiteral("chief"), QStringLiteral("chief-1"));
  Trigger("Редактирование пользователей");
  ASSERT_EQ(w.ChildOpen(), ChildKind::kUserEditor);
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("logon")).size(), 1u);
  EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("NU --- chief"))) << w.windowTitle().toStdString();
}

// An installation given its first administrator by create-installation.sh: Stavlin logs that
// user on, who then holds every right.
TEST_P(ShellJourney, TheAdministratorOfANewInstallationLogsOn) {
  ASSERT_NE(ODBC_Execute(cnf_, "DELETE FROM TB_User"), 0);
  const std::string users = VOLMORA_USERS;
  const char* path = std::getenv("PATH");
  auto made = testing_support::RunProgramWithInput(
      {std::string(VOLMORA_SCRIPTS) + "/create-installation.sh", "--admin", "chief", std::getenv("VOLMORA_HOME")},
      "chief-pw-1\n",
      {{"PATH", users.substr(0, users.rfind('/')) + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ScriptedPrompter prompter;
  MainWindow& w = Window();
  EXPECT_FALSE(w.Action(QStringLiteral("Редактировать"))->isEnabled());  // the table has its user now
  prompter.AnswerLogon(QStringLiteral("chief"), QStringLiteral("chief-1"));
  Trigger("Зарегистрироваться");
  EXPECT_EQ(w.windowTitle(), QStringLiteral("--- nouser"));  // a wrong password
  prompter.AnswerLogon(QStringLiteral("chief"), QStringLiteral("chief-pw-1"));
  Trigger("Зарегистрироваться");
  EXPECT_EQ(w.windowTitle(), QStringLiteral("chief --- chief"));
  EXPECT_TRUE(w.Action(QStringLiteral("Редактировать"))->isEnabled());
  Trigger("Конфигуратор");
  EXPECT_EQ(w.ChildOpen(), ChildKind::kConfigurator);
}

// A configurator with unsaved changes it will not drop.
class StubbornChild : public ShellChild {
 public:
  using ShellChild::ShellChild;
  bool CanClose() override { return may_close; }
  static inline bool may_close = false;
};

TEST_P(ShellJourney, AChildThatRefusesToCloseKeepsTheWorkArea) {
  ScriptedPrompter prompter;
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  auto children = ChildTable();
  children[0].make = [](ShellHost& host) -> ShellChild* { return new StubbornChild(host); };
  StubbornChild::may_close = false;
  QFile::link(QStringLiteral(FAKE_PROGRAM), QDir(DataPath()).filePath(QStringLiteral("Pravik")));
  MainWindow& w = Window(children);
  Trigger("Конфигуратор");
  ASSERT_EQ(w.ChildOpen(), ChildKind::kConfigurator);

  Trigger("Генерация отчётов");
  EXPECT_EQ(w.ChildOpen(), ChildKind::kConfigurator);
  w.Panel()->GroupButton(2)->click();
  DoubleClick(0);
  EXPECT_EQ(w.GetLauncher().SlotPid(200), 0);  // nothing started
  EXPECT_FALSE(w.close());

  StubbornChild::may_close = true;
  Trigger("Генерация отчётов");
  EXPECT_EQ(w.ChildOpen(), ChildKind::kReportSelection);
}

TEST_P(ShellJourney, ThePanelStartsAndRaisesProgramsAndOpensTheSitesEntries) {
  ScriptedPrompter prompter;
  QString log = QDir(DataPath()).filePath(QStringLiteral("programs.log"));
  setenv("FAKE_PROGRAM_LOG", log.toUtf8().constData(), 1);
  auto lines = [&] {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                       : QStringList();
  };
  ASSERT_TRUE(QFile::link(QStringLiteral(FAKE_PROGRAM), QDir(DataPath()).filePath(QStringLiteral("Pravik"))));
  // A site's own program beside the shell, listed in App.ini with two entries that lead nowhere.
  QFile site(QDir(own_.path()).filePath(QStringLiteral("site-tool")));
  ASSERT_TRUE(site.open(QIODevice::WriteOnly));
  site.write("#!/bin/sh\necho site-tool >> \"$FAKE_PROGRAM_LOG\"\n");
  site.close();
  site.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile ini(QDir(own_.path()).filePath(QStringLiteral("App.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[panel4]\ncount=3\ntext2=Учёт на объекте\npath2=site-tool\n[panel3]\ncount=1\ntext1=Опрос счётчиков\n");
  ini.close();

  MainWindow& w = Window();
  w.GetLauncher().raise_wait_ms = 60000;
  // The event window is open: starting a program closes it.
  Trigger("Журнал событий");
  w.Panel()->GroupButton(2)->click();
  EXPECT_EQ(w.Panel()->List()->item(0)->text(), QStringLiteral("Опрос счётчиков"));
  DoubleClick(0);
  EXPECT_FALSE(w.ChildOpen());
  pid_t pid = w.GetLauncher().SlotPid(200);
  ASSERT_GT(pid, 0);
  started_.push_back(pid);
  EXPECT_EQ(w.HelpContext(), 4);
  EXPECT_EQ(w.Topic(), QString(30, QLatin1Char(' ')) + QStringLiteral("Опрос счётчиков"));
  ASSERT_TRUE(WaitFor([&] { return lines().contains(QStringLiteral("listening")); }, 30s));
  vgui::SaveScreenshot(&w, Shot("stavlin-panel-data", Pg()));

  // Again while it runs: raised, not started twice.
  DoubleClick(0);
  EXPECT_TRUE(WaitFor([&] { return lines().contains(QStringLiteral("raise")); }, 30s));
  EXPECT_EQ(lines().filter(QStringLiteral("started")).size(), 1);
  EXPECT_EQ(w.GetLauncher().SlotPid(200), pid);

  // The site's entries.
  w.Panel()->GroupButton(3)->click();
  ASSERT_EQ(w.Panel()->List()->count(), 3);
  EXPECT_EQ(w.Panel()->List()->item(0)->text(), QStringLiteral("Программа"));
  vgui::SaveScreenshot(w.Panel(), Shot("stavlin-panel-extra", Pg()));
  DoubleClick(1);
  EXPECT_TRUE(WaitFor([&] { return lines().contains(QStringLiteral("site-tool")); }, 30s));
  DoubleClick(2);
  auto boxes = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Ошибка запуска приложения Программа по пути:") + own_.path());
  unsetenv("FAKE_PROGRAM_LOG");
}

TEST_P(ShellJourney, HelpOpensInTheDesktopsBrowser) {
  ScriptedPrompter prompter;
  // The desktop's opener, as a program on the path that notes what it was asked to open.
  QTemporaryDir bin;
  QString noted = bin.filePath(QStringLiteral("opened"));
  QFile opener(bin.filePath(QStringLiteral("xdg-open")));
  ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
  opener.write(("#!/bin/sh\necho \"$@\" >> '" + noted + "'\n").toUtf8());
  opener.close();
  opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8() + ":" + path);

  Window();
  Trigger("Содержимое");
  QString help = QDir(DataPath()).filePath(QStringLiteral("help/index.html"));
  EXPECT_TRUE(WaitFor(
      [&] {
        QFile f(noted);
        return f.open(QIODevice::ReadOnly) && f.readAll() == help.toUtf8() + "\n";
      },
      30s));
  EXPECT_TRUE(prompter.Calls().empty());

  // Without the page: said so.
  QFile::remove(help);
  Trigger("Поиск...");
  auto boxes = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Файл справки не найден: ") + help);
  qputenv("PATH", path);
}

TEST(StavlinProgram, UnusableDatabasesEndItAtOnce) {
  testing_support::TempHome home;
  auto store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF",
                        vos::RegValue::Text("DRIVER=/no/such/driver.so;Database=nowhere")));
  auto r = testing_support::RunProgram({STAVLIN_PROGRAM}, {{"VOLMORA_HOME", home.Path()}, {"QT_QPA_PLATFORM", "offscreen"}},
                                       std::chrono::seconds(60));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the databases are not usable"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace stavlin
