// The connection selection on both engines: the line of a connection for each usage type of its
// modem (and for a modem row that is missing), and the dialog as the meter reader uses it: the
// choose button waits for a focused connection, the tree's choice closes the dialog, editing is
// offered only with the configuration right; a screenshot for review.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "components/app/screenshot.h"
#include "components/connections/connection_description.h"
#include "components/connections/select_connection.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/modal_answer.h"
#include "components/tests/support/qstring_print.h"
#include "components/tree/tvolmora_view.h"

namespace vgui::testkit {
namespace {

struct ModemCase {
  const char* usage;
  const char* init;
  int port;
  int speed;
  const char* line;
};

const ModemCase kModems[] = {
    {"L", "10.0.0.7", 5001, 0, "TCP/IP 10.0.0.7:5001"},
    {"M", "ATZ", 3, 19200, "AT-modem COM3:19200"},
    {"N", "", 2, 9600, "Nullmodem COM2:9600"},
    {"P", "@3,4", 1, 9600, "Modem pool @3,4"},
    {"R", "dialup", 1, 9600, "RAS dialup"},
    {"T", "line 1", 1, 9600, "TAPI line 1"},
    {"G", "AT", 4, 9600, ""},
    {"U", "10.0.0.8", 7000, 0, ""},
    {"l", "10.0.0.9", 80, 0, "TCP/IP 10.0.0.9:80"},  // the letter in either case
    {"", "", 5, 1200, "Nullmodem COM5:1200"},        // no letter: a null modem, as the core reads it
};

class ConnectionSelection : public ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int id = 10;
    for (const ModemCase& m : kModems) {
      Exec(cnf_, "INSERT INTO TB_Modems(ModId, Name, UsageType, InitStr, Port, Speed) VALUES(" + std::to_string(id) +
                     ", 'm', '" + m.usage + "', '" + m.init + "', " + std::to_string(m.port) + ", " +
                     std::to_string(m.speed) + ")");
      Exec(cnf_, "INSERT INTO TB_Connections(ConnId, Parent, IsBranch, Name, DLL, IniStr, ModId) VALUES(" +
                     std::to_string(id) + ", 0, 0, 'Линия " + std::to_string(id) + "', 'iec62056', 'RESP=" +
                     std::to_string(id) + "', " + std::to_string(id) + ")");
      ++id;
    }
    // A connection whose modem row is gone.
    Exec(cnf_, "INSERT INTO TB_Connections(ConnId, Parent, IsBranch, Name, DLL, IniStr, ModId) "
               "VALUES(40, 0, 0, 'Без модема', 'sim', '', 77)");
  }
};
VOLMORA_ON_BOTH_ENGINES(ConnectionSelection);

TEST_P(ConnectionSelection, EachUsageTypeHasItsLine) {
  TVolmora cnf;
  ASSERT_TRUE(cnf.Open(QStringLiteral("VolmoraCNF")));
  int id = 10;
  for (const ModemCase& m : kModems) {
    ConnectionDescription d = DescribeConnection(cnf, id);
    EXPECT_EQ(d.driver, QStringLiteral("Драйвер:   iec62056")) << m.usage;
    EXPECT_EQ(d.settings, QStringLiteral("Настройки: RESP=%1").arg(id)) << m.usage;
    EXPECT_EQ(d.line, QString::fromUtf8(m.line)) << "usage '" << m.usage << "'";
    ++id;
  }
  ConnectionDescription missing = DescribeConnection(cnf, 40);
  EXPECT_EQ(missing.driver, QStringLiteral("Драйвер:   sim"));
  EXPECT_EQ(missing.settings, QStringLiteral("Настройки: "));
  EXPECT_EQ(missing.line, QStringLiteral("Модем не определён!"));
}

TEST_P(ConnectionSelection, TheChooseButtonWaitsForAFocusedConnection) {
  SelectConnectionDialog dialog(QString(), rtReports, 0);
  dialog.Activate();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Выбор соединения"));
  EXPECT_EQ(dialog.Tree()->ViewRep, kConnectionTree);
  EXPECT_EQ(dialog.Tree()->ConfigEnable, 0);  // read-only without the configuration right
  EXPECT_TRUE(dialog.EditNote()->text().isEmpty());
  EXPECT_FALSE(dialog.ChooseButton()->isEnabled());
  ASSERT_TRUE(dialog.Tree()->Focus(okConnection | 10, QString()));
  EXPECT_TRUE(dialog.ChooseButton()->isEnabled());
  EXPECT_EQ(dialog.LineLabel()->text(), QStringLiteral("TCP/IP 10.0.0.7:5001"));
  ASSERT_TRUE(dialog.Tree()->Focus(okConnection | 40, QString()));
  EXPECT_EQ(dialog.DriverLabel()->text(), QStringLiteral("Драйвер:   sim"));
  EXPECT_EQ(dialog.LineLabel()->text(), QStringLiteral("Модем не определён!"));
  EXPECT_EQ(dialog.Chosen(), 40);
  // Focus on the server clears nothing; focus cleared empties the description.
  dialog.Focused(0, QString(), QString(), 0, 0);
  EXPECT_FALSE(dialog.ChooseButton()->isEnabled());
  EXPECT_TRUE(dialog.DriverLabel()->text().isEmpty());
  EXPECT_EQ(dialog.Chosen(), 40);  // the last one focused

  // The button returns the last focused connection.
  ASSERT_TRUE(dialog.Tree()->Focus(okConnection | 12, QString()));
  QTimer::singleShot(0, dialog.ChooseButton(), &QPushButton::click);
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(dialog.Chosen(), 12);
}

TEST_P(ConnectionSelection, TheTreesChoiceClosesTheDialogAtOnce) {
  std::optional<int> chosen;
  auto answer = ModalAnswer::Of<SelectConnectionDialog>([&](SelectConnectionDialog* dialog) {
    // The preselected connection has the focus and its description.
    EXPECT_EQ(dialog->LineLabel()->text(), QStringLiteral("Nullmodem COM2:9600"));
    ASSERT_TRUE(dialog->Tree()->Focus(okConnection | 2, QString()));
    dialog->Tree()->ChooseCurrent();
  });
  chosen = ChooseConnection(QString(), rtReports, 12, nullptr);
  EXPECT_TRUE(answer->Fired());
  EXPECT_EQ(chosen, std::optional<int>(2));

  // Cancel gives nothing.
  answer = ModalAnswer::Of<SelectConnectionDialog>([](SelectConnectionDialog* dialog) { dialog->CancelButton()->click(); });
  EXPECT_EQ(ChooseConnection(QString(), rtReports, 12, nullptr), std::nullopt);
  EXPECT_TRUE(answer->Fired());
}

TEST_P(ConnectionSelection, TheConfigurationRightMakesTheTreeEditable) {
  SelectConnectionDialog dialog(QString(), rtConfig | rtPolling, 11);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.Tree()->ConfigEnable, 1);
  EXPECT_EQ(dialog.EditNote()->text(), QStringLiteral("Разрешено редактирование дерева"));
  EXPECT_EQ(dialog.LineLabel()->text(), QStringLiteral("AT-modem COM3:19200"));
  EXPECT_EQ(dialog.Chosen(), 11);
  dialog.Tree()->Tree()->expandAll();
  EXPECT_FALSE(SaveScreenshot(&dialog, QStringLiteral("connection-selection-%1").arg(Pg() ? "pg" : "sqlite")).isEmpty());
}

}  // namespace
}  // namespace vgui::testkit
