// The configurator's record path on both engines: entering a page, a new record that is saved
// (two statements in one transaction) or cancelled (nothing written), the edited state without
// the right, a delete that selects the next record, an empty table, and a job saved with its
// document file.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "components/tests/support/fixture_config.h"
#include "shell/config/configurator.h"

namespace stavlin::config {
namespace {

// Drives a Configurator the way its pages would: enter a page, change the public field structs,
// mark the record modified, then save, cancel or remove. Results are compared both in the
// configurator's own state and by direct queries on the configuration database. The fixture
// supplies the right, the message sink and a fixed clock, so a test can withdraw the right midway,
// read refusals from told and expect exact time stamps. Documents go below the test's home folder.
class ConfiguratorTest : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that call, so it has to be
    // checked before the fixture is used further.
    if (IsSkipped() || HasFatalFailure()) return;
    // The lambda reads the member at each call, so setting rights later in a test takes effect at
    // once.
    config = std::make_unique<Configurator>([this] { return rights; }, [this](const QString& m) { told << m; },
                                            [] { return 1400000000u; });
    config->document_folder = QString::fromStdString(Home());
  }
  size_t Count(const std::string& sql) { return Query(cnf_, sql).size(); }

  bool rights = true;
  QStringList told;
  std::unique_ptr<Configurator> config;
};
VOLMORA_ON_BOTH_ENGINES(ConfiguratorTest);

TEST_P(ConfiguratorTest, ANewDeviceIsSavedWithItsKeyAsNumber) {
  config->EnterPage(kDevices);
  ASSERT_EQ(config->items().size(), 3u);
  EXPECT_EQ(config->device.conn.names.size(), 4);  // "-" and every row with a key
  ASSERT_TRUE(config->StartNew());
  EXPECT_TRUE(config->modified());
  // The key is already assigned here, although the row is written only by the save.
  int id = config->current_id();
  EXPECT_EQ(config->insert_id(), id);
  EXPECT_EQ(config->device.serial, QStringLiteral("NEWDEV_%1").arg(id));
  EXPECT_EQ(Count("SELECT * FROM TB_Devices WHERE DevId=" + std::to_string(id)), 0u);  // nothing before the save
  // The main connection still stands at "-", so the input check refuses and the record stays open
  // for the second try.
  EXPECT_FALSE(config->Save());
  EXPECT_EQ(told.last(), QStringLiteral("Укажите основное Соединение!"));
  // Position 0 is "-", so 1 is the first real row; its key 1 is the ConnId expected below.
  config->device.conn.position = 1;
  config->device.notes = QStringLiteral("у щита");
  ASSERT_TRUE(config->Save()) << told.join(QStringLiteral("|")).toStdString();
  EXPECT_FALSE(config->modified());
  EXPECT_EQ(config->insert_id(), 0);
  auto rows = Query(cnf_, "SELECT DevNum, SerialNumb, TmCreate, TmModif, ConnId FROM TB_Devices WHERE DevId=" + std::to_string(id));
  ASSERT_EQ(rows.size(), 1u);
  // DevNum equals the new key, and a new record gets the clock's value in TmCreate while TmModif
  // stays 0.
  EXPECT_EQ(rows[0], (dbtest::Row{std::to_string(id), "NEWDEV_" + std::to_string(id), "1400000000", "0", "1"}));
  // Shown again from the database.
  config->EnterPage(kDevices);
  // The list is sorted by caption, so the new device has to be found by its key and not by a
  // position.
  int at = -1;
  for (size_t i = 0; i < config->items().size(); ++i) {
    if (config->items()[i].id == id) at = static_cast<int>(i);
  }
  ASSERT_GE(at, 0);
  config->Select(at);
  EXPECT_EQ(config->device.notes, QStringLiteral("у щита"));
  EXPECT_EQ(config->device.conn.position, 1);
}

TEST_P(ConfiguratorTest, ACancelledRecordWritesNothing) {
  config->EnterPage(kUnits);
  ASSERT_EQ(config->items().size(), 1u);
  auto before = Query(cnf_, "SELECT * FROM TB_Dim");
  ASSERT_TRUE(config->StartNew());
  // The new unit is listed and selected at once, at index 1 behind the existing one, though the
  // table still has one row.
  EXPECT_EQ(config->items().size(), 2u);
  EXPECT_EQ(config->selected(), 1);
  config->Cancel();
  EXPECT_EQ(config->items().size(), 1u);
  EXPECT_EQ(config->selected(), 0);
  // The fields show the earlier unit again, so a cancel reloads the page as well as dropping the
  // entry.
  EXPECT_EQ(config->unit.name, QStringLiteral("кВт*ч"));
  EXPECT_FALSE(config->modified());
  EXPECT_EQ(Query(cnf_, "SELECT * FROM TB_Dim"), before);
  // "Удалить" on a new record acts as a cancel.
  ASSERT_TRUE(config->StartNew());
  ASSERT_TRUE(config->Remove());
  EXPECT_EQ(Query(cnf_, "SELECT * FROM TB_Dim"), before);
}

TEST_P(ConfiguratorTest, WithoutTheRightNothingChanges) {
  config->EnterPage(kUnits);
  // Withdrawn only after the page was entered, so a record is on display when the edit is refused.
  rights = false;
  config->unit.name = QStringLiteral("правка");
  // The refusal reloads the stored row, which discards the name typed just before.
  config->Modified(true);
  EXPECT_FALSE(config->modified());
  EXPECT_EQ(config->unit.name, QStringLiteral("кВт*ч"));  // shown again
  EXPECT_FALSE(config->StartNew());
  EXPECT_FALSE(config->Remove());
  EXPECT_EQ(Count("SELECT * FROM TB_Dim"), 1u);
}

TEST_P(ConfiguratorTest, DeletingTheFirstSelectsTheNext) {
  // Key 2 but the caption "AAA" sorts before "GSM", so this row is the first one and the one
  // selected on entry.
  Exec(cnf_, "INSERT INTO TB_Modems(ModId, Name, UsageType) VALUES(2, 'AAA', 'L')");
  config->EnterPage(kModems);
  ASSERT_EQ(config->items().size(), 2u);
  EXPECT_EQ(config->items()[0].name, QStringLiteral("AAA"));
  // The stored letter 'L' is shown as usage 2; the remaining modem shows 1 after the delete.
  EXPECT_EQ(config->modem.usage, 2);
  ASSERT_TRUE(config->Remove());
  ASSERT_EQ(config->items().size(), 1u);
  // The index stays 0, but it now stands for the record that followed the deleted one.
  EXPECT_EQ(config->selected(), 0);
  EXPECT_EQ(config->modem.name, QStringLiteral("GSM"));
  EXPECT_EQ(config->modem.usage, 1);
}

TEST_P(ConfiguratorTest, AnEmptyTableClearsThePage) {
  // Emptied first, so the tariff saved below is the only row and the query's first result must be
  // it.
  Exec(cnf_, "DELETE FROM TB_Tarif");
  config->EnterPage(kTariffs);
  EXPECT_TRUE(config->items().empty());
  EXPECT_FALSE(config->panel_enabled());
  EXPECT_TRUE(config->tariff.name.isEmpty());
  ASSERT_TRUE(config->StartNew());
  EXPECT_TRUE(config->panel_enabled());
  ASSERT_TRUE(config->Save());
  // A new tariff saved without touching its interval gets a selector of 48 ones.
  EXPECT_EQ(Query(cnf_, "SELECT Selector FROM TB_Tarif")[0][0], std::string(48, '1'));
}

TEST_P(ConfiguratorTest, ASaveAsksForTheRightAgain) {
  config->EnterPage(kUnits);
  config->Modified(true);
  config->unit.name = QStringLiteral("МВт*ч");
  rights = false;  // logged off since the edit began
  EXPECT_FALSE(config->Save());
  // A refused save keeps the edit open with its new name, which is why the second call succeeds
  // without typing it again.
  EXPECT_TRUE(config->modified());
  EXPECT_EQ(Query(cnf_, "SELECT Name FROM TB_Dim"), (std::vector<dbtest::Row>{{"кВт*ч"}}));
  rights = true;
  EXPECT_TRUE(config->Save());
  EXPECT_EQ(Query(cnf_, "SELECT Name FROM TB_Dim"), (std::vector<dbtest::Row>{{"МВт*ч"}}));
}

TEST_P(ConfiguratorTest, AJobIsSavedWithItsDocument) {
  config->EnterPage(kJobs);
  ASSERT_EQ(config->items().size(), 1u);
  ASSERT_FALSE(config->job_document.isEmpty());
  // In a folder of this configurator's own below the pattern folder: a random name, for the
  // user only, another for another configurator, gone with it.
  const QString folder = config->JobDocumentFolder();
  EXPECT_EQ(QFileInfo(folder).path(), QString::fromStdString(Home()));
  // The mask keeps the user, group and other bits and drops Qt's separate owner bits; equality
  // then proves that group and others have no access.
  EXPECT_EQ(QFileInfo(folder).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
  EXPECT_EQ(QFileInfo(config->job_document).path(), folder);
  EXPECT_TRUE(QFileInfo(config->job_document).fileName().startsWith(QStringLiteral("Jb")));
  // Declared outside the block so that the path can still be checked after the other configurator
  // is destroyed.
  QString gone;
  {
    Configurator other([] { return true; }, [](const QString&) {});
    other.document_folder = QString::fromStdString(Home());
    other.EnterPage(kJobs);
    gone = other.JobDocumentFolder();
    EXPECT_NE(gone, folder);
    EXPECT_TRUE(QFileInfo::exists(gone));
  }
  EXPECT_FALSE(QFileInfo::exists(gone));
  {
    QFile f(config->job_document);
    // The file is filled before the save, since its content is what DocInput must hold afterwards.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<volmoraxml><query/></volmoraxml>");
  }
  config->Modified(true);
  config->job.mode = 1;
  config->job.start = Moment{2, QTime(6, 30)};
  config->job.active = true;
  ASSERT_TRUE(config->Save()) << told.join(QStringLiteral("|")).toStdString();
  // A successful save also removes the working copy of the document.
  EXPECT_FALSE(QFile::exists(config->job_document));
  auto rows = Query(cnf_, "SELECT StartTime, StartMode, IsActive, DocInput, TmModif FROM TB_Sheduler WHERE DispId=1");
  ASSERT_EQ(rows.size(), 1u);
  // StartTime is in seconds: 2 * 86400 for the first member of the Moment plus 23400 for 6:30 (6 *
  // 3600 + 30 * 60), 196200 in all.
  EXPECT_EQ(rows[0], (dbtest::Row{std::to_string(2 * 86400 + 23400), "1", "1", "<volmoraxml><query/></volmoraxml>",
                                  "1400000000"}));
  // A page change is refused while a record is edited.
  config->Modified(true);
  EXPECT_FALSE(config->CanLeavePage());
}

}  // namespace
}  // namespace stavlin::config
