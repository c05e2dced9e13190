// Jobs configured through the configurator's record path in a real VolmoraHost: a job forced from
// the job page runs at once, and a daily job runs at the time its page shows.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "host/disp/tests/disp_testing.h"
#include "host/life/tests/running_host.h"
#include "shell/config/configurator.h"
#include "shell/config/job_actions.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace stavlin::config {
namespace {

using namespace std::chrono_literals;
using disp_testing::StoredLog;
using disp_testing::Value;

// The local time `ahead` seconds from now; close to midnight, after waiting until the new day's
// second minute has begun.
QTime LocalTimeSoon(int ahead) {
  for (;;) {
    time_t now = time(nullptr);
    time_t then = now + ahead;
    struct tm tm {};
    localtime_r(&then, &tm);
    int second_of_day = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (second_of_day < 86400 - 180 && second_of_day >= 60) return QTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Until 00:01:00 of the coming day, at once rather than in steps.
    int wait = second_of_day >= 60 ? 86400 - second_of_day + 60 : 60 - second_of_day;
    std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(now + wait));
  }
}

// Adds a job on the job page as the operator does and saves it: its key.
int AddJob(Configurator& config, const QString& name, const QString& command, QTime start) {
  config.EnterPage(kJobs);
  EXPECT_TRUE(config.StartNew());
  config.job.short_name = name;
  config.job.name = name + QStringLiteral(" (команда)");
  config.job.action = 8;
  config.job.option = command;
  config.job.active = true;
  config.job.mode = 0;
  config.job.start = Moment{0, start};
  config.job.stop = Moment{0, QTime(23, 30)};
  config.job.retries = 0;
  EXPECT_TRUE(config.Save());
  return config.current_id();
}

TEST(ConfiguredJobsInTheHost, ForcedAndTimedRuns) {
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  testing_support::TempHome home;
  host_testing::WriteTestSettings(home.Path());
  QStringList told;
  Configurator config([] { return true; }, [&](const QString& m) { told << m; });
  config.document_folder = QString::fromStdString(home.Path());
  const int forced = AddJob(config, QStringLiteral("forced"), QStringLiteral("1@/bin/echo forced-from-the-page"),
                            QTime(3, 0));
  const QTime due = LocalTimeSoon(25);
  const int timed = AddJob(config, QStringLiteral("timed"), QStringLiteral("1@/bin/echo timed-from-the-page"), due);
  ASSERT_TRUE(told.isEmpty()) << told.join(QStringLiteral("|")).toStdString();
  ASSERT_GT(forced, 0);
  ASSERT_GT(timed, 0);

  host_testing::RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  char node[32];
  std::snprintf(node, sizeof node, "jb%04d%%", forced);
  const std::string f = node;
  std::snprintf(node, sizeof node, "jb%04d%%", timed);
  const std::string t = node;
  ASSERT_TRUE(testing_support::WaitFor([&] { return disp_testing::Exists(t + "NextStart"); }, 20s));

  // The next start the host computed is the moment the page shows, today.
  time_t midnight = time(nullptr);
  struct tm tm {};
  localtime_r(&midnight, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  const auto planned = static_cast<int32_t>(mktime(&tm) + due.msecsSinceStartOfDay() / 1000);
  EXPECT_EQ(Value(t + "NextStart"), planned);

  ForceResult run = ForceJob(forced, [](int) { return true; });
  ASSERT_TRUE(run.ok) << run.message.toStdString();
  ASSERT_TRUE(testing_support::WaitFor([&] { return Value(f + "LastCode").has_value(); }, 30s));
  EXPECT_TRUE(testing_support::WaitFor([&] { return StoredLog(forced, 0).find("forced-from-the-page") != std::string::npos; },
                                       15s))
      << StoredLog(forced, 0);
  EXPECT_TRUE(testing_support::WaitFor([] { return Value("ForcedJob") == 0; }, 10s));

  ASSERT_TRUE(testing_support::WaitFor([&] { return Value(t + "LastStart").value_or(0) >= planned; }, 90s));
  EXPECT_TRUE(testing_support::WaitFor([&] { return StoredLog(timed, 0).find("timed-from-the-page") != std::string::npos; },
                                       15s))
      << StoredLog(timed, 0);

  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_EQ(host.child.Wait(30s), 0) << host.child.Err();
}

}  // namespace
}  // namespace stavlin::config
