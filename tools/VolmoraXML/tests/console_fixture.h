// The installation of the console's journeys, on both engines: the component fixture (users
// "admin"/"admin-1" with every right and "viewer"/"viewer-1" with reports only, connections,
// devices 1 "0812345" and 2 "0812346" with their parameters) plus a simulator device "SIM4" on a
// line of its own with two parameters, a computed daily sum of parameter 10, half-hour values of
// parameter 10 over yesterday and today's first hours, and job files in the data folder. The
// window is made on demand and shown; helpers answer the modal dialogs it opens.
#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "components/tests/support/fixture_config.h"
#include "components/tests/support/modal_answer.h"
#include "components/tests/support/scripted_prompter.h"
#include "tools/VolmoraXML/main_window.h"

namespace volmoraxml::testkit {

// The answer to a dialog the console opens (every wait ends: see modal_answer.h).
using OnModal = vgui::testkit::ModalAnswer;

class ConsoleDbTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static constexpr int kSimDevice = 4;
  static constexpr uint32_t kSimParam = 41, kSimDaily = 42, kDailySum = 50;

  // Today's and yesterday's start (local).
  uint32_t Today() const { return today_; }
  uint32_t Yesterday() const { return today_ - 86400; }
  // The values of parameter 10 the fixture writes: yesterday's 48 half hours, 1 ... 48.
  static constexpr int kHalfHours = 48;

  QString DataPath() const;
  QString DataFile(const QString& relative) const;
  void WriteFile(const QString& path, const QByteArray& bytes) const;
  QByteArray ReadFile(const QString& path) const;
  // A query job of device "0812345" parameter 10 (and more devices), from yesterday on.
  QString QueryJob(const QString& name, const QString& devices = {}) const;

  // The window, made with these arguments and shown; Start has run.
  TVolmoraXML& Window(const QStringList& args = {});
  // One more user "<name>" with the password "<name>-1" (added by the administrator).
  void AddUserWithRights(const std::string& name, int rights);
  // Logs a user on through N1 with a scripted answer.
  void LogOnAs(const QString& user, const QString& password);
  // Waits for the running job's end; its code.
  int WaitJob(std::chrono::milliseconds limit = std::chrono::minutes(3));
  // Rows of Trend of one parameter as "DT Val".
  std::vector<std::string> Values(uint32_t oid);
  // A screenshot named "<name>-sqlite" or "<name>-pg".
  void Shot(QWidget* w, const char* name) const;

  vgui::testkit::ScriptedPrompter prompter_;
  std::unique_ptr<TVolmoraXML> window_;
  int data_ = 0;
  int last_code_ = 0;
  bool ended_ = false;

 private:
  uint32_t today_ = 0;
};

}  // namespace volmoraxml::testkit
