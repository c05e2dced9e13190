// The shell's state without windows: the start-up refusals, the rights gating with the logon
// in between, the caption, the topic line, the centring and the start picture's arithmetic.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <QImage>
#include <QStringList>

#include "platform/core/volmora.h"
#include "shell/shell_session.h"
#include "shell/start_picture.h"
#include "tests/support/temp_home.h"

namespace stavlin {
namespace {

// Core calls that answer from fields and record what was asked.
struct FakeCore {
  QString info;
  // What verify_db answers: 0 makes Start fail without a message of its own, even when the build
  // is new enough.
  int verify = 1;
  int rights = 0;               // the logged-on user's rights
  std::vector<int> logon_gives;  // what each logon dialog ends with
  QStringList calls;

  // The lambdas hold a pointer to this object, so it must outlive the session that uses them. In
  // return a test can change the fields after the session is built, and the next call sees the new
  // values.
  CoreCalls Calls() {
    CoreCalls c;
    c.info = [this] { return info; };
    c.verify_db = [this] {
      calls << "verify";
      return verify;
    };
    c.get_rights = [this](const QString& prompt, int ask, int needed) {
      // The arguments are recorded as one line, such as "logon Зарегистрируйтесь! 1 1", which the
      // tests compare whole.
      calls << QStringLiteral("logon %1 %2 %3").arg(prompt).arg(ask).arg(needed);
      // Each call uses up one scripted result, and that result becomes the current rights. With
      // nothing scripted the rights stay as they were.
      if (!logon_gives.empty()) {
        rights = logon_gives.front();
        logon_gives.erase(logon_gives.begin());
      }
      return rights;
    };
    // Name and third text follow the rights, so a user with rights 0 counts as nobody. The second
    // text is filled even then: it would spoil the expected caption if the session ever used it.
    c.user_info = [this](QString* name, QString* second, QString* third, int* r) {
      *r = rights;
      *name = rights ? QStringLiteral("admin") : QString();
      *second = QStringLiteral("not shown");
      *third = rights ? QStringLiteral("adm") : QString();
      return rights ? 1 : 0;
    };
    // Dropping the rights also empties the names that user_info gives, which is how the caption
    // gets back to "nouser" after a logoff.
    c.close_user = [this] {
      calls << "close";
      rights = 0;
    };
    return c;
  }
};

TEST(ShellStartup, TheCoreBuildAndTheDatabasesDecide) {
  struct Case {
    const char* info;
    int verify;
    bool ok;
    const char* message;  // "" none
    int build;
    const char* copyright;
  } cases[] = {
      {"NAME=Volmora BUILD=9199 COPYRIGHT=\"(c) A\"", 1, false,
       "Требуется Ядро volmora.dll с номером сборки не менее 9200", 9199, "(c) A"},
      {"NAME=Volmora BUILD=9200", 1, true, "", 9200, "© Volmora"},
      {"NAME=Volmora BUILD=9300 COPYRIGHT=\"Volmora core\"", 0, false, "", 9300, "Volmora core"},
      {"NAME=Volmora", 1, false, "Требуется Ядро volmora.dll с номером сборки не менее 9200", 0, "© Volmora"},
      {"", 1, false, "Требуется Ядро volmora.dll с номером сборки не менее 9200", 0, "© Volmora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    FakeCore core;
    core.info = QString::fromUtf8(c.info);
    core.verify = c.verify;
    ShellSession session(core.Calls());
    Startup s = session.Start();
    EXPECT_EQ(s.ok, c.ok);
    EXPECT_EQ(s.message, QString::fromUtf8(c.message));
    // The title matters only when there is something to show; the row with verify = 0 fails with
    // an empty message.
    if (!s.message.isEmpty()) {
      EXPECT_EQ(s.title, QStringLiteral("Программа работать не будет"));
    }
    EXPECT_EQ(session.CoreBuild(), c.build);
    EXPECT_EQ(session.Copyright(), QString::fromUtf8(c.copyright));
  }
}

TEST(ShellStartup, OurCoreIsNewEnough) {
  // Declared before the session, so the temporary home is in place when the real core is first
  // called and goes only after the session.
  testing_support::TempHome home;
  ShellSession session(CoreCalls::Core());
  Startup s = session.Start();
  EXPECT_TRUE(s.ok) << s.message.toStdString();
  EXPECT_GE(session.CoreBuild(), kMinCoreBuild);
}

TEST(ShellRights, AMissingRightShowsTheMessageThenTheLogon) {
  // rights is what the user holds at first, and logon_gives what the dialog ends with. In the
  // fourth row the logon succeeds but brings rtConfig where rtUsers is needed, so the right is
  // still refused.
  struct Case {
    int rights;
    std::vector<int> logon_gives;
    int needed;
    bool held;
    bool told;
  } cases[] = {
      {0x7F, {}, rtConfig, true, false},            // held: no message, no dialog
      {rtReports, {0x7F}, rtConfig, true, true},    // logged on as one who holds it
      {rtReports, {rtReports}, rtConfig, false, true},  // still missing: nothing opens
      {0, {rtConfig}, rtUsers, false, true},
      {0, {rtUsers | rtReports}, rtUsers, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needed);
    FakeCore core;
    core.rights = c.rights;
    core.logon_gives = c.logon_gives;
    ShellSession session(core.Calls());
    QStringList told;
    bool held = session.Require(c.needed, QStringLiteral("Нет прав"), [&](const QString& m) { told << m; });
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(!told.isEmpty(), c.told);
    // One logon at most: a user who still lacks the right afterwards is refused, not asked again.
    EXPECT_EQ(core.calls.filter(QStringLiteral("logon")).size(), c.told ? 1 : 0);
    if (c.told) {
      EXPECT_EQ(core.calls.filter(QStringLiteral("logon")).front(),
                QStringLiteral("logon Зарегистрируйтесь! 1 %1").arg(c.needed));
    }
  }
}

TEST(ShellRights, LogonAndLogoffSetTheCaption) {
  FakeCore core;
  ShellSession session(core.Calls());
  // Reads the user from the core; with rights 0 there are no names, and the caption shows
  // "nouser".
  session.RefreshUser();
  EXPECT_EQ(session.Caption(), QStringLiteral("--- nouser"));
  core.logon_gives = {0x7F};
  // LogOn renews the caption itself, so no RefreshUser is needed between this call and the check
  // of the caption.
  EXPECT_EQ(session.LogOn(), 0x7F);
  EXPECT_EQ(core.calls.last(), QStringLiteral("logon Зарегистрируйтесь! 1 1"));
  EXPECT_EQ(session.Caption(), QStringLiteral("adm --- admin"));
  EXPECT_TRUE(session.Holds(rtUsers));
  session.LogOff();
  EXPECT_EQ(core.calls.last(), QStringLiteral("close"));
  EXPECT_EQ(session.Rights(), 0);
  EXPECT_EQ(session.Caption(), QStringLiteral("--- nouser"));
}

TEST(ShellLayout, TopicAndCentring) {
  QString pad(30, QLatin1Char(' '));
  // The first text wins over the second, and the one chosen is set in by 30 spaces. When both are
  // empty the result is empty too, without the indent.
  EXPECT_EQ(TopicText(QStringLiteral("Ручной опрос"), QStringLiteral("Конфигуратор")), pad + "Ручной опрос");
  EXPECT_EQ(TopicText(QString(), QStringLiteral("Конфигуратор")), pad + "Конфигуратор");
  EXPECT_EQ(TopicText(QString(), QString()), QString());

  // The expected x is half the free width plus 4, taken down to a multiple of 8; y is plain half
  // the free height. Halving drops the fraction towards zero: (1000 - 1009) / 2 is -4, which gives
  // x = 0, while rounding down to -5 would give -8.
  struct Case {
    int sw, sh, w, h;
    Corner at;
  } cases[] = {
      {1280, 1024, 1000, 700, {144, 162}},  // 140 + 4, a multiple of 8
      {1024, 768, 1024, 768, {0, 0}},       // 4 down to 0
      {1000, 700, 1009, 700, {0, 0}},       // -4 + 4
      {1000, 700, 1011, 700, {-8, 0}},      // -5 + 4 down to -8
      {800, 600, 1000, 700, {-96, -50}},    // larger than the screen: -100 + 4
      {1281, 1025, 100, 101, {592, 462}},   // 590 + 4 = 594 down to 592; 924 / 2
  };
  for (const Case& c : cases) EXPECT_EQ(CenterOnScreen(c.sw, c.sh, c.w, c.h), c.at) << c.sw << "x" << c.sh;
}

TEST(StartPicture, TextsLandWhereTheyFit) {
  // Centred: (640 - 200) / 2 = 220.
  EXPECT_EQ(CopyrightX(640, 200), 220u);
  // The subtraction is unsigned: 640 - 641 wraps to 0xFFFFFFFF, and half of that is 0x7FFFFFFF.
  EXPECT_EQ(CopyrightX(640, 641), 0x7FFFFFFFu);  // beyond the right edge: not seen
  EXPECT_GT(CopyrightX(0, 10), 640u);
  EXPECT_EQ(CopyrightY(400, 0, -13), 382);

  // The third text shrinks a point at a time down to 6, then stays (and is clipped).
  auto width = [](int per_point) { return [per_point](int size) { return size * per_point; }; };
  EXPECT_EQ(ThirdTextSize(640, width(10)), 11);
  // Sizes 11 and 10 need 110 and 100, more than the 90 available; 9 needs exactly 90, and an exact
  // fit is accepted.
  EXPECT_EQ(ThirdTextSize(95, width(10)), 9);   // 90 fits 95 - 5
  // Even size 6 needs 60 where 35 is available, so the search ends at its lower limit and not at a
  // fit.
  EXPECT_EQ(ThirdTextSize(40, width(10)), 6);   // never below 6
  EXPECT_EQ(ThirdTextSize(0, width(1)), 6);  // no picture: the smallest size

  // A missing picture stays empty.
  EXPECT_TRUE(ComposeStartPicture(QStringLiteral("/no/such/Stavlin.bmp"), "c", "t", 13).isNull());
}

}  // namespace
}  // namespace stavlin
