// The user editor's state without windows: rights boxes to mask and back, the states and the
// Save check, what Save hands the core, the password kept out of every message.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "components/tests/support/qstring_print.h"
#include "components/users/user_editor_model.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

TEST(UserRights, BoxesAndMask) {
  struct Case {
    int mask;
    BoxStates boxes;
  } cases[] = {
      {0x45, {true, false, true, false, false, true, false}},  // config, templates, polling
      {0x20, {false, false, false, false, false, false, true}},
      {0x40, {false, false, false, false, false, true, false}},
      {0x7F, {true, true, true, true, true, true, true}},
      {0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoxesOf(c.mask), c.boxes) << c.mask;
    EXPECT_EQ(MaskOf(c.boxes), c.mask);
  }
}

struct Sent {
  QString name, short_name, password;
  int rights = -1, exist = -1;
};

// Records the call and answers `answer`, a refusal with the reason `why` ("": none given).
AddUserCall Recorder(std::vector<Sent>* sent, int answer, const QString& why = QString()) {
  return [sent, answer, why](const QString& n, const QString& s, const QString& p, int r, int e, QString* reason) {
    sent->push_back({n, s, p, r, e});
    if (answer <= 0) *reason = why;
    return answer;
  };
}

std::vector<UserRow> Users() {
  return {{"operator", "op", "2", "1", rtReports}, {"admin", "adm", "1", "1", 0x7F}, {"poller", "pl", "4", "0", 0x45}};
}

TEST(UserEditorStates, BrowsingEditingAndNew) {
  UserEditorModel m;
  m.SetRows(Users());
  // Listed by name; the first is shown.
  EXPECT_EQ(m.Order(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(m.Name(), QStringLiteral("admin"));
  EXPECT_EQ(m.Controls(), (EditorControls{true, false, false, false, true, true}));
  m.Select(2);
  EXPECT_EQ(m.Boxes(), BoxesOf(0x45));
  EXPECT_FALSE(m.Exist());

  // Editing an existing user needs a password before Save.
  m.Edit();
  EXPECT_EQ(m.Controls(), (EditorControls{false, true, false, true, false, false}));
  m.SetPassword(QStringLiteral("s3cret"));
  EXPECT_TRUE(m.Controls().save);
  m.SetShortName(QString());
  EXPECT_FALSE(m.CanSave());
  m.SetShortName(QStringLiteral("pl2"));
  EXPECT_EQ(m.Rows()[2].short_name, QStringLiteral("pl2"));  // the list follows the fields
  m.SetExist(true);
  EXPECT_EQ(m.Rows()[2].exist, QStringLiteral("1"));
  m.Cancel();
  EXPECT_EQ(m.GetState(), UserEditorModel::State::kBrowsing);

  // A new user: "NU", "??", active, no rights.
  m.New();
  ASSERT_EQ(m.Rows().size(), 4u);
  const UserRow& fresh = m.Rows().back();
  EXPECT_EQ(fresh.short_name, QStringLiteral("NU"));
  EXPECT_EQ(fresh.id, QStringLiteral("??"));
  EXPECT_EQ(fresh.exist, QStringLiteral("1"));
  EXPECT_EQ(m.Boxes(), BoxStates{});
  EXPECT_TRUE(m.Exist());
  EXPECT_EQ(m.Name(), QString());
  m.Cancel();
  EXPECT_EQ(m.Rows().size(), 3u);
}

TEST(UserEditorStates, SaveSendsTheFiveValuesAndHidesThePassword) {
  struct Case {
    const char* name;
    std::function<void(UserEditorModel&)> edit;
    Sent sent;
  } cases[] = {
      {"new user keeps the short name NU",
       [](UserEditorModel& m) {
         m.New();
         m.SetName(QStringLiteral("ivanov"));
         m.SetPassword(QStringLiteral("pw-1"));
         m.SetBox(6, true);  // "Запись параметров в устройство"
       },
       {"ivanov", "NU", "pw-1", 0x20, 1}},
      {"polling alone",
       [](UserEditorModel& m) {
         m.New();
         m.SetName(QStringLiteral("p"));
         m.SetPassword(QStringLiteral("pw-2"));
         m.SetBox(5, true);
       },
       {"p", "NU", "pw-2", 0x40, 1}},
      {"inactive",
       [](UserEditorModel& m) {
         m.Select(0);
         m.Edit();
         m.SetPassword(QStringLiteral("pw-3"));
         m.SetExist(false);
       },
       {"operator", "op", "pw-3", rtReports, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserEditorModel m;
    m.SetRows(Users());
    c.edit(m);
    std::vector<Sent> sent;
    auto result = m.Save(Recorder(&sent, 9));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, c.sent.name);
    EXPECT_EQ(sent[0].short_name, c.sent.short_name);
    EXPECT_EQ(sent[0].password, c.sent.password);
    EXPECT_EQ(sent[0].rights, c.sent.rights);
    EXPECT_EQ(sent[0].exist, c.sent.exist);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.message.contains(c.sent.password));
    EXPECT_FALSE(m.HasPassword());
  }

  // Refused by the core: said so, and nothing typed is lost.
  UserEditorModel m;
  m.SetRows(Users());
  m.New();
  m.SetName(QStringLiteral("x"));
  m.SetPassword(QStringLiteral("pw-4"));
  std::vector<Sent> sent;
  auto result = m.Save(Recorder(&sent, 0));
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.startsWith(QStringLiteral("Пользователь \"x\" не сохранён"))) << result.message.toStdString();
  EXPECT_FALSE(result.message.contains(QStringLiteral("pw-4")));
  EXPECT_TRUE(m.HasPassword());
  EXPECT_EQ(m.GetState(), UserEditorModel::State::kNew);
  // The core's reason, where it gives one, is told in place of the log's name.
  std::vector<Sent> again;
  result = m.Save(Recorder(&again, 0, QStringLiteral("the name must not be empty or blanks only")));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, QStringLiteral("Пользователь \"x\" не сохранён: the name must not be empty or blanks only"));
  EXPECT_TRUE(m.HasPassword());

  // Nothing is sent while Save is not possible.
  UserEditorModel browsing;
  browsing.SetRows(Users());
  EXPECT_FALSE(browsing.Save(Recorder(&sent, 9)).ok);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace vgui
