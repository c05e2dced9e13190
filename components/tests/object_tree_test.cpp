// The object tree on both engines: the rows of each mode on the fixture configuration (checked
// by Qt's model tester), the events of single and multiple choice, preselection, detaching, and
// switching to another server.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTreeView>
#include <vector>

#include "components/data/kinds.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/tree_dump.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"

namespace vgui::testkit {
namespace {

// Ids are printed in hex, so parameter 10 reads 0000000A, and the leading digit tells the kinds
// apart: 1 for devices, 2 for connections, 0 for parameters and their folders. A trailing slash
// marks a folder. The braces stand after devices and parameters, the rows that get a check box in
// multiple choice; WithChecks must replace them before the text is compared with a dump.
const char* const kParameters =
    "[server local]\n"
    "  Линии #20000005 /\n"
    "    TCP #20000002\n"
    "      Счётчик 2 #10000002{}\n"
    "        Папка A #0000001E /\n"
    "          Ток #00000020{}\n"
    "        Папка B #0000001F /\n"
    "  COM1 #20000001\n"
    "    Счётчик 1 #10000001{}\n"
    "      Энергия #00000001 /\n"
    "        А+ 30 мин #0000000A{}\n"
    "      А+ сутки #0000000B{}\n"
    "  <Устройства без соединения>\n"
    "    УСПД #10000003{}\n"
    "  <Параметры без устройства>\n"
    "    Потерянный #00000015{}\n"
    "    Сумма #00000014{}\n";

// These groups follow the parameter rows under the same server line, hence the two-space indent
// and no server row here. The text holds no braces, so it is appended without passing through
// WithChecks.
const char* const kConfigObjects =
    "  <Модемы>\n"
    "    GSM #30000001\n"
    "  <Реакции>\n"
    "    Авария #40000001\n"
    "  <Задания>\n"
    "    Опрос #60000001\n"
    "  <Единицы измерения>\n"
    "    кВт*ч #70000001\n"
    "  <Тарифы>\n"
    "    День #80000001\n";

// Lets one expected tree serve the modes with and without check boxes. With the mark " [ ]" the
// row "Ток #00000020{}" becomes "Ток #00000020 [ ]"; with an empty mark the braces just vanish.
std::string WithChecks(const char* tree, const char* mark) {
  std::string s = tree, out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "{}") == 0) {
      out += mark;
      // Skips the closing brace; the loop's own increment passes the opening one.
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The events a view reports.
struct Events {
  // Filled in the order of the signals, which the tests rely on: in multiple choice the closing 0
  // has to come last.
  std::vector<std::tuple<qint32, QString, QString>> selected;
  std::vector<std::tuple<qint32, QString, qint32>> focused;
  // The handlers capture this object's address, so it must not be copied or moved, and it has to
  // live for as long as the view may still emit.
  explicit Events(TVolmoraView& view) {
    QObject::connect(&view, &TVolmoraView::OnSelected, [this](TVolmoraView*, qint32 oid, const QString& name,
                                                              const QString& server) {
      selected.emplace_back(oid, name, server);
    });
    QObject::connect(&view, &TVolmoraView::OnFocused,
                     [this](TVolmoraView*, qint32 oid, const QString&, const QString& server, qint32 event, qint32) {
                       // The name and the last argument are dropped; the event number tells what
                       // kind of row got the focus.
                       focused.emplace_back(oid, server, event);
                     });
  }
  std::vector<qint32> SelectedIds() const {
    std::vector<qint32> ids;
    for (const auto& s : selected) ids.push_back(std::get<0>(s));
    return ids;
  }
};

class ObjectTree : public ComponentsDbTest {};
VOLMORA_ON_BOTH_ENGINES(ObjectTree);

TEST_P(ObjectTree, EachModeShowsItsHierarchy) {
  struct Case {
    int mode;
    bool editable;
    std::string expected;
  } cases[] = {
      {kParameterTree, false, WithChecks(kParameters, "")},
      {kConfigTree, false, WithChecks(kParameters, "") + kConfigObjects},
      {kMultiChoice, false, WithChecks(kParameters, " [ ]")},
      {kReportTree, false,
       "[server local]\n"
       "  Отчёты #50000001 /\n"
       "    Отчёт #50000002\n"
       "      Отчёт 05.03 #50000005\n"
       "  Баланс #50000003\n"},
      {kConnectionTree, false,
       "[server local]\n"
       "  Линии #20000005 /\n"
       "    TCP #20000002\n"
       "  COM1 #20000001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ObjectTreeModel model;
    // Attached while the model is still empty, so the tester also watches SetRoots fill it; an
    // inconsistency ends the program instead of failing one check.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetRoots(LoadObjectTree({c.mode, QString(), c.editable}));
    EXPECT_EQ(Dump(model), c.expected);
  }
  // Without parameters of no device the group is left out, unless the tree is editable.
  Exec(cnf_, "DELETE FROM TB_Objects WHERE DevId=0 OR DevId=99");
  // The delete took both rows of the group, those with DevId 0 and with 99. One model is then
  // loaded twice, so SetRoots must replace the earlier rows, not add to them.
  ObjectTreeModel model;
  model.SetRoots(LoadObjectTree({kParameterTree, QString(), false}));
  EXPECT_EQ(Dump(model).find("<Параметры без устройства>"), std::string::npos);
  model.SetRoots(LoadObjectTree({kParameterTree, QString(), true}));
  EXPECT_NE(Dump(model).find("  <Параметры без устройства>\n"), std::string::npos);
}

TEST_P(ObjectTree, SingleChoiceReportsWhatTheModePicks) {
  TVolmoraView view;
  Events events(view);
  struct Case {
    int mode;
    uint32_t oid;
    bool chosen;
  } cases[] = {
      {kParameterTree, 10, true},           {kParameterTree, 1, false},  // a folder
      {kParameterTree, okDevice | 1, false}, {kConfigTree, okDevice | 1, true},
      {kConfigTree, okTariff | 1, true},    {kConfigTree, okConnection | 5, false},  // a folder
      {kReportTree, okReport | 2, true},    {kReportTree, okReport | 5, true},
      {kReportTree, okReport | 1, false},   {kConnectionTree, okConnection | 2, true},
  };
  // One view goes through all the modes, so each Attach has to rebuild the tree for the new
  // ViewRep. The events are cleared after it, so that whatever attaching reports is not counted.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << std::hex << c.oid);
    view.ViewRep = c.mode;
    view.Attach();
    events.selected.clear();
    events.focused.clear();
    ASSERT_TRUE(view.Focus(c.oid, QString()));
    ASSERT_EQ(events.focused.size(), 1u);
    // Event 2 is reported for folders as well as for objects that can be chosen. The cast matters
    // for the tariff: 0x80000001 does not fit a positive qint32 and arrives as a negative number.
    EXPECT_EQ(events.focused[0], std::make_tuple(static_cast<qint32>(c.oid), QString(), 2));
    view.ChooseCurrent();
    if (c.chosen) {
      ASSERT_EQ(events.selected.size(), 1u);
      EXPECT_EQ(std::get<0>(events.selected[0]), static_cast<qint32>(c.oid));
      EXPECT_EQ(std::get<1>(events.selected[0]), view.CurrentNode()->name);
      EXPECT_EQ(std::get<2>(events.selected[0]), QString());
    } else {
      EXPECT_TRUE(events.selected.empty());
    }
  }
  // The server and a group report events 1 and 0.
  view.ViewRep = kParameterTree;
  view.Attach();
  events.focused.clear();
  view.Tree()->setCurrentIndex(view.Model()->index(0, 0));
  // Row 2 under the server is the group of devices without a connection, after the two connection
  // rows. A view signals only a change of the current index, so each call gives one event.
  view.Tree()->setCurrentIndex(view.Model()->index(2, 0, view.Model()->index(0, 0)));
  ASSERT_EQ(events.focused.size(), 2u);
  EXPECT_EQ(std::get<2>(events.focused[0]), 1);
  EXPECT_EQ(std::get<2>(events.focused[1]), 0);
  // Preselection moves the focus; after Detach nothing is reported.
  view.Selection = 11;
  view.Attach();
  ASSERT_NE(view.CurrentNode(), nullptr);
  EXPECT_EQ(view.CurrentNode()->oid, 11u);
  view.Detach();
  events.selected.clear();
  events.focused.clear();
  // Both calls run on an emptied model and must do nothing; the result of Focus is left unchecked.
  view.ChooseCurrent();
  view.Focus(10, QString());
  EXPECT_TRUE(events.selected.empty());
  EXPECT_TRUE(events.focused.empty());
  EXPECT_EQ(view.Model()->rowCount(), 0);
}

TEST_P(ObjectTree, MultipleChoiceReportsTheCheckedObjectsThenZero) {
  TVolmoraView view;
  Events events(view);
  // As the job editor drives it: detach, attach empty, mark the document's objects, finish.
  view.Detach();
  view.Selection = 0;
  view.ViewRep = kMultiChoice;
  view.Attach();
  // In this mode each Attach with a Selection adds a mark and keeps the earlier ones. An id
  // without a row is passed over, so 12345 is missing from the confirmed list.
  for (qint32 oid : {10, static_cast<qint32>(okDevice | 2), 12345}) {  // 12345 is not in the tree
    view.Selection = oid;
    view.Attach();
  }
  view.Confirm();  // not yet: the marking goes on
  EXPECT_TRUE(events.selected.empty());
  view.FinishSelection();
  ASSERT_TRUE(view.Focus(11, QString()));
  // Here ChooseCurrent toggles the check and reports nothing; the exact list after Confirm would
  // show any extra event.
  view.ChooseCurrent();  // the operator checks 11
  ASSERT_TRUE(view.Focus(10, QString()));
  view.ChooseCurrent();  // ... unchecks 10
  view.ChooseCurrent();  // ... and checks it again
  view.Confirm();
  // The order is that of the tree, not of the marking or of the ids: device 2 stands under the
  // first branch, and 10 comes before 11 although it was checked again last. The 0 closes the
  // list.
  EXPECT_EQ(events.SelectedIds(), (std::vector<qint32>{static_cast<qint32>(okDevice | 2), 10, 11, 0}));
  events.selected.clear();
  // Cancelling gives a lone -1, with neither the checked objects nor the closing 0.
  view.Cancel();
  EXPECT_EQ(events.SelectedIds(), std::vector<qint32>{-1});

  // An empty document: one attach, nothing marked, still finished.
  TVolmoraView empty;
  Events none(empty);
  empty.ViewRep = kMultiChoice;
  empty.Attach();
  // Still needed with nothing marked: without it Confirm would stay silent, as above, and the
  // closing 0 would not come.
  empty.FinishSelection();
  EXPECT_TRUE(empty.Model()->Checked().empty());
  empty.Confirm();
  EXPECT_EQ(none.SelectedIds(), std::vector<qint32>{0});
}

TEST_P(ObjectTree, AnotherServerIsShownAndNamedInTheEvents) {
  std::string srv2 = NewDatabase();
  auto store = vos::InstallationKeyStore();
  // The setting has to be stored before Open, which finds the second database through the server
  // name in its path.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.SRV2.VolmoraCNF", vos::RegValue::Text(srv2)));
  int h = Open("$SRV2$VolmoraCNF");
  // Connection 7 does not occur in the local fixture, so finding it proves which server's rows are
  // shown.
  Exec(h, "INSERT INTO TB_Connections(ConnId, Parent, IsBranch, Name) VALUES(7, 0, 0, 'Линия SRV2')");

  TVolmoraView view;
  Events events(view);
  view.ViewRep = kConnectionTree;
  view.Server = QStringLiteral("SRV2");
  view.Attach();
  EXPECT_EQ(Dump(*view.Model()), "[server SRV2]\n  Линия SRV2 #20000007\n");
  // Ids are unique only within one server, so the lookup needs the server's name as well.
  ASSERT_TRUE(view.Focus(okConnection | 7, QStringLiteral("SRV2")));
  view.ChooseCurrent();
  ASSERT_EQ(events.selected.size(), 1u);
  EXPECT_EQ(events.selected[0], std::make_tuple(static_cast<qint32>(okConnection | 7), QStringLiteral("Линия SRV2"),
                                                QStringLiteral("SRV2")));
  // Back to the local server.
  view.Server.clear();
  view.Attach();
  // The same view has dropped the other server's rows: the old id gives an invalid index even when
  // asked for under its own server.
  EXPECT_EQ(view.Model()->Find(okConnection | 7, QStringLiteral("SRV2")), QModelIndex());
  EXPECT_TRUE(view.Model()->Find(okConnection | 1, QString()).isValid());

  // The whole configuration shows every server; an unknown server shows its error.
  ObjectTreeModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetRoots(LoadObjectTree({kConfigTree, QString(), false}));
  std::string all = Dump(model);
  // Searching backwards from position 0 can match only at the start, so this checks that the local
  // server comes first.
  EXPECT_EQ(all.rfind("[server local]\n", 0), 0u) << all;
  EXPECT_NE(all.find("\n[server SRV2]\n  Линия SRV2 #20000007\n"), std::string::npos) << all;
  model.SetRoots(LoadObjectTree({kConnectionTree, QStringLiteral("NOSUCH"), false}));
  std::string unknown = Dump(model);
  // The server row stays and the error becomes a row below it, marked with an exclamation mark.
  // Only this prefix is compared, not the wording of the error.
  EXPECT_EQ(unknown.rfind("[server NOSUCH]\n  ! ", 0), 0u) << unknown;
}

}  // namespace
}  // namespace vgui::testkit
